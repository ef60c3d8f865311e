#pragma once

#include "IO/Channels/IManagedStreamChannel.h"
#include "IO/Channels/ManagedMessageChannel.h"
#include "Net/Sockets/Datagrams/DatagramReceiveBuffer.h"
#include "Net/Stun/StunChannelApplicationData.h"
#include "Net/Turn/Client/ITurnClientUdpAllocation.h"
#include "Net/Turn/Client/TurnClientAllocation.h"
#include "Net/Turn/Client/TurnClientChannelBinding.h"

#include <atomic>
#include <vector>

namespace Tavrin {
namespace Utility {
class SimpleBuffer;
}
namespace Net {
namespace Turn {
namespace Client {

// An allocation with a UDP relay. Datagrams to a peer leave as Send indications, or
// as ChannelData once a channel is bound to it; datagrams from peers arrive as Data
// indications (handed in by the TURN client) or as ChannelData read from the
// allocation's own transport, and wait in a receive buffer for the application.
//
// The channels keep their own refresh times (540 s after each successful bind, see
// TurnClientChannelBinding); one timer of the allocation wakes at the earliest of
// them. A channel whose refresh failed for good is unbound, an Error line names it,
// and sends to its peer go out as Send indications again.
//
// The ChannelData read ends, and receives fail with TransportBroken, when the
// transport below fails for good; a read refused while another user of the same
// key has its read parked (an allocation this one replaced) is asked for again
// after ReceiveRetryPause.
//
// A datagram of more than 60,000 bytes is refused with MessageTooLarge and nothing is
// sent: cutting it would report as sent what the peer never gets whole. Once the
// allocation has expired, sends, binds and receives fail with TransportBroken; so do
// receives once the stream of a TCP route has ended.
class TurnClientUdpAllocation : public TurnClientAllocation, public ITurnClientUdpAllocation
{
public:
    // The allocation, refreshing and reading its ChannelData.
    static boost::shared_ptr<TurnClientUdpAllocation> Create(const Stun::IStunClientPtr& stunClient,
                                                             const Stun::StunTransportId& transportId,
                                                             const Stun::StunFullRoutePtr& route,
                                                             const Stun::StunEndPoint& relayed,
                                                             std::uint32_t lifetime);

    TurnClientUdpAllocation(const Stun::IStunClientPtr& stunClient, const Stun::StunTransportId& transportId,
                            const Stun::StunFullRoutePtr& route, const Stun::StunEndPoint& relayed,
                            std::uint32_t lifetime);
    ~TurnClientUdpAllocation() override;

    Stun::StunProtocolType GetTransportType() const override { return Stun::StunProtocolType::Udp; }

    void ChannelBind(const Stun::StunEndPoint& peer) override;
    void RemoveChannelBinding(const Stun::StunEndPoint& peer) override;
    void AsyncReceiveFrom(const Utility::MutableBufferDescriptor& buffer, UdpEndPoint& sender,
                          const TurnTransferCompletion& handler) override;
    void AsyncSendTo(const Utility::ConstBufferDescriptor& data, const UdpEndPoint& peer,
                     const TurnTransferCompletion& handler) override;
    void OnDataReceived(const Stun::StunEndPoint& peer, const Utility::ConstBufferDescriptor& buffer,
                        std::size_t offset, std::size_t length) override;

    // A datagram read refused because another user of the key has its read parked
    // there is asked for again after this pause, so that waiting costs no spinning.
    static const IO::RuntimeClock::duration ReceiveRetryPause;

    // The channel bound to the peer, 0 for none.
    std::uint16_t FindChannelNumber(const Stun::StunEndPoint& peer);
    // Datagrams dropped because the application did not read them in time.
    std::uint64_t GetDroppedCount() { return m_receiveBuffer.GetDroppedCount(); }

private:
    boost::shared_ptr<TurnClientUdpAllocation> Self();
    bool FindPeerByChannelNumber(std::uint16_t number, Stun::StunEndPoint& peer);
    void OnChannelBindResponse(const Stun::StunRequestResult& result, const Stun::StunEndPoint& peer,
                               std::uint16_t number);
    // Under the bindings mutex: the timer waits for the earliest event of a channel,
    // or for nothing when none is left. always: set it again even when it already
    // waits for that time (from its own completion, whose wait has ended).
    void ArmChannelTimerLocked(bool always);
    void OnChannelTimer(const boost::system::error_code& error);
    typedef void (TurnClientUdpAllocation::*ChannelBindAnswer)(const Stun::StunRequestResult&,
                                                               const Stun::StunEndPoint&, std::uint16_t);
    // A first bind or a refresh; the answer goes to onAnswer while the allocation exists.
    void SendChannelBind(const Stun::StunEndPoint& peer, std::uint16_t number, ChannelBindAnswer onAnswer);
    void OnChannelRefreshResponse(const Stun::StunRequestResult& result, const Stun::StunEndPoint& peer,
                                  std::uint16_t number);
    // Under the bindings mutex: the server has unbound the channel at index i.
    void LapseChannelLocked(std::size_t i, const boost::system::error_code& why);
    void PostResult(const TurnTransferCompletion& handler, Stun::StunFailureCode code);
    void StartReceive();
    void OnDatagramRead(const boost::system::error_code& error, std::size_t bytes);
    void OnStreamHeaderRead(const boost::system::error_code& error, std::size_t bytes);
    void OnStreamDataRead(const boost::system::error_code& error, std::size_t bytes, bool bound,
                          const Stun::StunEndPoint& peer);
    void OnReceiveRetryTimer(const boost::system::error_code& error);
    // The receive loop has ended for good: logged once, and the receivers hear
    // TransportBroken.
    void EndReceive(const boost::system::error_code& why);
    void OnExpired() override;

    Utility::HierarchicalMutex m_bindingsMutex;
    Utility::HierarchicalMutex m_channelNumberMutex;
    const Stun::StunChannelApplicationDataPtr m_applicationData;
    const bool m_stream;
    boost::shared_ptr<IO::Channels::ManagedMessageChannel> m_managedMessageChannel;
    IO::Channels::IManagedStreamChannelPtr m_managedStreamChannel;
    IO::io_service& m_ioService;
    // Guarded by the bindings mutex, as is the timer.
    std::vector<TurnClientChannelBinding> m_bindings;
    const IO::IManagedTimerPtr m_channelTimer;
    IO::RuntimeClock::time_point m_channelTimerAt;
    bool m_channelTimerArmed;
    std::uint32_t m_nextChannelNumber;
    // The transport below has failed, or its stream ended or fell out of step: no
    // datagram comes again.
    std::atomic<bool> m_receiveEnded;
    Sockets::Datagrams::DatagramReceiveBuffer m_receiveBuffer;
    const boost::shared_ptr<Utility::SimpleBuffer> m_readBuffer;
    // Made at the first refused read; touched only by the read loop, one step at a time.
    IO::IManagedTimerPtr m_receiveRetryTimer;
};

typedef boost::shared_ptr<TurnClientUdpAllocation> TurnClientUdpAllocationPtr;

} // namespace Client
} // namespace Turn
} // namespace Net
} // namespace Tavrin
