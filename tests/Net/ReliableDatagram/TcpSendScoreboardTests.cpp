/*
 * Checks the record of selectively acknowledged ranges that a sender consults to judge which bytes
 * are lost, how many are in flight and what to send next. Tables of small cases worked out by hand
 * fill a board through one update and then ask it one question; ranges are half-open. A slow model
 * with one flag per byte then answers the loss and in-flight questions on its own, and random
 * rounds require both to agree. The loss verdict feeds the in-flight count and the choice of the
 * next segment, so a change to it shows in several tests.
 */
#include "Net/ReliableDatagram/TcpSendScoreboard.h"

#include "Net/ReliableDatagram/ErsatzTcpTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

using namespace Tavrin::Net::ErsatzTcp;

namespace {

typedef std::vector<SequenceNumberRange> Ranges;
// Empty when there is nothing to send.
typedef boost::optional<SequenceNumberRange> Segment;

// A byte is lost with this many ranges above it, or with (DupThresh - 1) * mss bytes above it: 20
// bytes at the mss of 10 used in the tables.
const std::uint32_t DupThresh = 3;

// Fills the board with one update whose acknowledgement is 0, at or below every range in the
// tables, so nothing is trimmed before the call under test.
std::unique_ptr<TcpSendScoreboard> Holding(const Ranges& ranges)
{
    std::unique_ptr<TcpSendScoreboard> board(new TcpSendScoreboard);
    board->Update(0, ranges);
    return board;
}

} // namespace

TEST(TcpSendScoreboard, UpdateForgetsWhatTheCumulativeAcknowledgementCoversAndMergesBlocks)
{
    const struct
    {
        const char* name;
        Ranges before;
        std::uint64_t cumulativeAck;
        Ranges blocks;
        // What Update returns: true when at least one block brings a byte not yet stored. Trimming
        // or erasing ranges does not count, and a block such as [22, 28) inside a stored [20, 30)
        // gives false.
        bool expectedNew;
        // Sorted and disjoint, with touching ranges joined: a stored [40, 50) and a block [30, 40)
        // give the single range [30, 50).
        Ranges after;
    } cases[] = {
        {"an acknowledgement past the first range", {{20, 30}, {40, 50}}, 35, {}, false, {{40, 50}}},
        {"an acknowledgement inside a range trims it", {{40, 50}}, 45, {}, false, {{45, 50}}},
        {"an acknowledgement at a range's end erases it", {{20, 30}, {40, 50}}, 30, {}, false, {{40, 50}}},
        {"blocks all inside stored ranges", {{20, 30}, {40, 50}}, 10, {{22, 28}, {40, 50}}, false,
         {{20, 30}, {40, 50}}},
        {"a block touching a stored range merges with it", {{40, 50}}, 10, {{30, 40}}, true, {{30, 50}}},
        {"a block bridging two ranges merges all three", {{20, 30}, {40, 50}}, 10, {{25, 45}}, true, {{20, 50}}},
        {"a block covering ranges swallows them", {{20, 30}, {40, 50}}, 10, {{15, 55}}, true, {{15, 55}}},
        {"a disjoint block is added in order", {{20, 30}, {60, 70}}, 10, {{40, 50}}, true,
         {{20, 30}, {40, 50}, {60, 70}}},
        {"one new block among old ones records all", {{20, 30}}, 10, {{20, 30}, {50, 60}}, true,
         {{20, 30}, {50, 60}}},
        {"a block that overhangs a range is new", {{20, 30}}, 10, {{25, 35}}, true, {{20, 35}}},
        {"the acknowledgement and new blocks at once", {{20, 30}}, 30, {{40, 50}}, true, {{40, 50}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<TcpSendScoreboard> board = Holding(c.before);
        EXPECT_EQ(board->Update(c.cumulativeAck, c.blocks), c.expectedNew);
        EXPECT_EQ(board->GetSackedRanges(), c.after);
    }
}

// A byte is lost when it is not selectively acknowledged itself and enough lies above it by either
// measure. Three one-byte ranges suffice by count though they hold only 3 bytes; with two ranges
// the bytes decide, so 10 + 10 reaches 20 and is lost, while 10 + 9 falls one short.
TEST(TcpSendScoreboard, IsLostWithThreeRangesOrTwoSegmentsOfBytesAbove)
{
    const std::uint64_t mss = 10;
    const struct
    {
        const char* name;
        Ranges ranges;
        std::uint64_t sequenceNumber;
        bool lost;
    } cases[] = {
        {"nothing above", {{20, 30}}, 30, false},
        {"nothing recorded", {}, 5, false},
        {"itself acknowledged selectively", {{20, 30}, {40, 50}, {60, 70}}, 25, false},
        {"three small ranges above", {{20, 21}, {40, 41}, {60, 61}}, 10, true},
        {"two small ranges above", {{20, 21}, {40, 41}}, 10, false},
        {"two ranges of exactly 2 mss", {{20, 30}, {40, 50}}, 10, true},
        {"two ranges one byte short of 2 mss", {{20, 30}, {40, 49}}, 10, false},
        {"one range of 2 mss", {{20, 40}}, 10, true},
        {"one range one byte short", {{20, 39}}, 10, false},
        {"only the ranges above count", {{0, 5}, {20, 21}, {40, 41}}, 10, false},
        {"the byte just below a range", {{20, 40}}, 19, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Holding(c.ranges)->IsLost(c.sequenceNumber, mss, DupThresh), c.lost);
    }
}

// Each byte of [highAck, highData) outside the stored ranges adds one if it is not lost, and one
// more if it lies below highRetransmitted. With [110, 130) stored, the hole [100, 110) is lost and
// adds nothing until it is sent again; then it adds 10 and the tail [130, 150) adds 20, giving 30.
TEST(TcpSendScoreboard, PipeCountsBytesNotAcknowledgedSelectivelyAndNotLostPlusThoseSentAgain)
{
    const std::uint64_t mss = 10;
    const struct
    {
        const char* name;
        Ranges ranges;
        std::uint64_t highAck, highData, highRetransmitted;
        std::uint64_t pipe;
    } cases[] = {
        {"nothing recorded: all in flight", {}, 100, 150, 100, 50},
        {"nothing recorded, part sent again", {}, 100, 150, 120, 70},
        {"a hole that is not lost", {{110, 115}}, 100, 150, 100, 10 + 35},
        {"a lost hole drops out", {{110, 130}}, 100, 150, 100, 0 + 20},
        {"a lost hole sent again counts once", {{110, 130}}, 100, 150, 110, 10 + 20},
        {"ranges below the acknowledgement do not count", {{90, 95}}, 100, 150, 100, 50},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Holding(c.ranges)->GetPipe(c.highAck, c.highData, c.highRetransmitted, mss, DupThresh), c.pipe);
    }
}

// The bytes sent again were counted from each hole's start up to highRetransmitted,
// so that retransmissions reaching past a hole counted the selectively acknowledged
// bytes above it, and the later holes' bytes twice.
TEST(TcpSendScoreboard, RegressionRetransmissionsPastAHoleWereCountedTwiceInThePipe)
{
    const std::uint64_t mss = 10;
    // [100,110) lost and sent again (10), [130,135) lost and sent again (5), [160,200)
    // in flight (40).
    EXPECT_EQ(Holding({{110, 130}, {140, 160}})->GetPipe(100, 200, 135, mss, DupThresh), 10u + 5u + 40u);
    // [100,110) and [120,130) neither lost, each in flight and sent again.
    EXPECT_EQ(Holding({{110, 120}})->GetPipe(100, 130, 130, mss, DupThresh), 20u + 20u);
}

// The number opening each case name is the rule that should answer: a lost hole, then new data,
// then a hole not judged lost, then one rescue segment from the tail. Holes are searched from
// highRetransmitted upwards and only below the highest stored range. A segment that starts in a
// hole is not cut at the hole's end: with [104, 130) stored the hole has 4 bytes, yet the answer
// is [100, 110).
TEST(TcpSendScoreboard, NextSegmentTakesItsFourRulesInOrder)
{
    const std::uint64_t mss = 10;
    const struct
    {
        const char* name;
        Ranges ranges;
        // New data is the least of mss, unsent and windowEnd - highData. NextSegment takes
        // highRetransmitted before highData and GetPipe takes them the other way round; both are
        // plain integers, so the compiler accepts a swap.
        std::uint64_t highAck, highRetransmitted, highData, windowEnd, unsent;
        boost::optional<std::uint64_t> rescueBefore;
        Segment expected;
        // Start of the last rescue segment, changed only when rule 4 sends. The rescue takes the
        // last mss bytes below highData but begins no lower than the end of the highest stored
        // range or the acknowledgement: 190 with nothing stored, 195 with [110, 195) stored.
        boost::optional<std::uint64_t> rescueAfter;
    } cases[] = {
        {"1: a lost hole goes before new data", {{130, 150}}, 100, 100, 200, 300, 50, boost::none,
         SequenceNumberRange(100, 110), boost::none},
        {"1: the first lost hole above what was sent again", {{110, 120}, {130, 150}}, 100, 105, 200, 300, 50,
         boost::none, SequenceNumberRange(105, 115), boost::none},
        {"1: a lost hole shorter than mss", {{104, 130}}, 100, 100, 200, 300, 50, boost::none,
         SequenceNumberRange(100, 110), boost::none},
        {"2: new data when no hole is lost", {{110, 111}}, 100, 100, 200, 300, 50, boost::none,
         SequenceNumberRange(200, 210), boost::none},
        {"2: new data limited by the unsent bytes", {}, 100, 100, 200, 300, 4, boost::none,
         SequenceNumberRange(200, 204), boost::none},
        {"2: new data limited by the window", {}, 100, 100, 200, 205, 50, boost::none,
         SequenceNumberRange(200, 205), boost::none},
        {"3: a hole not lost when the window is closed", {{110, 111}}, 100, 100, 200, 200, 50, boost::none,
         SequenceNumberRange(100, 110), boost::none},
        {"3: a hole not lost when nothing is unsent", {{110, 111}}, 100, 100, 200, 300, 0, boost::none,
         SequenceNumberRange(100, 110), boost::none},
        {"3: holes below highRetransmitted are done", {{110, 111}, {120, 121}}, 100, 111, 200, 300, 0, boost::none,
         SequenceNumberRange(111, 121), boost::none},
        {"4: the rescue when no hole is left", {}, 100, 100, 200, 300, 0, boost::none,
         SequenceNumberRange(190, 200), std::uint64_t(190)},
        {"4: no hole counts above the highest range", {{110, 195}}, 100, 110, 200, 300, 0, boost::none,
         SequenceNumberRange(195, 200), std::uint64_t(195)},
        {"4: once per recovery", {}, 100, 100, 200, 300, 0, std::uint64_t(190), boost::none, std::uint64_t(190)},
        {"4: again once the acknowledgement passed the last rescue", {}, 195, 195, 200, 300, 0, std::uint64_t(190),
         SequenceNumberRange(195, 200), std::uint64_t(195)},
        {"4: nothing when all is acknowledged selectively", {{100, 200}}, 100, 100, 200, 300, 0, boost::none,
         boost::none, boost::none},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<TcpSendScoreboard> board = Holding(c.ranges);
        // A copy, because NextSegment writes to it and the table rows are const.
        boost::optional<std::uint64_t> rescue = c.rescueBefore;
        EXPECT_EQ(board->NextSegment(c.highAck, c.highRetransmitted, c.highData, c.windowEnd, c.unsent, mss,
                                    DupThresh, rescue),
                  c.expected);
        EXPECT_EQ(rescue, c.rescueAfter);
    }
}

// A rescue may repeat only once the acknowledgement is strictly above the start of the last one.
// That start is 900 here, so an acknowledgement of 900, which does not yet cover the rescue's
// first byte, gives nothing, while 901 gives [901, 1000).
TEST(TcpSendScoreboard, RescueIsSentOnceThenNothingWhileItIsNotBelowTheAcknowledgement)
{
    // The board is const, so the memory of the rescue lies in the caller's optional, and the same
    // variable has to go into each call.
    const TcpSendScoreboard board;
    boost::optional<std::uint64_t> rescue;
    EXPECT_EQ(board.NextSegment(100, 100, 1000, 2000, 0, 100, DupThresh, rescue),
              Segment(SequenceNumberRange(900, 1000)));
    EXPECT_EQ(rescue, boost::make_optional<std::uint64_t>(900));
    EXPECT_EQ(board.NextSegment(100, 100, 1000, 2000, 0, 100, DupThresh, rescue), Segment());
    EXPECT_EQ(board.NextSegment(900, 900, 1000, 2000, 0, 100, DupThresh, rescue), Segment());
    EXPECT_EQ(board.NextSegment(901, 901, 1000, 2000, 0, 100, DupThresh, rescue),
              Segment(SequenceNumberRange(901, 1000)));
}

// Unlike NextSegment, this takes no loss threshold: it finds the first byte at or above from that
// is not stored and runs for mss bytes, stopping at limit but not at the next stored range. From
// 100 with [105, 120) stored the answer is [100, 110); from 110, inside that range, it is [120,
// 130).
TEST(TcpSendScoreboard, NextUnsackedSegmentIsTheFirstHoleOrTheTailBelowTheLimit)
{
    const std::uint64_t mss = 10;
    const struct
    {
        const char* name;
        Ranges ranges;
        std::uint64_t from, limit;
        Segment expected;
    } cases[] = {
        {"nothing recorded", {}, 100, 150, SequenceNumberRange(100, 110)},
        {"a short tail", {}, 100, 104, SequenceNumberRange(100, 104)},
        {"nothing below the limit", {}, 150, 150, boost::none},
        {"the first hole", {{105, 120}, {130, 140}}, 100, 150, SequenceNumberRange(100, 110)},
        {"the first hole near the limit", {{105, 120}}, 100, 104, SequenceNumberRange(100, 104)},
        {"from inside a range", {{105, 120}, {130, 140}}, 110, 150, SequenceNumberRange(120, 130)},
        {"after the last range", {{100, 120}, {120, 140}}, 100, 150, SequenceNumberRange(140, 150)},
        {"all acknowledged selectively up to the limit", {{100, 150}}, 100, 150, boost::none},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Holding(c.ranges)->NextUnsackedSegment(c.from, c.limit, mss), c.expected);
    }
}

namespace {

// The scoreboard's answers byte by byte: which bytes of [highAck, highData) the peer
// has acknowledged selectively.
struct ByteModel
{
    // Sequence number of sacked[0]; byte s is at index s - base.
    std::uint64_t base;
    std::vector<bool> sacked;

    // Numbers outside the bitmap count as not acknowledged, as IsLost is also asked about two
    // numbers past its end. The comparison with base comes first because the unsigned s - base
    // would wrap below it.
    bool Sacked(std::uint64_t s) const { return s >= base && s - base < sacked.size() && sacked[s - base]; }

    // Walks up from s, counting acknowledged bytes and the runs they form; a byte opens a run when
    // the one below it is not acknowledged. With s + 3, s + 4 and s + 7 acknowledged there are
    // three bytes in two runs.
    bool IsLost(std::uint64_t s, std::uint64_t mss) const
    {
        if (Sacked(s))
            return false;
        std::uint64_t runs = 0;
        std::uint64_t bytes = 0;
        for (std::uint64_t i = s + 1; i < base + sacked.size(); ++i)
        {
            if (!Sacked(i))
                continue;
            ++bytes;
            if (!Sacked(i - 1) || i - 1 == s)
                ++runs;
        }
        return runs >= DupThresh || bytes >= (DupThresh - 1) * mss;
    }

    // lost[s - highAck]: IsLost(s), asked once per byte.
    std::uint64_t Pipe(std::uint64_t highAck, std::uint64_t highData, std::uint64_t highRetransmitted,
                       const std::vector<bool>& lost) const
    {
        std::uint64_t pipe = 0;
        for (std::uint64_t s = highAck; s < highData; ++s)
        {
            if (Sacked(s))
                continue;
            // This test and the next are independent: a lost byte sent again adds one, a byte sent
            // again without being lost adds two.
            if (!lost[s - highAck])
                ++pipe;
            if (s < highRetransmitted)
                ++pipe;
        }
        return pipe;
    }

    // Turns the bitmap into sorted, joined ranges to compare with GetSackedRanges. Ends are
    // exclusive, so a byte equal to the last end extends that range: with base 1000, bits 3 and 4
    // give [1003, 1004) and then [1003, 1005).
    Ranges Runs() const
    {
        Ranges runs;
        for (std::uint64_t i = 0; i < sacked.size(); ++i)
        {
            if (!sacked[i])
                continue;
            if (!runs.empty() && runs.back().end == base + i)
                ++runs.back().end;
            else
                runs.emplace_back(base + i, base + i + 1);
        }
        return runs;
    }
};

} // namespace

TEST(TcpSendScoreboard, RandomSelectiveAcknowledgementsAgreeWithAByteBitmap)
{
    // A fixed seed and plain remainders instead of library distributions repeat the same rounds on
    // every run.
    std::mt19937 random(48013);
    for (int round = 0; round < 400; ++round)
    {
        const std::uint64_t highAck = 1000;
        const std::uint64_t highData = highAck + 1 + random() % 120;
        const std::uint64_t mss = 1 + random() % 15;
        ByteModel model{highAck, std::vector<bool>(highData - highAck)};
        TcpSendScoreboard board;
        const int updates = 1 + random() % 4;
        for (int u = 0; u < updates; ++u)
        {
            Ranges blocks;
            const int count = random() % 4;
            for (int b = 0; b < count; ++b)
            {
                // Starts above highAck, so the byte at highAck is never acknowledged selectively,
                // and may come out equal to highData.
                const std::uint64_t begin = highAck + 1 + random() % (highData - highAck);
                // Such a block would be empty, and the remainder below would divide by zero.
                if (begin >= highData)
                    continue;
                const std::uint64_t end = begin + 1 + random() % (highData - begin);
                blocks.emplace_back(begin, end);
                for (std::uint64_t s = begin; s < end; ++s)
                    model.sacked[s - highAck] = true;
            }
            // The acknowledgement stays the same, so the rounds try the merging of overlapping and
            // unsorted blocks; trimming is left to the table of updates.
            board.Update(highAck, blocks);
        }
        SCOPED_TRACE(testing::Message() << "round " << round << " highData " << highData << " mss " << mss);
        ASSERT_EQ(board.GetSackedRanges(), model.Runs());
        std::vector<bool> lost;
        // Runs two numbers past the data, where nothing lies above and neither side may report a
        // loss. Pipe does not read these two extra entries.
        for (std::uint64_t s = highAck; s < highData + 2; ++s)
        {
            lost.push_back(model.IsLost(s, mss));
            ASSERT_EQ(board.IsLost(s, mss, DupThresh), lost.back()) << "at " << s;
        }
        // Both ends are included: nothing sent again, and everything up to highData.
        for (std::uint64_t highRetransmitted = highAck; highRetransmitted <= highData; ++highRetransmitted)
            ASSERT_EQ(board.GetPipe(highAck, highData, highRetransmitted, mss, DupThresh),
                      model.Pipe(highAck, highData, highRetransmitted, lost))
                << "highRetransmitted " << highRetransmitted;
    }
}
