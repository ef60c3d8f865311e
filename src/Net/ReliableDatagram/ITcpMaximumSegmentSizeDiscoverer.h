#pragma once

#include "IO/Chrono.h"
#include "Net/ReliableDatagram/ErsatzTcpPacket.h"

#include <boost/noncopyable.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// Finds the largest payload per packet that the datagram path carries, by probing
// with padded PINGs, and keeps the segment size (MSS) in force. Used on the stream's
// actor queue only.
class ITcpMaximumSegmentSizeDiscoverer : private boost::noncopyable
{
public:
    virtual ~ITcpMaximumSegmentSizeDiscoverer() = default;

    std::uint64_t GetMaximumSegmentSize() const { return GetMaximumSegmentSizeImpl(); }
    // The largest segment size the search may ever reach: what a datagram the size of
    // the interface's MTU holds. The peer's own search runs ahead of ours at times, so
    // this, not the size in force, bounds what the peer may send.
    std::uint64_t GetLargestSegmentSize() const { return GetLargestSegmentSizeImpl(); }
    // Every PING the stream has sent: its timestamp is the probe's send time.
    void OnPingSent(const ErsatzTcpPacket& ping) { OnPingSentImpl(ping); }
    void OnPongReceived(const ErsatzTcpPacket& pong) { OnPongReceivedImpl(pong); }
    // The local send time that a received packet (other than PING and PONG) echoes.
    void OnTimestampEchoed(const Chrono::steady_clock::time_point& echoedSendTime)
    {
        OnTimestampEchoedImpl(echoedSendTime);
    }
    void OnCongestion(std::uint32_t kind) { OnCongestionImpl(kind); }
    void OnRecoveryFinished() { OnRecoveryFinishedImpl(); }
    void Stop() { StopImpl(); }

private:
    virtual std::uint64_t GetMaximumSegmentSizeImpl() const = 0;
    virtual std::uint64_t GetLargestSegmentSizeImpl() const = 0;
    virtual void OnPingSentImpl(const ErsatzTcpPacket& ping) = 0;
    virtual void OnPongReceivedImpl(const ErsatzTcpPacket& pong) = 0;
    virtual void OnTimestampEchoedImpl(const Chrono::steady_clock::time_point& echoedSendTime) = 0;
    virtual void OnCongestionImpl(std::uint32_t kind) = 0;
    virtual void OnRecoveryFinishedImpl() = 0;
    virtual void StopImpl() = 0;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
