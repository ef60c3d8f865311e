#pragma once

#include "Net/Stun/IStunMessage.h"
#include "Net/Stun/StunEndPoint.h"
#include "Net/Turn/Client/TurnRefreshDeadline.h"

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Client {

// A bound channel of a UDP allocation: a peer, the number its ChannelData carries,
// and the schedule of its refresh. The server keeps a channel 600 s; it is refreshed
// with the same ChannelBind 540 s after each successful one. A refresh that ends in
// a transaction failure goes out again while the channel's 600 s have not run out;
// an error response, or the end of that time, means the server has unbound it.
//
// A plain value: the allocation keeps its channels side by side under its own lock,
// and one timer of the allocation serves all of them.
class TurnClientChannelBinding
{
public:
    static constexpr std::uint32_t RefreshSeconds = 540;
    static constexpr std::uint32_t LifetimeSeconds = 600;

    // A channel whose ChannelBind succeeded at now.
    TurnClientChannelBinding(const Stun::StunEndPoint& peer, std::uint16_t number, TurnRefreshDeadline::time_point now)
        : m_peer(peer), m_number(number)
    {
        Granted(now);
    }

    const Stun::StunEndPoint& GetPeer() const { return m_peer; }
    std::uint16_t GetChannelNumber() const { return m_number; }

    // A ChannelBind of this channel succeeded at now.
    void Granted(TurnRefreshDeadline::time_point now)
    {
        m_deadline.Granted(now, boost::chrono::seconds(RefreshSeconds), boost::chrono::seconds(LifetimeSeconds));
    }
    TurnRefreshDeadline& GetDeadline() { return m_deadline; }
    // When the channel next needs its owner: its refresh time, or while a refresh is
    // under way the end of the server's grant.
    TurnRefreshDeadline::time_point NextEvent() const
    {
        return m_deadline.IsInFlight() ? m_deadline.ExpiresAt() : m_deadline.RefreshAt();
    }

    // The ChannelBind request for a peer and a number.
    static Stun::IStunMessagePtr MakeChannelBindRequest(const Stun::StunEndPoint& peer, std::uint16_t number);

private:
    Stun::StunEndPoint m_peer;
    std::uint16_t m_number;
    TurnRefreshDeadline m_deadline;
};

} // namespace Client
} // namespace Turn
} // namespace Net
} // namespace Tavrin
