/*
 * Feeds round-trip samples and time-outs to an estimator and hands out the resulting
 * retransmission time-out. Samples are weighted by the amount of data in flight, which is read
 * from the send window, so a sample must arrive before its acknowledgement advances that window.
 * Time-outs are counted per sequence number, and the result of the count goes back to the caller.
 */
#include "Net/ReliableDatagram/TcpRoundTripTimer.h"

#include "IO/RuntimeClock.h"
#include "Net/ReliableDatagram/ErsatzTcpLog.h"
#include "Net/ReliableDatagram/ITcpMaximumSegmentSizeDiscoverer.h"
#include "Net/ReliableDatagram/ITcpSendWindow.h"

#include <algorithm>
#include <string>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

namespace {

// Time-outs in a row of one sequence number from which the estimate starts afresh.
constexpr std::uint32_t ResetAfterTimeouts = 3;

// Cuts off the fraction: 1.9 ms is logged as 1.
std::string Milliseconds(const Chrono::steady_clock::duration& d)
{
    return std::to_string(boost::chrono::duration_cast<boost::chrono::milliseconds>(d).count());
}

} // namespace

TcpRoundTripTimer::TcpRoundTripTimer(const ITcpSendWindow& sendWindow,
                                     const ITcpMaximumSegmentSizeDiscoverer& discoverer,
                                     const std::string& logPrefix)
    : m_sendWindow(sendWindow)
    , m_discoverer(discoverer)
    , m_logPrefix(logPrefix)
    , m_estimator(boost::chrono::milliseconds(500), boost::chrono::seconds(60), boost::chrono::seconds(1),
                  boost::chrono::seconds(3))
    , m_consecutiveTimeouts(0)
{
}

TcpRoundTripTimer::duration TcpRoundTripTimer::GetRetransmissionTimeoutImpl() const
{
    return m_estimator.GetRetransmissionTimeout();
}

void TcpRoundTripTimer::OnAcknowledgementSampleImpl(std::uint64_t acknowledgement, const time_point& echoedSendTime)
{
    // Only an acknowledgement of new data is sampled; duplicates would add measurements without
    // any progress.
    if (m_sendWindow.GetOldestUnacknowledged() >= acknowledgement)
        return;
    const duration sample = IO::RuntimeClock::Subtract(IO::RuntimeClock::now(), echoedSendTime);
    const double flight =
        static_cast<double>(m_sendWindow.GetNextToSend() - m_sendWindow.GetOldestUnacknowledged());
    // At least 1, so that a segment size of 0 cannot cause a division by zero.
    const double mss = static_cast<double>(std::max<std::uint64_t>(m_discoverer.GetMaximumSegmentSize(), 1));
    // With 20000 bytes in flight and a segment size of 1000, 10 acknowledgements are expected and
    // the sample weighs 0.1. A flight of 1500 gives 0.75, which is raised to 1, so no weight
    // exceeds 1.
    const double expected = std::max(flight / (2 * mss), 1.0);
    m_estimator.AddSample(sample, 1.0 / expected);
    if (const Utility::LogAt log = ErsatzTcpLog(Utility::LogLevel::Debug))
        log(m_logPrefix + "Round Trip Measurement RTT=" + Milliseconds(sample) +
            " RTTVAR=" + Milliseconds(m_estimator.GetRoundTripTimeVariation()) +
            " SRTT=" + Milliseconds(m_estimator.GetSmoothedRoundTripTime()) +
            " RTO=" + Milliseconds(m_estimator.GetRetransmissionTimeout()));
}

bool TcpRoundTripTimer::OnTimeoutImpl(std::uint64_t sequenceNumber)
{
    m_estimator.Backoff();
    // Another number starts the count again at 1. Three time-outs of number 100 return false,
    // false and true.
    if (!m_lastTimedOut || *m_lastTimedOut != sequenceNumber)
    {
        m_lastTimedOut = sequenceNumber;
        m_consecutiveTimeouts = 1;
    }
    else
    {
        ++m_consecutiveTimeouts;
    }
    // The count is not cleared here, so a fourth time-out of the same number also resets the
    // estimator and returns true. The reset follows the back-off and so has the last word on the
    // time-out.
    const bool repeated = m_consecutiveTimeouts >= ResetAfterTimeouts;
    if (repeated)
        m_estimator.Reset();
    if (const Utility::LogAt log = ErsatzTcpLog(Utility::LogLevel::Debug))
        log(m_logPrefix + "Time Out RTO=" + Milliseconds(m_estimator.GetRetransmissionTimeout()));
    return repeated;
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
