#pragma once

#include "Net/ReliableDatagram/ErsatzTcpPacket.h"
#include "Net/ReliableDatagram/SequenceNumberRange.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"

#include <boost/noncopyable.hpp>

#include <cstdint>
#include <vector>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// The one part of a stream that writes to its datagram channel. Every packet says
// what the receiving side knows (acknowledgement, window, selective
// acknowledgements, timestamp echo) and carries a timestamp; every packet written
// raises the packet-sent event. Each operation runs on the stream's actor queue,
// returns at once and reports nothing: a datagram that fails to go out counts as
// lost. After Stop the send operations do nothing.
class ITcpPacketSender : private boost::noncopyable
{
public:
    virtual ~ITcpPacketSender() = default;

    // The send window's next to send.
    virtual std::uint64_t GetNextToSend() const = 0;
    // Whether the peer's initial sequence number is known (its SYN arrived).
    virtual bool IsPeerInitialSequenceNumberKnown() const = 0;
    // The receive window's next expected.
    virtual std::uint64_t GetReceiveNext() const = 0;
    // The receive window's last advertised right edge.
    virtual std::uint64_t GetAdvertisedWindowEnd() const = 0;

    // The blocks of every packet sent from now on (a copy is kept).
    void SetSelectiveAcknowledgements(const std::vector<SequenceNumberRange>& ranges)
    {
        SetSelectiveAcknowledgementsImpl(ranges);
    }
    // The TSEcr of every regular packet sent from now on.
    void SetTimestampEcho(std::uint32_t echo) { SetTimestampEchoImpl(echo); }
    // Sends the range of the send buffer as a regular packet (SYN when it starts at
    // the initial sequence number, FIN when it ends at the FIN's number after a
    // shutdown request) and moves next to send to its end when that is further.
    void SendRange(const SequenceNumberRange& range) { SendRangeImpl(range); }
    // The same for a zero-window probe, which moves highest sent but never next to send.
    void SendProbe(const SequenceNumberRange& range) { SendProbeImpl(range); }
    // Whether an acknowledgement is due: set by RequestAcknowledgement, cleared by
    // every regular packet (data, probes and pure acknowledgements alike).
    bool IsAcknowledgementRequested() const { return IsAcknowledgementRequestedImpl(); }
    void RequestAcknowledgement() { RequestAcknowledgementImpl(); }
    // A regular packet of no bytes at next to send.
    void SendAcknowledgement() { SendAcknowledgementImpl(); }
    // An RST with exactly these numbers; it leaves the acknowledgement-due flag and
    // every window as they are.
    void SendReset(std::uint64_t sequenceNumber, std::uint64_t acknowledgementNumber)
    {
        SendResetImpl(sequenceNumber, acknowledgementNumber);
    }
    // A PING carrying length bytes from payload.data + offset, asking for echoLength
    // of them back.
    void SendPing(const Utility::ConstBufferDescriptor& payload, std::uint64_t offset, std::uint64_t length,
                  std::uint64_t echoLength)
    {
        SendPingImpl(payload, offset, length, echoLength);
    }
    // The PONG that answers ping: its TSVal echoed, its payload length as the window,
    // and as much of its payload as it asked for, never more than it carried.
    void SendPong(const ErsatzTcpPacket& ping) { SendPongImpl(ping); }

    virtual void Stop() = 0;

private:
    virtual void SetSelectiveAcknowledgementsImpl(const std::vector<SequenceNumberRange>& ranges) = 0;
    virtual void SetTimestampEchoImpl(std::uint32_t echo) = 0;
    virtual void SendRangeImpl(const SequenceNumberRange& range) = 0;
    virtual void SendProbeImpl(const SequenceNumberRange& range) = 0;
    virtual bool IsAcknowledgementRequestedImpl() const = 0;
    virtual void RequestAcknowledgementImpl() = 0;
    virtual void SendAcknowledgementImpl() = 0;
    virtual void SendResetImpl(std::uint64_t sequenceNumber, std::uint64_t acknowledgementNumber) = 0;
    virtual void SendPingImpl(const Utility::ConstBufferDescriptor& payload, std::uint64_t offset,
                              std::uint64_t length, std::uint64_t echoLength) = 0;
    virtual void SendPongImpl(const ErsatzTcpPacket& ping) = 0;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
