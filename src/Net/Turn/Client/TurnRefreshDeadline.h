#pragma once

#include "IO/RuntimeClock.h"
#include "Net/Stun/StunFailureCode.h"

#include <algorithm>
#include <cstdint>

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
        Retry, // wait for RefreshAt(), then send the refresh again
        Lapse, // the server has let the grant go
    };

    // A refresh that failed without reaching the server (no transport, a send that
    // did not leave) fails the same way when it goes again at once: it waits this long
    // first, so that the retries do not spin on the I/O threads until the grant ends.
    static constexpr std::uint32_t RetryPauseSeconds = 5;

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
        if (now >= m_expiresAt)
            return Step::Lapse;
        if (m_inFlight)
            return Step::Wait;
        // A wait that completed just before the timer was set again.
        if (now < m_refreshAt)
            return Step::Wait;
        m_inFlight = true;
        return Step::Send;
    }

    // The refresh under way ended at now without an answer. Only one that timed out
    // goes again at once; Retry means the owner's timer is to wait for RefreshAt().
    Step OnFailure(time_point now, Stun::StunFailureCode code)
    {
        if (now >= m_expiresAt)
            return Step::Lapse;
        if (code == Stun::StunFailureCode::TimedOut)
            return Step::Send;
        m_inFlight = false;
        m_refreshAt = std::min(now + RetryPause(), m_expiresAt);
        return Step::Retry;
    }

    static duration RetryPause() { return boost::chrono::seconds(RetryPauseSeconds); }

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
