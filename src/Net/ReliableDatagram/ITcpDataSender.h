#pragma once

#include "Net/ReliableDatagram/SequenceNumberRange.h"

#include <boost/noncopyable.hpp>

#include <cstdint>
#include <vector>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// Decides what the stream sends and when: segments of at most one MSS within the
// congestion and the peer's windows, loss recovery from duplicate and selective
// acknowledgements and from retransmission time-outs, and zero-window probes. Every
// transmission goes through the packet sender. Used on the stream's actor queue only.
class ITcpDataSender : private boost::noncopyable
{
public:
    virtual ~ITcpDataSender() = default;

    // Subscriber of the maximum-segment-size-changed event.
    void SetMaximumSegmentSize(std::uint64_t mss) { SetMaximumSegmentSizeImpl(mss); }
    // Sends what the windows allow.
    void SendData() { SendDataImpl(); }
    // One byte beyond a window used up exactly at next to send, when nothing is
    // outstanding and data is waiting.
    void SendWindowProbe() { SendWindowProbeImpl(); }
    // Sends what the windows allow, filling a window's last room with a short
    // segment; a pure acknowledgement when nothing could go.
    void SendDataOrAcknowledgement() { SendDataOrAcknowledgementImpl(); }
    // Every received packet that carries an acknowledgement.
    void OnAcknowledgement(std::uint64_t acknowledgement, const std::vector<SequenceNumberRange>& sackBlocks)
    {
        OnAcknowledgementImpl(acknowledgement, sackBlocks);
    }
    // The retransmission timer of sequenceNumber expired; repeated from the third
    // time-out in a row of that number on.
    void OnRetransmissionTimeout(std::uint64_t sequenceNumber, bool repeated)
    {
        OnRetransmissionTimeoutImpl(sequenceNumber, repeated);
    }

private:
    virtual void SetMaximumSegmentSizeImpl(std::uint64_t mss) = 0;
    virtual void SendDataImpl() = 0;
    virtual void SendWindowProbeImpl() = 0;
    virtual void SendDataOrAcknowledgementImpl() = 0;
    virtual void OnAcknowledgementImpl(std::uint64_t acknowledgement,
                                       const std::vector<SequenceNumberRange>& sackBlocks) = 0;
    virtual void OnRetransmissionTimeoutImpl(std::uint64_t sequenceNumber, bool repeated) = 0;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
