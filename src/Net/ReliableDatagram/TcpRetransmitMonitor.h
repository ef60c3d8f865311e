#pragma once

#include "IO/Chrono.h"
#include "IO/IOService.h"
#include "Net/ReliableDatagram/ITcpRetransmitMonitor.h"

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
} // namespace IO
namespace Net {
namespace ErsatzTcp {

class TcpDeadlineTimer;
class ITcpDataSender;
class ITcpEventMediator;
class ITcpRoundTripTimer;
class ITcpSendWindow;

// Times the oldest unacknowledged sequence number: when the retransmission time-out
// passes without an acknowledgement of new data, the round-trip timer backs off and
// the data sender recovers; the timer is armed again for the same number, so the
// intervals grow. When a number has stayed oldest for 90 s since it was first timed,
// the stream fails with ETIMEDOUT. An acknowledgement of new data times the new oldest
// number from then; one of everything sent leaves the timer idle. Shared-owned: made
// by Create; the timer completes on the actor queue. An acknowledgement per packet
// only moves the deadline later: the pending wait stays and waits again for the rest.
class TcpRetransmitMonitor : public ITcpRetransmitMonitor, public boost::enable_shared_from_this<TcpRetransmitMonitor>
{
public:
    typedef boost::shared_ptr<IO::ActorQueueProxy> ProxyPtr;

    static boost::shared_ptr<TcpRetransmitMonitor> Create(IO::io_service& service, const ProxyPtr& proxy,
                                                          ITcpEventMediator& mediator,
                                                          const ITcpSendWindow& sendWindow,
                                                          ITcpRoundTripTimer& roundTripTimer,
                                                          ITcpDataSender& dataSender);
    // Stops its timer, whose handler holds this monitor plainly.
    ~TcpRetransmitMonitor() override;

private:
    typedef Chrono::steady_clock::time_point TimePoint;

    TcpRetransmitMonitor(IO::io_service& service, const ProxyPtr& proxy, ITcpEventMediator& mediator,
                         const ITcpSendWindow& sendWindow, ITcpRoundTripTimer& roundTripTimer,
                         ITcpDataSender& dataSender);

    void OnDataSentImpl(const SequenceNumberRange& range) override;
    void OnAcknowledgementImpl(std::uint64_t acknowledgement) override;
    void StopImpl() override;

    void Arm(std::uint64_t sequenceNumber, const TimePoint& startTime);
    void OnTimer();

    const boost::shared_ptr<TcpDeadlineTimer> m_timer;
    ITcpEventMediator& m_mediator;
    const ITcpSendWindow& m_sendWindow;
    ITcpRoundTripTimer& m_roundTripTimer;
    ITcpDataSender& m_dataSender;
    bool m_armed;
    bool m_stopped;
    // The number timed and when it was first timed.
    std::uint64_t m_sequenceNumber;
    TimePoint m_startTime;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
