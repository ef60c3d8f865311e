#pragma once

#include <boost/noncopyable.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// When received data is acknowledged, and which of the peer's timestamps the next
// packets echo. Used on the stream's actor queue only.
class ITcpAcknowledgementMonitor : private boost::noncopyable
{
public:
    virtual ~ITcpAcknowledgementMonitor() = default;

    // Every accepted packet, after the data receiver: its first sequence number
    // (raised to next expected when below it) and its TSVal.
    void OnSegmentReceived(std::uint64_t sequenceNumber, std::uint32_t timestampValue)
    {
        OnSegmentReceivedImpl(sequenceNumber, timestampValue);
    }
    // Every packet sent other than PING and PONG: it carried the acknowledgement.
    void CancelDelayedAcknowledgement() { CancelDelayedAcknowledgementImpl(); }
    void Stop() { StopImpl(); }

private:
    virtual void OnSegmentReceivedImpl(std::uint64_t sequenceNumber, std::uint32_t timestampValue) = 0;
    virtual void CancelDelayedAcknowledgementImpl() = 0;
    virtual void StopImpl() = 0;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
