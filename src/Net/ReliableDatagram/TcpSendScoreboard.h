#pragma once

#include "Net/ReliableDatagram/ITcpSendScoreboard.h"

#include <cstdint>
#include <map>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// The scoreboard as an ordered map of disjoint ranges, keyed by each range's end and
// holding its begin; ranges that overlap or touch are merged as they are recorded.
// Every question walks only the ranges above the point it asks about.
class TcpSendScoreboard : public ITcpSendScoreboard
{
public:
    TcpSendScoreboard() = default;

private:
    typedef std::map<std::uint64_t, std::uint64_t> RangeMap; // end -> begin

    bool IsLostImpl(std::uint64_t sequenceNumber, std::uint64_t mss, std::uint32_t dupThresh) const override;
    std::uint64_t GetPipeImpl(std::uint64_t highAck, std::uint64_t highData, std::uint64_t highRetransmitted,
                              std::uint64_t mss, std::uint32_t dupThresh) const override;
    boost::optional<SequenceNumberRange> NextSegmentImpl(std::uint64_t highAck, std::uint64_t highRetransmitted,
                                                         std::uint64_t highData, std::uint64_t windowEnd,
                                                         std::uint64_t unsentBytes, std::uint64_t mss,
                                                         std::uint32_t dupThresh,
                                                         boost::optional<std::uint64_t>& rescue) const override;
    boost::optional<SequenceNumberRange> NextUnsackedSegmentImpl(std::uint64_t from, std::uint64_t limit,
                                                                 std::uint64_t mss) const override;
    bool UpdateImpl(std::uint64_t cumulativeAck, const std::vector<SequenceNumberRange>& sackBlocks) override;
    std::vector<SequenceNumberRange> GetSackedRangesImpl() const override;

    // The first hole above from that lies below a recorded range (and, when lostOnly,
    // whose first byte counts as lost), cut to at most mss bytes below limit.
    boost::optional<SequenceNumberRange> FirstHole(std::uint64_t from, std::uint64_t limit, std::uint64_t mss,
                                                   bool lostOnly, std::uint32_t dupThresh) const;

    RangeMap m_ranges;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
