#pragma once

#include "Net/ReliableDatagram/ErsatzTcpPacket.h"
#include "Net/ReliableDatagram/SequenceNumberRange.h"

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// The synchronous hub through which the parts of one stream tell each other what
// happened, instead of calling each other. Raising an event calls every subscriber of
// that event at once, on the raiser's stack, in the order of subscription, and
// returns when the last has returned; a subscriber sees the raiser's own arguments.
// Subscriptions are copies owned by the mediator and last as long as it does; they
// are all made while the stream is being built, never during a raise. Used on the
// stream's actor queue only.
class ITcpEventMediator : private boost::noncopyable
{
public:
    // The range that has just become in order: from the old to the new next expected.
    typedef boost::function<void(const SequenceNumberRange&)> DataReceivedHandler;
    // The range just appended to the send buffer.
    typedef boost::function<void(const SequenceNumberRange&)> DataQueuedHandler;
    typedef boost::function<void(const ErsatzTcpPacket&)> PacketReceivedHandler;
    // Every packet the packet sender has written, its datagram view filled in.
    typedef boost::function<void(const ErsatzTcpPacket&)> PacketSentHandler;
    // The new segment payload size.
    typedef boost::function<void(std::uint64_t)> MaximumSegmentSizeChangedHandler;
    // 0: loss seen in duplicate or selective acknowledgements; 1: a retransmission
    // time-out; 2: the third or later time-out in a row of one sequence number.
    typedef boost::function<void(std::uint32_t)> CongestionHandler;
    typedef boost::function<void()> RecoveryFinishedHandler;
    // The error, and true for a graceful close that keeps the stream running.
    typedef boost::function<void(const boost::system::error_code&, bool)> FailureHandler;

    virtual ~ITcpEventMediator() = default;

    void RaiseDataReceived(const SequenceNumberRange& range) { RaiseDataReceivedImpl(range); }
    void RaiseDataQueued(const SequenceNumberRange& range) { RaiseDataQueuedImpl(range); }
    void RaisePacketReceived(const ErsatzTcpPacket& packet) { RaisePacketReceivedImpl(packet); }
    void RaisePacketSent(const ErsatzTcpPacket& packet) { RaisePacketSentImpl(packet); }
    void RaiseMaximumSegmentSizeChanged(std::uint64_t size) { RaiseMaximumSegmentSizeChangedImpl(size); }
    void RaiseCongestion(std::uint32_t kind) { RaiseCongestionImpl(kind); }
    void RaiseRecoveryFinished() { RaiseRecoveryFinishedImpl(); }
    void RaiseFailure(const boost::system::error_code& error, bool graceful) { RaiseFailureImpl(error, graceful); }

    void SubscribeDataReceived(const DataReceivedHandler& handler) { SubscribeDataReceivedImpl(handler); }
    void SubscribeDataQueued(const DataQueuedHandler& handler) { SubscribeDataQueuedImpl(handler); }
    void SubscribePacketReceived(const PacketReceivedHandler& handler) { SubscribePacketReceivedImpl(handler); }
    void SubscribePacketSent(const PacketSentHandler& handler) { SubscribePacketSentImpl(handler); }
    void SubscribeMaximumSegmentSizeChanged(const MaximumSegmentSizeChangedHandler& handler)
    {
        SubscribeMaximumSegmentSizeChangedImpl(handler);
    }
    void SubscribeCongestion(const CongestionHandler& handler) { SubscribeCongestionImpl(handler); }
    void SubscribeRecoveryFinished(const RecoveryFinishedHandler& handler) { SubscribeRecoveryFinishedImpl(handler); }
    void SubscribeFailure(const FailureHandler& handler) { SubscribeFailureImpl(handler); }

private:
    virtual void RaiseDataReceivedImpl(const SequenceNumberRange& range) = 0;
    virtual void RaiseDataQueuedImpl(const SequenceNumberRange& range) = 0;
    virtual void RaisePacketReceivedImpl(const ErsatzTcpPacket& packet) = 0;
    virtual void RaisePacketSentImpl(const ErsatzTcpPacket& packet) = 0;
    virtual void RaiseMaximumSegmentSizeChangedImpl(std::uint64_t size) = 0;
    virtual void RaiseCongestionImpl(std::uint32_t kind) = 0;
    virtual void RaiseRecoveryFinishedImpl() = 0;
    virtual void RaiseFailureImpl(const boost::system::error_code& error, bool graceful) = 0;

    virtual void SubscribeDataReceivedImpl(const DataReceivedHandler& handler) = 0;
    virtual void SubscribeDataQueuedImpl(const DataQueuedHandler& handler) = 0;
    virtual void SubscribePacketReceivedImpl(const PacketReceivedHandler& handler) = 0;
    virtual void SubscribePacketSentImpl(const PacketSentHandler& handler) = 0;
    virtual void SubscribeMaximumSegmentSizeChangedImpl(const MaximumSegmentSizeChangedHandler& handler) = 0;
    virtual void SubscribeCongestionImpl(const CongestionHandler& handler) = 0;
    virtual void SubscribeRecoveryFinishedImpl(const RecoveryFinishedHandler& handler) = 0;
    virtual void SubscribeFailureImpl(const FailureHandler& handler) = 0;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
