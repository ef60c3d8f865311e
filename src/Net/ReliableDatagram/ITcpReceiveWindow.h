#pragma once

#include <boost/noncopyable.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// The receive sequence variables of one stream and the window it advertises. Once
// initialised from the peer's SYN: read point <= next expected <= last advertised
// right edge <= read point + buffer size. Before that every number is 0 and the peer's
// initial sequence number is unknown. Passive; used on the stream's actor queue only.
class ITcpReceiveWindow : private boost::noncopyable
{
public:
    virtual ~ITcpReceiveWindow() = default;

    std::uint64_t GetBufferSize() const { return GetBufferSizeImpl(); }
    // Whether the peer's initial sequence number is known.
    bool IsSynReceived() const { return IsSynReceivedImpl(); }
    std::uint64_t GetInitialReceiveSequence() const { return GetInitialReceiveSequenceImpl(); }
    bool IsFinReceived() const { return IsFinReceivedImpl(); }
    // The number just after the FIN's placeholder byte.
    std::uint64_t GetFinSequence() const { return GetFinSequenceImpl(); }
    // The first number the application has not read.
    std::uint64_t GetReadPoint() const { return GetReadPointImpl(); }
    // The first number not yet received in order: the acknowledgement number.
    std::uint64_t GetNextExpected() const { return GetNextExpectedImpl(); }
    // The right edge to advertise now: read point + buffer size, except that the edge
    // never moves back and moves forward only by at least the window threshold (the
    // receiver's side of silly-window avoidance).
    std::uint64_t GetAdvertisedRightEdge() const { return GetAdvertisedRightEdgeImpl(); }
    // Read point + buffer size.
    std::uint64_t GetBufferEnd() const { return GetBufferEndImpl(); }
    std::uint64_t GetLastAcknowledgementSent() const { return GetLastAcknowledgementSentImpl(); }
    std::uint64_t GetLastAdvertisedRightEdge() const { return GetLastAdvertisedRightEdgeImpl(); }

    // From the peer's SYN: its number becomes the initial receive sequence, the read
    // point and next expected; rightEdge the last advertised right edge.
    void Initialize(std::uint64_t initialReceiveSequence, std::uint64_t rightEdge)
    {
        InitializeImpl(initialReceiveSequence, rightEdge);
    }
    void SetNextExpected(std::uint64_t sequenceNumber) { SetNextExpectedImpl(sequenceNumber); }
    void SetReadPoint(std::uint64_t sequenceNumber) { SetReadPointImpl(sequenceNumber); }
    // Records the FIN: finSequence is the number after its placeholder byte.
    void SetFinReceived(std::uint64_t finSequence) { SetFinReceivedImpl(finSequence); }
    // What the packet sender put in the packet it just sent.
    void SetLastAcknowledgement(std::uint64_t acknowledgement, std::uint64_t rightEdge)
    {
        SetLastAcknowledgementImpl(acknowledgement, rightEdge);
    }
    void SetWindowThreshold(std::uint64_t bytes) { SetWindowThresholdImpl(bytes); }

private:
    virtual std::uint64_t GetBufferSizeImpl() const = 0;
    virtual bool IsSynReceivedImpl() const = 0;
    virtual std::uint64_t GetInitialReceiveSequenceImpl() const = 0;
    virtual bool IsFinReceivedImpl() const = 0;
    virtual std::uint64_t GetFinSequenceImpl() const = 0;
    virtual std::uint64_t GetReadPointImpl() const = 0;
    virtual std::uint64_t GetNextExpectedImpl() const = 0;
    virtual std::uint64_t GetAdvertisedRightEdgeImpl() const = 0;
    virtual std::uint64_t GetBufferEndImpl() const = 0;
    virtual std::uint64_t GetLastAcknowledgementSentImpl() const = 0;
    virtual std::uint64_t GetLastAdvertisedRightEdgeImpl() const = 0;
    virtual void InitializeImpl(std::uint64_t initialReceiveSequence, std::uint64_t rightEdge) = 0;
    virtual void SetNextExpectedImpl(std::uint64_t sequenceNumber) = 0;
    virtual void SetReadPointImpl(std::uint64_t sequenceNumber) = 0;
    virtual void SetFinReceivedImpl(std::uint64_t finSequence) = 0;
    virtual void SetLastAcknowledgementImpl(std::uint64_t acknowledgement, std::uint64_t rightEdge) = 0;
    virtual void SetWindowThresholdImpl(std::uint64_t bytes) = 0;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
