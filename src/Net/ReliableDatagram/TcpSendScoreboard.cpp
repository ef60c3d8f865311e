/*
 * Records which sent ranges the peer has reported holding and derives from them what is lost, how
 * much is still in flight and what to send next. The ranges sit in a map keyed by their end, with
 * their begin as the value, so upper_bound of a number finds the first range that ends above it.
 * UpdateImpl keeps them apart by merging those that touch or overlap, and the walks over holes
 * rely on that order.
 */
#include "Net/ReliableDatagram/TcpSendScoreboard.h"

#include <algorithm>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

bool TcpSendScoreboard::IsLostImpl(std::uint64_t sequenceNumber, std::uint64_t mss, std::uint32_t dupThresh) const
{
    // A number inside a recorded range, or above all of them, is not lost.
    RangeMap::const_iterator it = m_ranges.upper_bound(sequenceNumber);
    if (it == m_ranges.end() || it->second <= sequenceNumber)
        return false;
    const std::uint64_t enoughBytes = (static_cast<std::uint64_t>(dupThresh) - 1) * mss;
    std::uint64_t ranges = 1;
    std::uint64_t bytes = 0;
    for (; it != m_ranges.end(); ++it, ++ranges)
    {
        // Lost means enough ranges or enough bytes recorded above the number. With a threshold of
        // 3 and a segment size of 1000, three ranges of 500 bytes suffice, and so does a single
        // one of 2000.
        if (ranges >= dupThresh)
            return true;
        bytes += it->first - it->second;
        if (bytes >= enoughBytes)
            return true;
    }
    return false;
}

std::uint64_t TcpSendScoreboard::GetPipeImpl(std::uint64_t highAck, std::uint64_t highData,
                                             std::uint64_t highRetransmitted, std::uint64_t mss,
                                             std::uint32_t dupThresh) const
{
    // Hole by hole: every byte of one hole has the same ranges above it, so one
    // IsLost answers for all of them. The bytes sent again are counted within each
    // hole alone: retransmissions may reach past a hole, over bytes the peer holds
    // and into the next hole, and each byte counts once.
    std::uint64_t pipe = 0;
    // s is the start of the current hole. With highAck 1000, one range [3000, 5000), highData
    // 6000, highRetransmitted 2000, segment size 1000 and threshold 3, the hole is lost and adds
    // only its 1000 bytes sent again; the tail adds 1000 more, so the pipe is 2000.
    std::uint64_t s = highAck;
    for (RangeMap::const_iterator it = m_ranges.upper_bound(highAck); it != m_ranges.end(); ++it)
    {
        const std::uint64_t begin = it->second;
        if (begin >= highData)
            return pipe;
        if (begin > s)
        {
            if (!IsLostImpl(s, mss, dupThresh))
                pipe += begin - s;
            if (s < highRetransmitted)
                pipe += std::min(begin, highRetransmitted) - s;
        }
        s = it->first;
    }
    // Nothing is recorded above the tail, so it cannot count as lost and is added whole.
    pipe += highData - s;
    if (s < highRetransmitted)
        pipe += std::min(highData, highRetransmitted) - s;
    return pipe;
}

// Looks only at holes below a recorded range, never at the tail. The segment is cut at limit but
// not at the end of the hole: from 1000 with range [1300, 5000) and a segment size of 1000 it is
// [1000, 2000).
boost::optional<SequenceNumberRange> TcpSendScoreboard::FirstHole(std::uint64_t from, std::uint64_t limit,
                                                                  std::uint64_t mss, bool lostOnly,
                                                                  std::uint32_t dupThresh) const
{
    std::uint64_t s = from;
    for (RangeMap::const_iterator it = m_ranges.upper_bound(from); it != m_ranges.end(); ++it)
    {
        if (it->second > s && (!lostOnly || IsLostImpl(s, mss, dupThresh)))
            return SequenceNumberRange(s, std::min(s + mss, limit));
        s = it->first;
    }
    return boost::none;
}

boost::optional<SequenceNumberRange> TcpSendScoreboard::NextSegmentImpl(
    std::uint64_t highAck, std::uint64_t highRetransmitted, std::uint64_t highData, std::uint64_t windowEnd,
    std::uint64_t unsentBytes, std::uint64_t mss, std::uint32_t dupThresh, boost::optional<std::uint64_t>& rescue) const
{
    // 1. A lost hole, sent again.
    if (const boost::optional<SequenceNumberRange> lost = FirstHole(highRetransmitted, highData, mss, true, dupThresh))
        return lost;
    // 2. New data, as far as the peer's window allows.
    if (unsentBytes > 0 && windowEnd > highData)
        return SequenceNumberRange(highData, std::min(highData + std::min(mss, unsentBytes), windowEnd));
    // 3. Any hole below a recorded range, lost or not.
    if (const boost::optional<SequenceNumberRange> hole = FirstHole(highRetransmitted, highData, mss, false, dupThresh))
        return hole;
    // 4. The rescue retransmission: the last segment, once per recovery.
    if (rescue && *rescue >= highAck)
        return boost::none;
    const std::uint64_t top = m_ranges.empty() ? highRetransmitted : m_ranges.rbegin()->first;
    // Takes the last full segment when more than one lies above top, else all that is left. With
    // highData 8000, top 5000 and a segment size of 1000 it starts at 7000; with highData 5600 it
    // starts at 5000.
    const std::uint64_t start = top + mss < highData ? highData - mss : top;
    if (start >= highData)
        return boost::none;
    // Remembered for the caller: no further rescue is given until highAck has passed this number.
    rescue = start;
    return SequenceNumberRange(start, highData);
}

boost::optional<SequenceNumberRange> TcpSendScoreboard::NextUnsackedSegmentImpl(std::uint64_t from,
                                                                                std::uint64_t limit,
                                                                                std::uint64_t mss) const
{
    std::uint64_t s = from;
    for (RangeMap::const_iterator it = m_ranges.upper_bound(from); it != m_ranges.end(); ++it)
    {
        if (it->second > s)
            return SequenceNumberRange(s, std::min(s + mss, limit));
        s = it->first;
    }
    // Unlike FirstHole, the data above the last range counts too. From 1000 with range [1000,
    // 2000), limit 2400 and a segment size of 1000, the result is [2000, 2400).
    if (s < limit)
        return SequenceNumberRange(s, std::min(s + mss, limit));
    return boost::none;
}

bool TcpSendScoreboard::UpdateImpl(std::uint64_t cumulativeAck, const std::vector<SequenceNumberRange>& sackBlocks)
{
    // What the cumulative acknowledgement covers needs no record.
    for (RangeMap::iterator it = m_ranges.begin(); it != m_ranges.end();)
    {
        if (it->first <= cumulativeAck)
        {
            it = m_ranges.erase(it);
            continue;
        }
        // Ranges are in order, so only the first one left can reach below the acknowledgement; its
        // begin is trimmed and the loop ends.
        it->second = std::max(it->second, cumulativeAck);
        break;
    }

    const bool anyNew = std::any_of(sackBlocks.begin(), sackBlocks.end(), [this](const SequenceNumberRange& block) {
        // A block brings nothing new when the first range ending at or after its end also begins
        // no later than the block does.
        const RangeMap::const_iterator covering = m_ranges.lower_bound(block.end);
        return covering == m_ranges.end() || covering->second > block.begin;
    });
    // The trimming above has taken effect even when false is returned.
    if (!anyNew)
        return false;

    for (const SequenceNumberRange& block : sackBlocks)
    {
        std::uint64_t begin = block.begin;
        std::uint64_t end = block.end;
        // Ranges that merely touch the block are merged as well. Block [2000, 3000) between [1000,
        // 2000) and [3000, 4000) absorbs both and leaves [1000, 4000).
        RangeMap::iterator it = m_ranges.lower_bound(block.begin);
        while (it != m_ranges.end() && it->second <= end)
        {
            begin = std::min(begin, it->second);
            end = std::max(end, it->first);
            it = m_ranges.erase(it);
        }
        // A range with the same end would have been absorbed by the loop, so the key is free.
        m_ranges.emplace(end, begin);
    }
    return true;
}

std::vector<SequenceNumberRange> TcpSendScoreboard::GetSackedRangesImpl() const
{
    std::vector<SequenceNumberRange> ranges;
    ranges.reserve(m_ranges.size());
    for (const RangeMap::value_type& range : m_ranges)
        ranges.emplace_back(range.second, range.first);
    return ranges;
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
