/*
 * Runs one timer for the oldest sequence number still waiting for an acknowledgement. Sending
 * starts it when it is idle, an acknowledgement of new data moves it to the next number or leaves
 * it idle, and an expiry backs off the round-trip timer, asks the data sender to recover and arms
 * again. Acknowledgements must be reported here before the send window's oldest number advances,
 * because they are compared with the old value. Once stopped, the monitor ignores further events.
 */
#include "Net/ReliableDatagram/TcpRetransmitMonitor.h"

#include "IO/RuntimeClock.h"
#include "Net/ReliableDatagram/ITcpDataSender.h"
#include "Net/ReliableDatagram/ITcpEventMediator.h"
#include "Net/ReliableDatagram/ITcpRoundTripTimer.h"
#include "Net/ReliableDatagram/ITcpSendWindow.h"
#include "Net/ReliableDatagram/TcpDeadlineTimer.h"

#include <boost/bind/bind.hpp>
#include <boost/system/error_code.hpp>

#include <cerrno>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

namespace {

// How long the oldest unacknowledged number may go unacknowledged.
const Chrono::steady_clock::duration GiveUpAfter = boost::chrono::seconds(90);

} // namespace

boost::shared_ptr<TcpRetransmitMonitor> TcpRetransmitMonitor::Create(IO::io_service& service, const ProxyPtr& proxy,
                                                                     ITcpEventMediator& mediator,
                                                                     const ITcpSendWindow& sendWindow,
                                                                     ITcpRoundTripTimer& roundTripTimer,
                                                                     ITcpDataSender& dataSender)
{
    return boost::shared_ptr<TcpRetransmitMonitor>(
        new TcpRetransmitMonitor(service, proxy, mediator, sendWindow, roundTripTimer, dataSender));
}

TcpRetransmitMonitor::TcpRetransmitMonitor(IO::io_service& service, const ProxyPtr& proxy,
                                           ITcpEventMediator& mediator, const ITcpSendWindow& sendWindow,
                                           ITcpRoundTripTimer& roundTripTimer, ITcpDataSender& dataSender)
    : m_timer(TcpDeadlineTimer::Create(service, proxy, boost::bind(&TcpRetransmitMonitor::OnTimer, this)))
    , m_mediator(mediator)
    , m_sendWindow(sendWindow)
    , m_roundTripTimer(roundTripTimer)
    , m_dataSender(dataSender)
    , m_armed(false)
    , m_stopped(false)
    , m_sequenceNumber(0)
{
}

TcpRetransmitMonitor::~TcpRetransmitMonitor() { m_timer->Stop(); }

// The deadline counts from now with the current time-out, whereas startTime serves only the
// give-up check and may lie far in the past.
void TcpRetransmitMonitor::Arm(std::uint64_t sequenceNumber, const TimePoint& startTime)
{
    m_sequenceNumber = sequenceNumber;
    m_startTime = startTime;
    m_timer->Arm(IO::RuntimeClock::Add(IO::RuntimeClock::now(), m_roundTripTimer.GetRetransmissionTimeout()));
}

void TcpRetransmitMonitor::OnDataSentImpl(const SequenceNumberRange& range)
{
    // A running timer already covers an older number, so later sends leave it alone.
    if (m_stopped || m_armed)
        return;
    m_armed = true;
    Arm(range.begin, IO::RuntimeClock::now());
}

void TcpRetransmitMonitor::OnAcknowledgementImpl(std::uint64_t acknowledgement)
{
    if (m_stopped)
        return;
    const std::uint64_t next = m_sendWindow.GetNextToSend();
    // Old and duplicate acknowledgements must not postpone the deadline. With oldest 100 and next
    // to send 300, an acknowledgement of 100 is ignored, 200 restarts the timer for 200, and 300
    // leaves it idle.
    if (acknowledgement <= m_sendWindow.GetOldestUnacknowledged() && acknowledgement != next)
        return;
    if (m_armed)
    {
        m_timer->Disarm();
        m_armed = false;
    }
    if (acknowledgement >= next)
        return;
    m_armed = true;
    Arm(acknowledgement, IO::RuntimeClock::now());
}

void TcpRetransmitMonitor::OnTimer()
{
    // Local copies keep the number and its start for the final Arm, whatever the calls below do to
    // the members.
    const std::uint64_t sequenceNumber = m_sequenceNumber;
    const TimePoint startTime = m_startTime;
    if (m_stopped || m_sendWindow.GetOldestUnacknowledged() > sequenceNumber)
        return;
    // Tested only when the timer expires, so the failure comes at the first expiry at or after 90
    // s, and without another retransmission.
    if (IO::RuntimeClock::Subtract(IO::RuntimeClock::now(), startTime) >= GiveUpAfter)
    {
        m_mediator.RaiseFailure(boost::system::error_code(ETIMEDOUT, boost::system::system_category()), false);
        return;
    }
    if (m_sendWindow.GetNextToSend() > sequenceNumber)
    {
        // The back-off comes first, so that Arm below reads the new time-out. Its result tells the
        // data sender whether this number has timed out repeatedly.
        const bool repeated = m_roundTripTimer.OnTimeout(sequenceNumber);
        m_dataSender.OnRetransmissionTimeout(sequenceNumber, repeated);
    }
    // The time-out has just been backed off: the intervals grow, while the 90 s
    // count from when this number was first timed.
    if (!m_stopped)
        Arm(sequenceNumber, startTime);
}

void TcpRetransmitMonitor::StopImpl()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_timer->Stop();
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
