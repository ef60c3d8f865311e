/*
 * Declares the state of one receive window, kept as plain 64-bit sequence numbers behind the
 * interface's accessors. The buffer size is fixed at construction, and the other values change
 * through the setters.
 */
#pragma once

#include "Net/ReliableDatagram/ITcpReceiveWindow.h"

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// The receive window over a receive buffer of bufferSize bytes; the window threshold
// starts at 1 byte until the segment-size discoverer sets it.
class TcpReceiveWindow : public ITcpReceiveWindow
{
public:
    explicit TcpReceiveWindow(std::uint64_t bufferSize);

private:
    std::uint64_t GetBufferSizeImpl() const override;
    bool IsSynReceivedImpl() const override;
    std::uint64_t GetInitialReceiveSequenceImpl() const override;
    bool IsFinReceivedImpl() const override;
    std::uint64_t GetFinSequenceImpl() const override;
    std::uint64_t GetReadPointImpl() const override;
    std::uint64_t GetNextExpectedImpl() const override;
    std::uint64_t GetAdvertisedRightEdgeImpl() const override;
    std::uint64_t GetBufferEndImpl() const override;
    std::uint64_t GetLastAcknowledgementSentImpl() const override;
    std::uint64_t GetLastAdvertisedRightEdgeImpl() const override;
    void InitializeImpl(std::uint64_t initialReceiveSequence, std::uint64_t rightEdge) override;
    void SetNextExpectedImpl(std::uint64_t sequenceNumber) override;
    void SetReadPointImpl(std::uint64_t sequenceNumber) override;
    void SetFinReceivedImpl(std::uint64_t finSequence) override;
    void SetLastAcknowledgementImpl(std::uint64_t acknowledgement, std::uint64_t rightEdge) override;
    void SetWindowThresholdImpl(std::uint64_t bytes) override;

    const std::uint64_t m_bufferSize;
    // Smallest gain, in bytes, for which the advertised right edge moves.
    std::uint64_t m_windowThreshold;
    // Zero until the peer's SYN has been recorded.
    std::uint64_t m_initialReceiveSequence;
    bool m_finReceived;
    // Meaningful only while m_finReceived is true; one past the FIN's placeholder.
    std::uint64_t m_finSequence;
    // First number not yet read; reads take it no further than m_nextExpected.
    std::uint64_t m_readPoint;
    // End of what has been received without a gap.
    std::uint64_t m_nextExpected;
    // Stays zero through InitializeImpl, until an acknowledgement is recorded.
    std::uint64_t m_lastAcknowledgementSent;
    // Floor for the next advertised edge, so that space once offered is not taken back.
    std::uint64_t m_lastAdvertisedRightEdge;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
