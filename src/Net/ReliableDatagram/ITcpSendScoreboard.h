#pragma once

#include "Net/ReliableDatagram/SequenceNumberRange.h"

#include <boost/noncopyable.hpp>
#include <boost/optional/optional.hpp>

#include <cstdint>
#include <vector>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// What the peer has acknowledged selectively above the cumulative acknowledgement,
// and the loss-recovery questions of the data sender (RFC 6675) asked of it. mss is
// the current maximum segment size, dupThresh the duplicate threshold. Passive; used
// on the stream's actor queue only.
class ITcpSendScoreboard : private boost::noncopyable
{
public:
    virtual ~ITcpSendScoreboard() = default;

    // Whether sequenceNumber, not itself acknowledged selectively, counts as lost:
    // at least dupThresh ranges, or at least (dupThresh - 1) * mss selectively
    // acknowledged bytes, lie above it.
    bool IsLost(std::uint64_t sequenceNumber, std::uint64_t mss, std::uint32_t dupThresh) const
    {
        return IsLostImpl(sequenceNumber, mss, dupThresh);
    }

    // The bytes of [highAck, highData) counted in flight: those not acknowledged
    // selectively and not lost, plus those not acknowledged selectively and below
    // highRetransmitted (sent again).
    std::uint64_t GetPipe(std::uint64_t highAck, std::uint64_t highData, std::uint64_t highRetransmitted,
                          std::uint64_t mss, std::uint32_t dupThresh) const
    {
        return GetPipeImpl(highAck, highData, highRetransmitted, mss, dupThresh);
    }

    // The next segment to send during loss recovery, by these rules in this order:
    // the first lost hole above highRetransmitted; new data, when unsentBytes > 0 and
    // the window ends beyond highData; the first hole above highRetransmitted; once
    // per recovery (rescue holds its start), the last segment below highData.
    boost::optional<SequenceNumberRange> NextSegment(std::uint64_t highAck, std::uint64_t highRetransmitted,
                                                     std::uint64_t highData, std::uint64_t windowEnd,
                                                     std::uint64_t unsentBytes, std::uint64_t mss,
                                                     std::uint32_t dupThresh,
                                                     boost::optional<std::uint64_t>& rescue) const
    {
        return NextSegmentImpl(highAck, highRetransmitted, highData, windowEnd, unsentBytes, mss, dupThresh, rescue);
    }

    // The first bytes at or above from not acknowledged selectively, at most mss of
    // them and none at or past limit.
    boost::optional<SequenceNumberRange> NextUnsackedSegment(std::uint64_t from, std::uint64_t limit,
                                                             std::uint64_t mss) const
    {
        return NextUnsackedSegmentImpl(from, limit, mss);
    }

    // Forgets what cumulativeAck now covers and records the blocks; true when the
    // blocks said something not recorded before.
    bool Update(std::uint64_t cumulativeAck, const std::vector<SequenceNumberRange>& sackBlocks)
    {
        return UpdateImpl(cumulativeAck, sackBlocks);
    }

    // Every recorded range, ascending; no two touch.
    std::vector<SequenceNumberRange> GetSackedRanges() const { return GetSackedRangesImpl(); }

private:
    virtual bool IsLostImpl(std::uint64_t sequenceNumber, std::uint64_t mss, std::uint32_t dupThresh) const = 0;
    virtual std::uint64_t GetPipeImpl(std::uint64_t highAck, std::uint64_t highData, std::uint64_t highRetransmitted,
                                      std::uint64_t mss, std::uint32_t dupThresh) const = 0;
    virtual boost::optional<SequenceNumberRange> NextSegmentImpl(std::uint64_t highAck,
                                                                 std::uint64_t highRetransmitted,
                                                                 std::uint64_t highData, std::uint64_t windowEnd,
                                                                 std::uint64_t unsentBytes, std::uint64_t mss,
                                                                 std::uint32_t dupThresh,
                                                                 boost::optional<std::uint64_t>& rescue) const = 0;
    virtual boost::optional<SequenceNumberRange> NextUnsackedSegmentImpl(std::uint64_t from, std::uint64_t limit,
                                                                         std::uint64_t mss) const = 0;
    virtual bool UpdateImpl(std::uint64_t cumulativeAck, const std::vector<SequenceNumberRange>& sackBlocks) = 0;
    virtual std::vector<SequenceNumberRange> GetSackedRangesImpl() const = 0;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
