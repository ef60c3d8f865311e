#pragma once

#include "IO/RuntimeClock.h"

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Client {

// The schedule of one refreshed grant (a permission set, a channel): when its next
// refresh falls due, and when the server's grant ends unless a refresh reaches it.
// While a refresh is under way the owner's timer waits for that end instead. Not
// locked: its owner serialises the calls.
class TurnRefreshDeadline
{
public:
    typedef IO::RuntimeClock::time_point time_point;
    typedef IO::RuntimeClock::duration duration;

    enum class Step
    {
        Wait,  // nothing to do yet
        Send,  // send the refresh (again)
        Lapse, // the server has let the grant go
    };

    // The server granted (or refreshed) it at now.
    void Granted(time_point now, duration refreshAfter, duration lifetime)
    {
        m_refreshAt = now + refreshAfter;
        m_expiresAt = now + lifetime;
        m_inFlight = false;
    }

    // The owner's timer fired at now. Send means a refresh is under way from now on,
    // and the timer is to wait for ExpiresAt().
    Step OnTimer(time_point now)
    {
        if (m_inFlight)
            return now >= m_expiresAt ? Step::Lapse : Step::Wait;
        // A wait that completed just before the timer was set again.
        if (now < m_refreshAt)
            return Step::Wait;
        m_inFlight = true;
        return Step::Send;
    }

    // The refresh under way ended at now without an answer.
    Step OnFailure(time_point now) const { return now < m_expiresAt ? Step::Send : Step::Lapse; }

    bool IsInFlight() const { return m_inFlight; }
    void Stop() { m_inFlight = false; }
    time_point RefreshAt() const { return m_refreshAt; }
    time_point ExpiresAt() const { return m_expiresAt; }

private:
    time_point m_refreshAt;
    time_point m_expiresAt;
    bool m_inFlight = false;
};

} // namespace Client
} // namespace Turn
} // namespace Net
} // namespace Tavrin
