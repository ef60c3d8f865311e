#pragma once

#include <boost/noncopyable.hpp>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// Keeps one read outstanding on the stream's datagram channel and hands every
// packet it decodes to the packet-received event. Used on the stream's actor queue.
class ITcpPacketReceiver : private boost::noncopyable
{
public:
    virtual ~ITcpPacketReceiver() = default;

    void Start() { StartImpl(); }
    // A read in progress is not cancelled: its datagram is neither decoded nor
    // followed by another read.
    void Stop() { StopImpl(); }

private:
    virtual void StartImpl() = 0;
    virtual void StopImpl() = 0;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
