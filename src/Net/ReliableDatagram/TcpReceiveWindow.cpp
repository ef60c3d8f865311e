/*
 * Holds the sequence numbers that describe the receiving side and derives the buffer's end and the
 * right edge to advertise from them. InitializeImpl sets the starting point once the peer's SYN is
 * known; after that the receive buffer moves the next expected number and the read point. The
 * setters store what they are given, so their callers keep the numbers in order.
 */
#include "Net/ReliableDatagram/TcpReceiveWindow.h"

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

TcpReceiveWindow::TcpReceiveWindow(std::uint64_t bufferSize)
    : m_bufferSize(bufferSize)
    , m_windowThreshold(1)
    , m_initialReceiveSequence(0)
    , m_finReceived(false)
    , m_finSequence(0)
    , m_readPoint(0)
    , m_nextExpected(0)
    , m_lastAcknowledgementSent(0)
    , m_lastAdvertisedRightEdge(0)
{
}

std::uint64_t TcpReceiveWindow::GetBufferSizeImpl() const { return m_bufferSize; }
// Zero stands for no SYN yet, so InitializeImpl must be given a nonzero sequence.
bool TcpReceiveWindow::IsSynReceivedImpl() const { return m_initialReceiveSequence != 0; }
std::uint64_t TcpReceiveWindow::GetInitialReceiveSequenceImpl() const { return m_initialReceiveSequence; }
bool TcpReceiveWindow::IsFinReceivedImpl() const { return m_finReceived; }
std::uint64_t TcpReceiveWindow::GetFinSequenceImpl() const { return m_finSequence; }
std::uint64_t TcpReceiveWindow::GetReadPointImpl() const { return m_readPoint; }
std::uint64_t TcpReceiveWindow::GetNextExpectedImpl() const { return m_nextExpected; }

std::uint64_t TcpReceiveWindow::GetAdvertisedRightEdgeImpl() const
{
    // The edge moves only when it gains at least the threshold, and it never moves back. With a
    // buffer of 1000, a threshold of 100 and a last edge of 1000, read point 50 keeps 1000, while
    // read point 100 gives 1100.
    const std::uint64_t candidate = m_readPoint + m_bufferSize;
    if (candidate < m_lastAdvertisedRightEdge + m_windowThreshold)
        return m_lastAdvertisedRightEdge;
    return candidate;
}

std::uint64_t TcpReceiveWindow::GetBufferEndImpl() const { return m_readPoint + m_bufferSize; }
std::uint64_t TcpReceiveWindow::GetLastAcknowledgementSentImpl() const { return m_lastAcknowledgementSent; }
std::uint64_t TcpReceiveWindow::GetLastAdvertisedRightEdgeImpl() const { return m_lastAdvertisedRightEdge; }

void TcpReceiveWindow::InitializeImpl(std::uint64_t initialReceiveSequence, std::uint64_t rightEdge)
{
    m_initialReceiveSequence = initialReceiveSequence;
    m_readPoint = initialReceiveSequence;
    // Next expected starts at the SYN's own number, so the SYN is committed and read like a byte
    // of data.
    m_nextExpected = initialReceiveSequence;
    m_lastAdvertisedRightEdge = rightEdge;
}

void TcpReceiveWindow::SetNextExpectedImpl(std::uint64_t sequenceNumber) { m_nextExpected = sequenceNumber; }
void TcpReceiveWindow::SetReadPointImpl(std::uint64_t sequenceNumber) { m_readPoint = sequenceNumber; }

void TcpReceiveWindow::SetFinReceivedImpl(std::uint64_t finSequence)
{
    m_finSequence = finSequence;
    m_finReceived = true;
}

void TcpReceiveWindow::SetLastAcknowledgementImpl(std::uint64_t acknowledgement, std::uint64_t rightEdge)
{
    // Both values are stored together because the read handler compares both to decide whether a
    // read calls for a window update.
    m_lastAcknowledgementSent = acknowledgement;
    m_lastAdvertisedRightEdge = rightEdge;
}

void TcpReceiveWindow::SetWindowThresholdImpl(std::uint64_t bytes) { m_windowThreshold = bytes; }

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
