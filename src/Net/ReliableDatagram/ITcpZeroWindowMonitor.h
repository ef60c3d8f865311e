#pragma once

#include <boost/noncopyable.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// The persist timer while the peer's window is closed. Used on the actor queue only.
class ITcpZeroWindowMonitor : private boost::noncopyable
{
public:
    virtual ~ITcpZeroWindowMonitor() = default;

    // After the data sender has tried to send newly queued data.
    void OnDataQueued() { OnDataQueuedImpl(); }
    // The window of every received packet that carries an acknowledgement.
    void OnWindowAdvertised(std::uint32_t window) { OnWindowAdvertisedImpl(window); }
    void Stop() { StopImpl(); }

private:
    virtual void OnDataQueuedImpl() = 0;
    virtual void OnWindowAdvertisedImpl(std::uint32_t window) = 0;
    virtual void StopImpl() = 0;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
