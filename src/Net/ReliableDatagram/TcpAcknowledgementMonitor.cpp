/*
 * Decides, as each segment comes in, whether received data is acknowledged at once or after a
 * short wait. The receive window must already reflect the segment, because the decision compares
 * its next expected number with the last acknowledgement sent. A pending wait is marked by
 * m_delayedAcknowledgement and ends either in the timer, which sends, or in a cancellation, which
 * only withdraws it. Once stopped, the monitor ignores segments, cancellations and late timer
 * calls.
 */
#include "Net/ReliableDatagram/TcpAcknowledgementMonitor.h"

#include "IO/RuntimeClock.h"
#include "Net/ReliableDatagram/ITcpDataSender.h"
#include "Net/ReliableDatagram/ITcpMaximumSegmentSizeDiscoverer.h"
#include "Net/ReliableDatagram/ITcpPacketSender.h"
#include "Net/ReliableDatagram/ITcpReceiveWindow.h"
#include "Net/ReliableDatagram/TcpDeadlineTimer.h"

#include <boost/bind/bind.hpp>

#include <algorithm>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

namespace {

const Chrono::steady_clock::duration AcknowledgementDelay = boost::chrono::milliseconds(40);

} // namespace

boost::shared_ptr<TcpAcknowledgementMonitor> TcpAcknowledgementMonitor::Create(
    IO::io_service& service, const ProxyPtr& proxy, const ITcpReceiveWindow& receiveWindow,
    const ITcpMaximumSegmentSizeDiscoverer& discoverer, ITcpPacketSender& packetSender, ITcpDataSender& dataSender)
{
    return boost::shared_ptr<TcpAcknowledgementMonitor>(
        new TcpAcknowledgementMonitor(service, proxy, receiveWindow, discoverer, packetSender, dataSender));
}

TcpAcknowledgementMonitor::TcpAcknowledgementMonitor(IO::io_service& service, const ProxyPtr& proxy,
                                                     const ITcpReceiveWindow& receiveWindow,
                                                     const ITcpMaximumSegmentSizeDiscoverer& discoverer,
                                                     ITcpPacketSender& packetSender, ITcpDataSender& dataSender)
    : m_timer(TcpDeadlineTimer::Create(service, proxy, boost::bind(&TcpAcknowledgementMonitor::OnTimer, this)))
    , m_receiveWindow(receiveWindow)
    , m_discoverer(discoverer)
    , m_packetSender(packetSender)
    , m_dataSender(dataSender)
    , m_stopped(false)
    , m_lastNextExpected(0)
    , m_stepsSince(0)
    , m_peerSegment(0)
{
}

TcpAcknowledgementMonitor::~TcpAcknowledgementMonitor() { m_timer->Stop(); }

void TcpAcknowledgementMonitor::OnSegmentReceivedImpl(std::uint64_t sequenceNumber, std::uint32_t timestampValue)
{
    if (m_stopped)
        return;
    const std::uint64_t lastSent = m_receiveWindow.GetLastAcknowledgementSent();
    const std::uint64_t nextExpected = m_receiveWindow.GetNextExpected();
    if (sequenceNumber <= lastSent)
        m_packetSender.SetTimestampEcho(timestampValue);
    // PeerSegmentSize also records next expected, so it has to run for every segment. With our
    // size 1400, lastSent 1000 and 500-byte segments, next expected 1500 is below 1000 + 2 * 500
    // and waits; 2000 reaches it and is acknowledged at once.
    if (nextExpected >= lastSent + 2 * PeerSegmentSize(lastSent, nextExpected))
    {
        m_packetSender.RequestAcknowledgement();
        return;
    }
    // A wait already running is not extended by later segments, and a segment that leaves nothing
    // unacknowledged starts none.
    if (m_delayedAcknowledgement || nextExpected <= lastSent)
        return;
    m_delayedAcknowledgement = lastSent;
    m_timer->Arm(IO::RuntimeClock::Add(IO::RuntimeClock::now(), AcknowledgementDelay));
}

std::uint64_t TcpAcknowledgementMonitor::PeerSegmentSize(std::uint64_t lastSent, std::uint64_t nextExpected)
{
    const std::uint64_t ours = m_discoverer.GetMaximumSegmentSize();
    // A changed lastSent means an acknowledgement has gone out, so the largest step is measured
    // afresh.
    if (m_stepsSince != lastSent)
    {
        m_stepsSince = lastSent;
        m_peerSegment = 0;
    }
    // The first segment steps from what the SYN's acknowledgement covered.
    const std::uint64_t from = m_lastNextExpected != 0 ? m_lastNextExpected : lastSent;
    // Filling a hole can move next expected by several segments at once; the cap keeps such a jump
    // from counting as one huge segment.
    if (nextExpected > from)
        m_peerSegment = std::max(m_peerSegment, std::min(ours, nextExpected - from));
    m_lastNextExpected = nextExpected;
    // With no step measured yet our own size stands in; a zero would make the caller's threshold
    // equal lastSent and acknowledge every segment.
    return m_peerSegment == 0 ? ours : m_peerSegment;
}

void TcpAcknowledgementMonitor::OnTimer()
{
    if (m_stopped || !m_delayedAcknowledgement)
        return;
    // Cleared before sending, so that a cancellation made during the send finds nothing to
    // withdraw.
    m_delayedAcknowledgement = boost::none;
    m_dataSender.SendDataOrAcknowledgement();
}

void TcpAcknowledgementMonitor::CancelDelayedAcknowledgementImpl()
{
    if (m_stopped || !m_delayedAcknowledgement)
        return;
    m_delayedAcknowledgement = boost::none;
    m_timer->Disarm();
}

void TcpAcknowledgementMonitor::StopImpl()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_timer->Stop();
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
