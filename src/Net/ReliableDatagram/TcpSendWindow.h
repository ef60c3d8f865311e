#pragma once

#include "Net/ReliableDatagram/ITcpSendWindow.h"

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// The send sequence variables: every number starts at the initial sequence number,
// the window end at what the stream allows before the peer's first window arrives.
class TcpSendWindow : public ITcpSendWindow
{
public:
    TcpSendWindow(std::uint64_t initialSequenceNumber, std::uint64_t windowEnd);

private:
    std::uint64_t GetInitialSequenceNumberImpl() const override;
    bool IsShutdownRequestedImpl() const override;
    std::uint64_t GetFinSequenceNumberImpl() const override;
    std::uint64_t GetOldestUnacknowledgedImpl() const override;
    std::uint64_t GetNextToSendImpl() const override;
    std::uint64_t GetHighestSentImpl() const override;
    std::uint64_t GetQueuedEndImpl() const override;
    std::uint64_t GetWindowUpdateAcknowledgementImpl() const override;
    std::uint64_t GetWindowEndImpl() const override;
    void SetOldestUnacknowledgedImpl(std::uint64_t sequenceNumber) override;
    void SetNextToSendImpl(std::uint64_t sequenceNumber) override;
    void SetHighestSentImpl(std::uint64_t sequenceNumber) override;
    void SetQueuedEndImpl(std::uint64_t sequenceNumber) override;
    void UpdateWindowImpl(std::uint64_t acknowledgement, std::uint64_t windowEnd) override;
    void RequestShutdownImpl() override;

    const std::uint64_t m_initialSequenceNumber;
    std::uint64_t m_oldestUnacknowledged;
    std::uint64_t m_nextToSend;
    std::uint64_t m_highestSent;
    std::uint64_t m_queuedEnd;
    std::uint64_t m_windowUpdateAcknowledgement;
    std::uint64_t m_windowEnd;
    bool m_shutdownRequested;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
