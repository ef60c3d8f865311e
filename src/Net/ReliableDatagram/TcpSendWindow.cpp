/*
 * Keeps the send side's positions in the byte stream as plain 64-bit numbers. All of them but the
 * window end start at the initial sequence number, so at first nothing is queued or in flight. The
 * setters don't check the positions against one another and tell nobody of a change, so their
 * order is up to the caller.
 */
#include "Net/ReliableDatagram/TcpSendWindow.h"

#include <algorithm>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

TcpSendWindow::TcpSendWindow(std::uint64_t initialSequenceNumber, std::uint64_t windowEnd)
    : m_initialSequenceNumber(initialSequenceNumber)
    , m_oldestUnacknowledged(initialSequenceNumber)
    , m_nextToSend(initialSequenceNumber)
    , m_highestSent(initialSequenceNumber)
    , m_queuedEnd(initialSequenceNumber)
    , m_windowUpdateAcknowledgement(initialSequenceNumber)
    , m_windowEnd(windowEnd)
    , m_shutdownRequested(false)
{
}

std::uint64_t TcpSendWindow::GetInitialSequenceNumberImpl() const { return m_initialSequenceNumber; }
bool TcpSendWindow::IsShutdownRequestedImpl() const { return m_shutdownRequested; }
// No separate FIN position is stored: this is the same number as GetQueuedEnd and moves with it.
std::uint64_t TcpSendWindow::GetFinSequenceNumberImpl() const { return m_queuedEnd; }
std::uint64_t TcpSendWindow::GetOldestUnacknowledgedImpl() const { return m_oldestUnacknowledged; }
std::uint64_t TcpSendWindow::GetNextToSendImpl() const { return m_nextToSend; }
std::uint64_t TcpSendWindow::GetHighestSentImpl() const { return m_highestSent; }
std::uint64_t TcpSendWindow::GetQueuedEndImpl() const { return m_queuedEnd; }
std::uint64_t TcpSendWindow::GetWindowUpdateAcknowledgementImpl() const { return m_windowUpdateAcknowledgement; }
std::uint64_t TcpSendWindow::GetWindowEndImpl() const { return m_windowEnd; }

void TcpSendWindow::SetOldestUnacknowledgedImpl(std::uint64_t sequenceNumber)
{
    m_oldestUnacknowledged = sequenceNumber;
}

void TcpSendWindow::SetNextToSendImpl(std::uint64_t sequenceNumber)
{
    m_nextToSend = sequenceNumber;
    // Moving next-to-send back to resend leaves the highest mark alone: going from 5000 to 2000
    // keeps it at 5000.
    m_highestSent = std::max(m_highestSent, sequenceNumber);
}

void TcpSendWindow::SetHighestSentImpl(std::uint64_t sequenceNumber)
{
    // A plain assignment, so unlike SetNextToSend it can also lower the mark.
    m_highestSent = sequenceNumber;
}

void TcpSendWindow::SetQueuedEndImpl(std::uint64_t sequenceNumber)
{
    m_queuedEnd = sequenceNumber;
}

void TcpSendWindow::UpdateWindowImpl(std::uint64_t acknowledgement, std::uint64_t windowEnd)
{
    // The two maxima are independent, so a late or reordered segment can't pull either number
    // back. With 100 and 5000 stored, an update of 90 and 6000 leaves 100 and 6000.
    m_windowUpdateAcknowledgement = std::max(m_windowUpdateAcknowledgement, acknowledgement);
    m_windowEnd = std::max(m_windowEnd, windowEnd);
}

void TcpSendWindow::RequestShutdownImpl()
{
    m_shutdownRequested = true;
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
