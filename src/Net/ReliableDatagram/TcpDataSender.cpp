/*
 * Decides which bytes of the stream go out next, under the peer's window and a congestion window
 * kept here. Acknowledgements release buffered bytes, grow the congestion window and then trigger
 * sending; without a recovery point that is new data through NormalSend, with one it is
 * RecoverySend. Recovery begins on selective acknowledgements that indicate loss or on a
 * retransmission time-out, and lasts until everything sent before it is acknowledged. The send
 * window, buffer and scoreboard are shared state, so positions are read from them anew rather than
 * cached between calls.
 */
#include "Net/ReliableDatagram/TcpDataSender.h"

#include "Net/ReliableDatagram/ITcpEventMediator.h"
#include "Net/ReliableDatagram/ITcpPacketSender.h"
#include "Net/ReliableDatagram/ITcpSendBuffer.h"
#include "Net/ReliableDatagram/ITcpSendScoreboard.h"
#include "Net/ReliableDatagram/ITcpSendWindow.h"

#include <algorithm>
#include <limits>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

namespace {

// Congestion event kinds.
constexpr std::uint32_t LossDetected = 0;
constexpr std::uint32_t Timeout = 1;
constexpr std::uint32_t RepeatedTimeout = 2;

} // namespace

// Segment size and congestion window start at zero, so no data is sent until SetMaximumSegmentSize
// is called. The maximal threshold keeps the window in slow start until the first congestion
// event.
TcpDataSender::TcpDataSender(ITcpEventMediator& mediator, ITcpSendWindow& sendWindow, ITcpSendBuffer& sendBuffer,
                             ITcpPacketSender& packetSender, std::unique_ptr<ITcpSendScoreboard> scoreboard,
                             std::uint32_t duplicateThreshold)
    : m_mediator(mediator)
    , m_sendWindow(sendWindow)
    , m_sendBuffer(sendBuffer)
    , m_packetSender(packetSender)
    , m_scoreboard(std::move(scoreboard))
    , m_duplicateThreshold(duplicateThreshold)
    , m_congestionWindow(0)
    , m_slowStartThreshold(std::numeric_limits<std::uint64_t>::max())
    , m_acknowledgedBytes(0)
    , m_mss(0)
    , m_duplicateCount(0)
{
}

TcpDataSender::~TcpDataSender() = default;

void TcpDataSender::SetMaximumSegmentSizeImpl(std::uint64_t mss)
{
    // Only the first call sets the initial window; for example, 1400 gives 3 * 1400 = 4200 bytes.
    if (m_mss == 0)
    {
        // RFC 5681's initial window.
        m_congestionWindow = mss >= 2191 ? 2 * mss : (mss < 1096 ? 4 * mss : 3 * mss);
    }
    else
    {
        // A smaller segment size keeps the window's count of whole segments, not its bytes: 5000
        // at 1400 is 3 segments, so at 1000 it becomes 3000. Dividing first drops the fraction,
        // and m_mss is nonzero in this branch.
        if (mss < m_mss)
            m_congestionWindow = m_congestionWindow / m_mss * mss;
        m_congestionWindow = std::max(m_congestionWindow, mss);
        m_slowStartThreshold = std::max(m_slowStartThreshold, 2 * mss);
    }
    m_mss = mss;
}

// Returns how many bytes may be sent from sequenceNumber, or 0 for none. Normal mode sends a
// segment whole or not at all; the other mode cuts it to the room left, since a packet is going
// out anyway. With 1000-byte segments and 600 bytes left in the peer's window, Normal gives 0 and
// Piggyback 600.
std::uint64_t TcpDataSender::SegmentLength(std::uint64_t sequenceNumber, std::uint64_t pipe, Mode mode) const
{
    const std::uint64_t queuedEnd = m_sendWindow.GetQueuedEnd();
    const std::uint64_t windowEnd = m_sendWindow.GetWindowEnd();
    if (sequenceNumber >= queuedEnd)
        return 0;
    // A short final segment goes at once: small segments are not held back.
    std::uint64_t length = std::min(m_mss, queuedEnd - sequenceNumber);
    if (sequenceNumber + length > windowEnd)
    {
        // The second test also protects the unsigned subtraction below from wrapping when the
        // window ends before sequenceNumber.
        if (mode == Mode::Normal || windowEnd <= sequenceNumber)
            return 0;
        length = windowEnd - sequenceNumber;
    }
    if (length + pipe > m_congestionWindow)
    {
        if (mode == Mode::Normal || m_congestionWindow <= pipe)
            return 0;
        length = m_congestionWindow - pipe;
    }
    return length;
}

std::uint64_t TcpDataSender::GetPipe(std::uint64_t highRetransmitted) const
{
    return m_scoreboard->GetPipe(m_sendWindow.GetOldestUnacknowledged(), m_sendWindow.GetNextToSend(),
                                 highRetransmitted, m_mss, m_duplicateThreshold);
}

void TcpDataSender::Transmit(const SequenceNumberRange& range) { m_packetSender.SendRange(range); }

bool TcpDataSender::NormalSend(Mode mode)
{
    // Passing the oldest unacknowledged as the retransmission mark counts nothing as sent again,
    // which holds outside recovery.
    std::uint64_t pipe = GetPipe(m_sendWindow.GetOldestUnacknowledged());
    bool sent = false;
    for (;;)
    {
        // Read again on each turn: the loop relies on the packet sender moving next to send past
        // what was just transmitted.
        const std::uint64_t next = m_sendWindow.GetNextToSend();
        const std::uint64_t length = SegmentLength(next, pipe, mode);
        if (length == 0)
            return sent;
        Transmit(SequenceNumberRange(next, next + length));
        pipe += length;
        sent = true;
    }
}

bool TcpDataSender::RecoverySend()
{
    if (m_mss == 0)
        return false;
    // A recovery started by a time-out resends everything not selectively acknowledged; one
    // started by loss detection lets the scoreboard choose.
    return m_timeoutRecoveryPoint ? TimeoutRecoverySend() : SelectiveRecoverySend();
}

bool TcpDataSender::SelectiveRecoverySend()
{
    const std::uint64_t oldest = m_sendWindow.GetOldestUnacknowledged();
    std::uint64_t highRetransmitted = m_highestRetransmitted.value_or(oldest);
    std::uint64_t pipe = GetPipe(highRetransmitted);
    bool sent = false;
    // Written as a sum because subtracting a pipe larger than the window would wrap. A window of
    // 4000 with a pipe of 2500 and 1000-byte segments allows one segment, after which the pipe is
    // 3500.
    while (m_congestionWindow >= m_mss + pipe)
    {
        const std::uint64_t next = m_sendWindow.GetNextToSend();
        const bool rescueBefore = static_cast<bool>(m_rescuePoint);
        const boost::optional<SequenceNumberRange> range = m_scoreboard->NextSegment(
            oldest, highRetransmitted, next, m_sendWindow.GetWindowEnd(), m_sendWindow.GetQueuedEnd() - next, m_mss,
            m_duplicateThreshold, m_rescuePoint);
        if (!range || range->IsEmpty())
            break;
        // NextSegment sets the rescue point when it picks the rescue segment. That segment lies at
        // the end of the flight, so letting it raise the retransmission mark would skip the holes
        // below it.
        const bool rescue = !rescueBefore && m_rescuePoint;
        if (!rescue && range->begin < next)
        {
            highRetransmitted = std::min(next, range->end);
            m_highestRetransmitted = highRetransmitted;
        }
        Transmit(*range);
        pipe += range->GetLength();
        sent = true;
    }
    return sent;
}

bool TcpDataSender::TimeoutRecoverySend()
{
    const std::uint64_t oldest = m_sendWindow.GetOldestUnacknowledged();
    // After a time-out the flight sent before it is taken as gone: only what has been
    // sent again since counts, so the window opens as in slow start instead of one
    // segment per time-out until the old flight is accounted for.
    std::uint64_t highRetransmitted = m_highestRetransmitted.value_or(oldest);
    std::uint64_t pipe =
        m_scoreboard->GetPipe(oldest, std::max(oldest, highRetransmitted), oldest, m_mss, m_duplicateThreshold);
    bool sent = false;
    // With 1000-byte segments and no selective blocks, resending [1000,2000) fills a one-segment
    // window. Its acknowledgement doubles the window to 2000 and empties the pipe, so [2000,3000)
    // and [3000,4000) follow, if they were sent before.
    while (m_congestionWindow >= m_mss + pipe)
    {
        const boost::optional<SequenceNumberRange> range =
            m_scoreboard->NextUnsackedSegment(highRetransmitted, m_sendWindow.GetNextToSend(), m_mss);
        if (!range || range->IsEmpty())
            break;
        highRetransmitted = range->end;
        m_highestRetransmitted = highRetransmitted;
        Transmit(*range);
        pipe += range->GetLength();
        sent = true;
    }
    return sent;
}

// The mode matters only outside recovery; the recovery paths do not cut segments to fit a packet.
bool TcpDataSender::Send(Mode mode) { return m_recoveryPoint ? RecoverySend() : NormalSend(mode); }

void TcpDataSender::SendDataImpl() { Send(Mode::Normal); }

void TcpDataSender::SendDataOrAcknowledgementImpl()
{
    // Sent data carries the acknowledgement, so a bare one is needed only when nothing could go
    // out.
    if (!Send(Mode::Piggyback))
        m_packetSender.SendAcknowledgement();
}

void TcpDataSender::SendWindowProbeImpl()
{
    const std::uint64_t next = m_sendWindow.GetNextToSend();
    // Probes one byte only when the window is exactly closed, nothing is in flight and data is
    // queued; otherwise an acknowledgement or a timer is still to come.
    if (m_sendWindow.GetWindowEnd() == next && m_sendWindow.GetOldestUnacknowledged() == next &&
        m_sendWindow.GetQueuedEnd() > next)
        m_packetSender.SendProbe(SequenceNumberRange(next, next + 1));
}

void TcpDataSender::EndRecovery()
{
    // All marks are cleared before the event, so a handler that sends again takes the normal path.
    m_recoveryPoint = boost::none;
    m_timeoutRecoveryPoint = boost::none;
    m_highestRetransmitted = boost::none;
    m_rescuePoint = boost::none;
    m_mediator.RaiseRecoveryFinished();
}

void TcpDataSender::OnAcknowledgementImpl(std::uint64_t acknowledgement,
                                          const std::vector<SequenceNumberRange>& sackBlocks)
{
    const std::uint64_t oldest = m_sendWindow.GetOldestUnacknowledged();
    if (oldest > acknowledgement)
        return;
    const std::uint64_t highestSent = m_sendWindow.GetHighestSent();
    // What acknowledges more than was ever sent is not believed; the peer gets our
    // numbers in an acknowledgement.
    if (acknowledgement > highestSent ||
        std::any_of(sackBlocks.begin(), sackBlocks.end(),
                    [highestSent](const SequenceNumberRange& block) { return block.end > highestSent; }))
    {
        m_packetSender.RequestAcknowledgement();
        return;
    }
    // The peer took a window probe's byte, which lies at next to send without moving
    // it: next to send follows the acknowledgement, or the pipe would count from
    // beyond it.
    if (acknowledgement > m_sendWindow.GetNextToSend())
        m_sendWindow.SetNextToSend(acknowledgement);

    // A plain repeat of the oldest number tells the scoreboard nothing. It also leaves the
    // duplicate count alone, which counts only acknowledgements with new selective information.
    const bool newSack = (acknowledgement == oldest && sackBlocks.empty())
                             ? false
                             : m_scoreboard->Update(acknowledgement, sackBlocks);

    if (acknowledgement > oldest)
    {
        const std::uint64_t acknowledged = acknowledgement - oldest;
        m_acknowledgedBytes += acknowledged;
        // Below the threshold each acknowledgement adds at most one segment. From the threshold
        // on, one segment is added once a whole window's worth of bytes has been acknowledged.
        if (m_congestionWindow < m_slowStartThreshold)
        {
            m_congestionWindow += std::min(m_mss, acknowledged);
            m_acknowledgedBytes = 0;
        }
        else if (m_acknowledgedBytes >= m_congestionWindow)
        {
            m_congestionWindow += m_mss;
            m_acknowledgedBytes = 0;
        }
        m_sendBuffer.Release(SequenceNumberRange(oldest, acknowledgement));
        m_duplicateCount = 0;
        if (m_recoveryPoint)
        {
            if (acknowledgement < *m_recoveryPoint)
            {
                // A partial acknowledgement can pass the retransmission mark; raising the mark
                // keeps resending from starting below the oldest unacknowledged byte.
                if (!m_highestRetransmitted || *m_highestRetransmitted < acknowledgement)
                    m_highestRetransmitted = acknowledgement;
                if (m_rescuePoint && *m_rescuePoint < acknowledgement)
                    m_rescuePoint = boost::none;
            }
            else
            {
                EndRecovery();
            }
        }
    }

    if (!m_recoveryPoint)
    {
        if (!newSack)
        {
            NormalSend(Mode::Normal);
            return;
        }
        const std::uint64_t una = m_sendWindow.GetOldestUnacknowledged();
        ++m_duplicateCount;
        // Until loss is established, new data keeps flowing if the windows allow. Either enough
        // such acknowledgements or the scoreboard's own verdict starts recovery, so a single one
        // reporting many bytes can suffice.
        if (m_duplicateCount < m_duplicateThreshold && !m_scoreboard->IsLost(una, m_mss, m_duplicateThreshold))
        {
            NormalSend(Mode::Normal);
            return;
        }
        m_mediator.RaiseCongestion(LossDetected);
        // Recovery ends when this number is acknowledged; data sent later does not prolong it.
        m_recoveryPoint = m_sendWindow.GetNextToSend();
        const std::uint64_t pipe = GetPipe(una);
        m_congestionWindow = m_slowStartThreshold = std::max(pipe, 2 * m_mss);
        // A pipe of 0 lets the first missing segment go out however much is in flight. The peer's
        // window still applies, and a length of 0 leaves the retransmission mark at una.
        const std::uint64_t length = SegmentLength(una, 0, Mode::Normal);
        if (length > 0)
            Transmit(SequenceNumberRange(una, una + length));
        m_highestRetransmitted = una + length;
    }
    RecoverySend();
}

void TcpDataSender::OnRetransmissionTimeoutImpl(std::uint64_t sequenceNumber, bool repeated)
{
    const std::uint64_t una = m_sendWindow.GetOldestUnacknowledged();
    // A timer for bytes acknowledged meanwhile is stale, and with next to send at the same number
    // no regular segment is outstanding.
    if (una != sequenceNumber || m_sendWindow.GetNextToSend() == sequenceNumber)
        return;
    m_mediator.RaiseCongestion(repeated ? RepeatedTimeout : Timeout);
    // A time-out of the flight that an earlier time-out is already resending does not
    // halve the threshold again.
    if (!(m_recoveryPoint && m_timeoutRecoveryPoint && *m_timeoutRecoveryPoint >= sequenceNumber))
    {
        m_slowStartThreshold = std::max(GetPipe(una), 2 * m_mss);
        m_congestionWindow = m_mss;
    }
    m_recoveryPoint = m_sendWindow.GetNextToSend();
    m_timeoutRecoveryPoint = sequenceNumber;
    const std::uint64_t length = SegmentLength(una, 0, Mode::Normal);
    if (length > 0)
        Transmit(SequenceNumberRange(una, una + length));
    m_highestRetransmitted = una + length;
    m_rescuePoint = boost::none;
    if (m_mss != 0)
        TimeoutRecoverySend();
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
