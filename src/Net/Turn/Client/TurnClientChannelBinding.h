#pragma once

#include "IO/IManagedTimer.h"
#include "IO/RuntimeClock.h"
#include "Net/Stun/IStunClient.h"
#include "Net/Stun/StunTransportId.h"
#include "Net/Turn/Client/ITurnClientChannelBinding.h"
#include "Net/Turn/Client/TurnRefreshDeadline.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Client {

// A bound channel, refreshed 540 s after each successful ChannelBind (the server keeps
// a channel 600 s). A refresh that ends in a transaction failure goes out again at
// once while the channel's 600 s have not run out; an error response, or the end of
// that time, means the server has unbound it, and the lapse handler is called (once,
// on an I/O thread, with no lock held) so that the allocation forgets the channel and
// sends to the peer go out as Send indications again. Completions hold the binding
// weakly: a binding that is gone refreshes nothing.
class TurnClientChannelBinding : public ITurnClientChannelBinding,
                                 public boost::enable_shared_from_this<TurnClientChannelBinding>
{
public:
    typedef boost::function<void(const Stun::StunEndPoint& peer, std::uint16_t number)> LapseHandler;

    static constexpr std::uint32_t RefreshSeconds = 540;
    static constexpr std::uint32_t LifetimeSeconds = 600;

    // A binding whose ChannelBind has just succeeded, its refresh armed.
    static boost::shared_ptr<TurnClientChannelBinding> Create(const Stun::IStunClientPtr& stunClient,
                                                              const Stun::StunTransportId& transportId,
                                                              const Stun::StunEndPoint& peer, std::uint16_t number,
                                                              const LapseHandler& onLapse);

    TurnClientChannelBinding(const Stun::IStunClientPtr& stunClient, const Stun::StunTransportId& transportId,
                             const Stun::StunEndPoint& peer, std::uint16_t number, const LapseHandler& onLapse);
    ~TurnClientChannelBinding() override;

    const Stun::StunEndPoint& GetPeer() const override { return m_peer; }
    std::uint16_t GetChannelNumber() const override { return m_number; }

    // The ChannelBind request for a peer and a number.
    static Stun::IStunMessagePtr MakeChannelBindRequest(const Stun::StunEndPoint& peer, std::uint16_t number);

private:
    void Arm();
    void SendRefresh();
    void OnRefreshTimer(const boost::system::error_code& error);
    void OnRefreshResponse(const Stun::StunRequestResult& result);
    // Under the mutex: ends the refreshing; the caller then calls the lapse handler.
    void LapseLocked(const boost::system::error_code& why);

    const Stun::IStunClientPtr m_stunClient;
    const Stun::StunTransportId m_transportId;
    const Stun::StunEndPoint m_peer;
    const std::uint16_t m_number;
    const LapseHandler m_onLapse;
    const IO::IManagedTimerPtr m_refreshTimer;
    // The timer's wait and a refresh's answer may complete side by side: the refresh
    // state is theirs under this mutex (the allocation's level; never held with it).
    Utility::HierarchicalMutex m_mutex;
    TurnRefreshDeadline m_deadline;
    bool m_lapsed = false;
};

typedef boost::shared_ptr<TurnClientChannelBinding> TurnClientChannelBindingPtr;

} // namespace Client
} // namespace Turn
} // namespace Net
} // namespace Tavrin
