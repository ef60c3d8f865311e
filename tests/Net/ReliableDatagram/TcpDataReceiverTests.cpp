/*
 * Feeds payloads to the data receiver by sequence number and checks what becomes of them in the
 * real receive window and buffer, in the blocks given to the fake packet sender and in the
 * in-order ranges reported through the mediator. The first tests pin single rules with a few
 * segments. The last one runs a long random mix of segments and reads against a model that tracks
 * single bytes. Ranges are half-open throughout, so the end of one is the number that follows it.
 */
#include "Net/ReliableDatagram/TcpDataReceiver.h"

#include "Net/ReliableDatagram/ErsatzTcpTestSupport.h"
#include "Net/ReliableDatagram/FakeTcpPacketSender.h"
#include "Net/ReliableDatagram/TcpEventMediator.h"
#include "Net/ReliableDatagram/TcpReceiveBuffer.h"
#include "Net/ReliableDatagram/TcpReceiveWindow.h"

#include <boost/bind/bind.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace Tavrin::Net::ErsatzTcp;
using Tavrin::Testing::FakeTcpPacketSender;

namespace {

typedef std::vector<SequenceNumberRange> Ranges;

// The receive side of a stream whose peer's SYN was number 100 and whose window
// reaches to 1100; the byte of number n is ByteOf(n).
class TcpDataReceiverTest : public testing::Test
{
protected:
    // The members are built in the order of their declaration, so window must stay above buffer
    // and both above receiver, which are constructed from them.
    explicit TcpDataReceiverTest(std::uint64_t bufferSize = 65536) : window(bufferSize), buffer(window)
    {
        mediator.SubscribeDataReceived([this](const SequenceNumberRange& range) { inOrder.push_back(range); });
    }

    void SetUp() override { window.Initialize(100, 1100); }

    // The multiplier is odd, so the product alone repeats after 256 numbers; the shifted term
    // breaks that period. ByteOf(100) is 0x2C ^ 0x0C = 0x20, while ByteOf(356) is 0x2C ^ 0x2C = 0.
    // Bytes 256 apart thus differ, which shows up a mix-up in the model test's buffer of 256
    // bytes.
    static char ByteOf(std::uint64_t n) { return static_cast<char>(((n * 131) ^ (n >> 3)) & 0xFF); }

    void Feed(std::uint64_t begin, std::uint64_t end, bool fin = false, char fill = 0)
    {
        // Two bytes stand before the payload as a header would, matching the offset 2 passed
        // below; a receiver that ignored the offset would store dashes.
        std::string bytes = "--";
        for (std::uint64_t n = begin; n < end; ++n)
            bytes.push_back(fill != 0 ? fill : ByteOf(n));
        receiver.OnData(begin, Tavrin::Utility::ConstBufferDescriptor(bytes.data(), bytes.size()), 2, end - begin,
                        fin);
    }

    std::string ReadAll()
    {
        // Takes whatever is in order at the moment, possibly nothing: out[0] of an empty string is
        // its terminator, so the address is valid then too. The model test relies on this read
        // moving the read point on.
        const SequenceNumberRange readable = buffer.GetReadableRange();
        std::string out(readable.GetLength(), '\0');
        buffer.Read(readable, Tavrin::Utility::MutableBufferDescriptor(&out[0], out.size()), 0);
        return out;
    }

    static std::string BytesOf(std::uint64_t begin, std::uint64_t end)
    {
        std::string out;
        for (std::uint64_t n = begin; n < end; ++n)
            out.push_back(ByteOf(n));
        return out;
    }

    TcpEventMediator mediator;
    TcpReceiveWindow window;
    TcpReceiveBuffer buffer;
    FakeTcpPacketSender sender;
    TcpDataReceiver receiver{mediator, window, buffer, sender};
    Ranges inOrder;
};

} // namespace

TEST_F(TcpDataReceiverTest, PayloadBelowNextExpectedChangesNothing)
{
    Feed(100, 200);
    ASSERT_EQ(window.GetNextExpected(), 200u);
    inOrder.clear();
    sender.selectiveAcknowledgements = {SequenceNumberRange(1, 2)}; // untouched unless set again
    // Both payloads end at or below 200, the next expected number. The fill 'X' would show in the
    // bytes read back if either were stored over the old ones, and the FIN has to be dropped with
    // its payload.
    Feed(150, 200, true, 'X');
    Feed(100, 101, false, 'X');
    EXPECT_EQ(window.GetNextExpected(), 200u);
    EXPECT_TRUE(inOrder.empty());
    // This covers the first payload too: one taken in order asks for no immediate acknowledgement.
    EXPECT_EQ(sender.acknowledgementRequests, 0);
    EXPECT_EQ(sender.selectiveAcknowledgements, Ranges{SequenceNumberRange(1, 2)});
    EXPECT_FALSE(window.IsFinReceived());
    EXPECT_EQ(ReadAll(), BytesOf(100, 200));
}

TEST_F(TcpDataReceiverTest, PayloadAtOrPastTheAdvertisedEdgeIsIgnored)
{
    // The edge is exclusive: 1100 is the first number outside, so this payload and the one beyond
    // it leave no block and no FIN.
    Feed(1100, 1101);
    Feed(1200, 1300, true);
    EXPECT_EQ(sender.acknowledgementRequests, 0);
    EXPECT_FALSE(window.IsFinReceived());
    EXPECT_TRUE(sender.selectiveAcknowledgements.empty());
    // The last number inside the window is kept.
    Feed(1099, 1100);
    EXPECT_EQ(sender.selectiveAcknowledgements, Ranges{SequenceNumberRange(1099, 1100)});
}

TEST_F(TcpDataReceiverTest, OutOfOrderRangesBecomeBlocksUntilTheHoleIsFilled)
{
    Feed(200, 300);
    EXPECT_EQ(sender.selectiveAcknowledgements, Ranges{SequenceNumberRange(200, 300)});
    Feed(400, 500);
    EXPECT_EQ(sender.selectiveAcknowledgements, (Ranges{{400, 500}, {200, 300}}));
    EXPECT_EQ(sender.acknowledgementRequests, 2); // each out-of-order payload is acknowledged at once
    EXPECT_EQ(window.GetNextExpected(), 100u);
    EXPECT_TRUE(inOrder.empty());

    // The payload meets the held [200,300), so next expected jumps from 100 to 300 and the two are
    // reported as one range. Just [400,500) is left as a block.
    Feed(100, 200);
    EXPECT_EQ(window.GetNextExpected(), 300u);
    EXPECT_EQ(sender.selectiveAcknowledgements, Ranges{SequenceNumberRange(400, 500)});
    EXPECT_EQ(inOrder, Ranges{SequenceNumberRange(100, 300)});
    EXPECT_EQ(sender.acknowledgementRequests, 2);
    EXPECT_EQ(ReadAll(), BytesOf(100, 300));
}

TEST_F(TcpDataReceiverTest, FourthRangePushesTheOldestBlockOut)
{
    Feed(200, 210);
    Feed(300, 310);
    Feed(400, 410);
    Feed(500, 510);
    // Newest first and three at most, so [200,210) leaves the list although its bytes stay in the
    // buffer.
    EXPECT_EQ(sender.selectiveAcknowledgements, (Ranges{{500, 510}, {400, 410}, {300, 310}}));
    // The range is still held: filling the hole below it takes it in order.
    Feed(100, 200);
    EXPECT_EQ(window.GetNextExpected(), 210u);
    EXPECT_EQ(inOrder, Ranges{SequenceNumberRange(100, 210)});
    EXPECT_EQ(sender.selectiveAcknowledgements, (Ranges{{500, 510}, {400, 410}, {300, 310}}));
}

TEST_F(TcpDataReceiverTest, PayloadBridgingTwoRangesMergesAllThreeIntoOneBlock)
{
    Feed(200, 300);
    Feed(400, 500);
    Feed(600, 700);
    // Overlaps [200,300) by ten bytes and [400,500) by ten. The merged block counts as the latest
    // change and so moves ahead of [600,700), which had been first.
    Feed(290, 410);
    EXPECT_EQ(sender.selectiveAcknowledgements, (Ranges{{200, 500}, {600, 700}}));
    Feed(100, 200, false);
    EXPECT_EQ(window.GetNextExpected(), 500u);
    EXPECT_EQ(sender.selectiveAcknowledgements, (Ranges{{600, 700}}));
    EXPECT_EQ(ReadAll(), BytesOf(100, 500));
}

TEST_F(TcpDataReceiverTest, FinIsRecordedOnceAtTheEndOfItsPayload)
{
    // The FIN takes the number after the payload, 301 here. It is recorded although the hole from
    // 100 is still open, and the later FIN at 401 does not replace it.
    Feed(300, 301, true);
    EXPECT_TRUE(window.IsFinReceived());
    EXPECT_EQ(window.GetFinSequence(), 301u);
    Feed(400, 401, true);
    EXPECT_EQ(window.GetFinSequence(), 301u);
}

namespace {

// A stream's segments in random order, with duplicates, overlaps and reads, against
// a byte-by-byte model; each segment cut to next expected as segment processing cuts
// it (or wholly below it), and inside the advertised window.
class TcpDataReceiverModelTest : public TcpDataReceiverTest
{
protected:
    // A buffer of 256 bytes for a stream of 4000 keeps the window edge close, so the segments keep
    // running into it and the buffer is used many times over.
    TcpDataReceiverModelTest() : TcpDataReceiverTest(256) {}
    void SetUp() override { window.Initialize(Begin, Begin + 256); }

    static constexpr std::uint64_t Begin = 100;
    static constexpr std::uint64_t End = Begin + 4000;
};

} // namespace

TEST_F(TcpDataReceiverModelTest, RandomSegmentsAgreeWithAByteModel)
{
    // The fixed seed, with plain modulo instead of a library distribution, gives the same steps on
    // every platform, so a failing step number can be reached again.
    std::mt19937 random(1113);
    std::vector<bool> received(End - Begin);
    // Each out-of-order run of the model, by its begin: its end and the step that last
    // changed it.
    std::map<std::uint64_t, std::pair<std::uint64_t, int>> runs;
    std::uint64_t inOrderPoint = Begin;
    std::string readBack;
    std::uint64_t nextReported = Begin;

    for (int step = 0; window.GetReadPoint() < End; ++step)
    {
        // Ends the test with a failure should the stream stop making progress.
        ASSERT_LT(step, 200000);
        if (random() % 6 == 0)
        {
            // Reading makes room, and recording the edge below is what lets later segments reach
            // further, since they are drawn up to the last advertised edge.
            readBack += ReadAll();
            // What the packet sender would do with its next packet.
            window.SetLastAcknowledgement(window.GetNextExpected(), window.GetAdvertisedRightEdge());
            continue;
        }
        const std::uint64_t edge = std::min(window.GetLastAdvertisedRightEdge(), End);
        // Starting up to 40 numbers below next expected mixes in old data. With next expected 300
        // and the edge at 356, begin falls in [260,356).
        const std::uint64_t low = window.GetNextExpected() > Begin + 40 ? window.GetNextExpected() - 40 : Begin;
        // Keeps the modulo below from dividing by zero and the unsigned difference from wrapping.
        if (edge <= low)
            continue;
        std::uint64_t begin = low + random() % (edge - low);
        const std::uint64_t end = std::min(edge, begin + 1 + random() % 60);
        // With next expected 300, [280,320) is fed as [300,320), while [270,290) stays as it is
        // and must be ignored.
        if (end > window.GetNextExpected())
            begin = std::max(begin, window.GetNextExpected());
        Feed(begin, end, end == End);

        // The model does not change. A range wrongly reported here stays in inOrder and fails the
        // check of a later step.
        if (end <= inOrderPoint)
            continue;
        for (std::uint64_t n = begin; n < end; ++n)
            received[n - Begin] = true;
        // Grows the segment both ways over bytes already received, giving the whole run it now
        // belongs to. Bytes below the in-order point are taken, so the search stops there.
        std::uint64_t runBegin = begin;
        while (runBegin > inOrderPoint && received[runBegin - 1 - Begin])
            --runBegin;
        std::uint64_t runEnd = end;
        while (runEnd < End && received[runEnd - Begin])
            ++runEnd;
        // A run touched by the segment lies wholly inside the grown one, so dropping the contained
        // runs leaves no overlap.
        for (auto it = runs.begin(); it != runs.end();)
            it = it->first >= runBegin && it->second.first <= runEnd ? runs.erase(it) : std::next(it);
        // If the in-order point is 300 and [320,340) is held, the segment [300,320) yields the run
        // [300,340), and the point moves to 340.
        const bool outOfOrder = runBegin != inOrderPoint;
        if (outOfOrder)
            runs[runBegin] = std::make_pair(runEnd, step);
        else
            inOrderPoint = runEnd;

        SCOPED_TRACE(testing::Message() << "step " << step << " segment [" << begin << "," << end << ")");
        ASSERT_EQ(window.GetNextExpected(), inOrderPoint);
        // The blocks: at most three of the model's runs, the most recently changed
        // first, and always the first ones in that order.
        std::vector<std::pair<int, SequenceNumberRange>> byChange;
        for (const auto& run : runs)
            byChange.emplace_back(run.second.second, SequenceNumberRange(run.first, run.second.first));
        // A step changes one run at most, so no two runs share a step and the order has no ties.
        std::sort(byChange.begin(), byChange.end(),
                  [](const auto& a, const auto& b) { return a.first > b.first; });
        const Ranges& blocks = sender.selectiveAcknowledgements;
        ASSERT_LE(blocks.size(), 3u);
        // The list may be shorter than the model's runs even below three: a block pushed out need
        // not come back when a merge frees its place.
        ASSERT_LE(blocks.size(), byChange.size());
        for (std::size_t i = 0; i < blocks.size(); ++i)
            ASSERT_EQ(blocks[i], byChange[i].second) << "block " << i;
        if (outOfOrder)
        {
            ASSERT_FALSE(blocks.empty());
            ASSERT_EQ(blocks.front(), SequenceNumberRange(runBegin, runEnd));
        }
        // Each in-order byte reported once, in order.
        for (const SequenceNumberRange& range : inOrder)
        {
            ASSERT_EQ(range.begin, nextReported);
            ASSERT_LT(range.begin, range.end);
            nextReported = range.end;
        }
        inOrder.clear();
        // With the ranges chained without gaps above, this proves that nothing taken in order is
        // still unreported.
        ASSERT_EQ(nextReported, inOrderPoint);
    }
    EXPECT_EQ(readBack, BytesOf(Begin, End));
    EXPECT_TRUE(window.IsFinReceived());
    EXPECT_EQ(window.GetFinSequence(), End);
    EXPECT_TRUE(runs.empty());
}
