#pragma once

#include "Net/ReliableDatagram/ITcpEventMediator.h"

#include <cstddef>
#include <vector>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// The event hub of one stream: one list of subscribers per event, which only grows.
// Subscribing while an event is being raised is a programming error (the list must
// not move under the raise that walks it) and throws RuntimeException.
class TcpEventMediator : public ITcpEventMediator
{
public:
    TcpEventMediator();

private:
    // The subscribers of one event, called in subscription order.
    template <typename Handler>
    class Subscribers
    {
    public:
        void Add(const Handler& handler, std::size_t raising);
        template <typename... Args>
        void Call(std::size_t& raising, const Args&... args) const;

    private:
        std::vector<Handler> m_handlers;
    };

    void RaiseDataReceivedImpl(const SequenceNumberRange& range) override;
    void RaiseDataQueuedImpl(const SequenceNumberRange& range) override;
    void RaisePacketReceivedImpl(const ErsatzTcpPacket& packet) override;
    void RaisePacketSentImpl(const ErsatzTcpPacket& packet) override;
    void RaiseMaximumSegmentSizeChangedImpl(std::uint64_t size) override;
    void RaiseCongestionImpl(std::uint32_t kind) override;
    void RaiseRecoveryFinishedImpl() override;
    void RaiseFailureImpl(const boost::system::error_code& error, bool graceful) override;

    void SubscribeDataReceivedImpl(const DataReceivedHandler& handler) override;
    void SubscribeDataQueuedImpl(const DataQueuedHandler& handler) override;
    void SubscribePacketReceivedImpl(const PacketReceivedHandler& handler) override;
    void SubscribePacketSentImpl(const PacketSentHandler& handler) override;
    void SubscribeMaximumSegmentSizeChangedImpl(const MaximumSegmentSizeChangedHandler& handler) override;
    void SubscribeCongestionImpl(const CongestionHandler& handler) override;
    void SubscribeRecoveryFinishedImpl(const RecoveryFinishedHandler& handler) override;
    void SubscribeFailureImpl(const FailureHandler& handler) override;

    Subscribers<DataReceivedHandler> m_dataReceived;
    Subscribers<DataQueuedHandler> m_dataQueued;
    Subscribers<PacketReceivedHandler> m_packetReceived;
    Subscribers<PacketSentHandler> m_packetSent;
    Subscribers<MaximumSegmentSizeChangedHandler> m_maximumSegmentSizeChanged;
    Subscribers<CongestionHandler> m_congestion;
    Subscribers<RecoveryFinishedHandler> m_recoveryFinished;
    Subscribers<FailureHandler> m_failure;
    // How many raises are running (nested raises count each).
    std::size_t m_raising;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
