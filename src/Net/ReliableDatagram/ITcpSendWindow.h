#pragma once

#include <boost/noncopyable.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// The send sequence variables of one stream. Byte n of the stream has the number
// ISN + 1 + n: the initial sequence number is the SYN's placeholder byte, and after a
// shutdown request the last queued number is the FIN's. Always
// oldest unacknowledged <= next to send <= highest sent and next to send <= queued
// end; highest sent runs ahead of next to send only while a zero-window probe's byte
// is out. Passive: no timers, no events; used on the stream's actor queue only.
class ITcpSendWindow : private boost::noncopyable
{
public:
    virtual ~ITcpSendWindow() = default;

    std::uint64_t GetInitialSequenceNumber() const { return GetInitialSequenceNumberImpl(); }
    bool IsShutdownRequested() const { return IsShutdownRequestedImpl(); }
    // The queued end: the FIN's placeholder is the last queued byte once shutdown was
    // requested, and the segment that ends here carries the FIN flag.
    std::uint64_t GetFinSequenceNumber() const { return GetFinSequenceNumberImpl(); }
    // The first number not yet acknowledged cumulatively.
    std::uint64_t GetOldestUnacknowledged() const { return GetOldestUnacknowledgedImpl(); }
    // The first number not yet sent as a regular segment; retransmissions leave it.
    std::uint64_t GetNextToSend() const { return GetNextToSendImpl(); }
    // The highest end of any range sent.
    std::uint64_t GetHighestSent() const { return GetHighestSentImpl(); }
    // The number after the last queued byte.
    std::uint64_t GetQueuedEnd() const { return GetQueuedEndImpl(); }
    // The highest acknowledgement with which the window was updated.
    std::uint64_t GetWindowUpdateAcknowledgement() const { return GetWindowUpdateAcknowledgementImpl(); }
    // The right edge of the peer's receive window.
    std::uint64_t GetWindowEnd() const { return GetWindowEndImpl(); }

    void SetOldestUnacknowledged(std::uint64_t sequenceNumber) { SetOldestUnacknowledgedImpl(sequenceNumber); }
    // Also raises highest sent to sequenceNumber when that is larger.
    void SetNextToSend(std::uint64_t sequenceNumber) { SetNextToSendImpl(sequenceNumber); }
    void SetHighestSent(std::uint64_t sequenceNumber) { SetHighestSentImpl(sequenceNumber); }
    void SetQueuedEnd(std::uint64_t sequenceNumber) { SetQueuedEndImpl(sequenceNumber); }
    // Raises the window update acknowledgement to acknowledgement and the window end
    // to windowEnd, each only when the argument is larger: neither ever decreases.
    void UpdateWindow(std::uint64_t acknowledgement, std::uint64_t windowEnd)
    {
        UpdateWindowImpl(acknowledgement, windowEnd);
    }
    void RequestShutdown() { RequestShutdownImpl(); }

private:
    virtual std::uint64_t GetInitialSequenceNumberImpl() const = 0;
    virtual bool IsShutdownRequestedImpl() const = 0;
    virtual std::uint64_t GetFinSequenceNumberImpl() const = 0;
    virtual std::uint64_t GetOldestUnacknowledgedImpl() const = 0;
    virtual std::uint64_t GetNextToSendImpl() const = 0;
    virtual std::uint64_t GetHighestSentImpl() const = 0;
    virtual std::uint64_t GetQueuedEndImpl() const = 0;
    virtual std::uint64_t GetWindowUpdateAcknowledgementImpl() const = 0;
    virtual std::uint64_t GetWindowEndImpl() const = 0;
    virtual void SetOldestUnacknowledgedImpl(std::uint64_t sequenceNumber) = 0;
    virtual void SetNextToSendImpl(std::uint64_t sequenceNumber) = 0;
    virtual void SetHighestSentImpl(std::uint64_t sequenceNumber) = 0;
    virtual void SetQueuedEndImpl(std::uint64_t sequenceNumber) = 0;
    virtual void UpdateWindowImpl(std::uint64_t acknowledgement, std::uint64_t windowEnd) = 0;
    virtual void RequestShutdownImpl() = 0;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
