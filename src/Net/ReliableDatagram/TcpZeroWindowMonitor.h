#pragma once

#include "IO/IOService.h"
#include "Net/ReliableDatagram/ITcpZeroWindowMonitor.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace boost {
namespace system {
class error_code;
}
} // namespace boost

namespace Tavrin {
namespace IO {
class ActorQueueProxy;
class IManagedTimer;
} // namespace IO
namespace Net {
namespace ErsatzTcp {

class ITcpDataSender;
class ITcpRoundTripTimer;
class ITcpSendWindow;

// The persist timer: while the peer advertises a zero window and data waits, the data
// sender probes it with one byte, first one retransmission time-out after the window
// closed, then at doubling intervals up to 60 s. With no data waiting when the timer
// fires, the next write probes at once. Any open window ends it and resets the
// back-off. Shared-owned: made by Create; the timer holds it weakly and completes on
// the actor queue.
class TcpZeroWindowMonitor : public ITcpZeroWindowMonitor, public boost::enable_shared_from_this<TcpZeroWindowMonitor>
{
public:
    typedef boost::shared_ptr<IO::ActorQueueProxy> ProxyPtr;

    static boost::shared_ptr<TcpZeroWindowMonitor> Create(IO::io_service& service, const ProxyPtr& proxy,
                                                          const ITcpSendWindow& sendWindow,
                                                          const ITcpRoundTripTimer& roundTripTimer,
                                                          ITcpDataSender& dataSender);
    ~TcpZeroWindowMonitor() override;

    // 0 idle, 1 persist timer running, 2 waiting for data to probe with.
    std::uint32_t GetState() const { return m_state; }

private:
    TcpZeroWindowMonitor(IO::io_service& service, const ProxyPtr& proxy, const ITcpSendWindow& sendWindow,
                         const ITcpRoundTripTimer& roundTripTimer, ITcpDataSender& dataSender);

    void OnDataQueuedImpl() override;
    void OnWindowAdvertisedImpl(std::uint32_t window) override;
    void StopImpl() override;

    void Arm();
    void OnTimer(const boost::system::error_code& error);

    const boost::shared_ptr<IO::IManagedTimer> m_timer;
    const ProxyPtr m_proxy;
    const ITcpSendWindow& m_sendWindow;
    const ITcpRoundTripTimer& m_roundTripTimer;
    ITcpDataSender& m_dataSender;
    std::uint32_t m_state;
    // The back-off exponent.
    std::int32_t m_probesSent;
    bool m_stopped;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
