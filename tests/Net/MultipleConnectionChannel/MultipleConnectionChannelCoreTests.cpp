// The protocol's rules on the core alone: segments in, segments and completions out,
// on a simulated clock that moves from deadline to deadline.
#include "Net/MultipleConnectionChannel/MultipleConnectionChannelCore.h"

#include "Net/MultipleConnectionChannel/CoreHarness.h"

#include <boost/asio/error.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using boost::chrono::milliseconds;
using boost::chrono::nanoseconds;
using boost::chrono::seconds;

namespace Tavrin {
namespace Testing {
namespace {

const boost::system::error_code kProtocolError(boost::system::errc::protocol_error,
                                               boost::system::generic_category());
const boost::system::error_code kReset = boost::asio::error::connection_reset;

// A header from the peer of a CoreSide with the default settings (its stream starts
// at 5000, ours at 1000).
Header PeerHeader(std::uint64_t sequence, std::uint32_t length, std::uint64_t acknowledgement = 1000,
                  std::uint8_t connections = 0x03, std::uint32_t timestamp = 1, std::uint8_t flags = 0)
{
    Header header;
    header.sequence = sequence;
    header.acknowledgement = acknowledgement;
    header.length = length;
    header.timestamp = timestamp;
    header.flags = flags;
    header.connections = connections;
    return header;
}

// One side with connections 0 and 1 that has sent 100 bytes on connection 0 and
// received 100 bytes of the peer's on it, with a read outstanding.
class CoreSideWithTraffic : public ::testing::Test
{
protected:
    CoreSideWithTraffic()
    {
        side.keepReading = true;
        side.Add(0);
        side.Add(1);
        side.Write(Pattern(100));
        side.CompleteWrites();
        side.Feed(0, PeerHeader(5000, 100), Pattern(100, 9));
        side.TakeSegments();
    }

    CoreSide side;
};

// ---------------------------------------------------------------------------------
// What a peer may not send.

struct Refusal
{
    const char* name;
    int number;
    // Segments fed in order; the last one is refused.
    std::vector<std::pair<Header, std::uint32_t>> segments;
};

class CoreRefusals : public CoreSideWithTraffic, public ::testing::WithParamInterface<Refusal>
{
};

TEST_P(CoreRefusals, FailTheirConnectionWithEprotoAndKeepTheOther)
{
    const Refusal& refusal = GetParam();
    for (std::size_t i = 0; i < refusal.segments.size(); ++i)
    {
        const std::pair<Header, std::uint32_t>& segment = refusal.segments[i];
        ASSERT_TRUE(side.dropped.empty()) << "segment " << i << " was refused already";
        side.Feed(refusal.number, segment.first, Pattern(segment.second));
    }
    ASSERT_EQ(side.dropped, std::vector<int>{refusal.number});
    EXPECT_EQ(side.dropErrors[0], kProtocolError);
    EXPECT_EQ(side.lost, std::vector<int>{refusal.number});
    EXPECT_EQ(side.core.GetOwnConnectionMask(), 0x03 & ~(1 << refusal.number));
    // The stream goes on over the other connection.
    EXPECT_EQ(side.reads.size(), 1u);
    EXPECT_EQ(side.received, Pattern(100, 9));
}

const std::uint64_t kWindowEnd = 5000 + 8 * kS;

INSTANTIATE_TEST_SUITE_P(
    Segments, CoreRefusals,
    ::testing::Values(
        Refusal{"FlagsBit1", 0, {{PeerHeader(5100, 0, 1000, 0x03, 2, 0x02), 0}}},
        Refusal{"OwnBitMissingFromTheMask", 1, {{PeerHeader(5100, 0, 1000, 0x01, 2), 0}}},
        Refusal{"AcknowledgesBytesNeverSent", 0, {{PeerHeader(5100, 0, 1101, 0x03, 2), 0}}},
        Refusal{"PastThePeersWindow", 1, {{PeerHeader(kWindowEnd - 9, 10, 1000, 0x03, 2), 0}}},
        Refusal{"FinBelowWhatArrived", 0, {{PeerHeader(5000, 50, 1000, 0x03, 2, 0x01), 50}}},
        Refusal{"FinMoved", 0, {{PeerHeader(5200, 10, 1000, 0x03, 2, 0x01), 10},
                                {PeerHeader(5200, 20, 1000, 0x03, 3, 0x01), 20}}},
        Refusal{"FinWithoutItsByte", 0, {{PeerHeader(5100, 0, 1000, 0x03, 2, 0x01), 0}}},
        Refusal{"DataPastTheFin", 1, {{PeerHeader(5200, 10, 1000, 0x03, 2, 0x01), 10},
                                      {PeerHeader(5205, 10, 1000, 0x03, 3), 10}}},
        Refusal{"SequenceWrapsPast2To64", 0,
                {{PeerHeader(std::numeric_limits<std::uint64_t>::max() - 4, 10, 1000, 0x03, 2), 0}}}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(CoreSideWithTraffic, RegressionSegmentLongerThanThePeersSegmentSizeFailsItsConnection)
{
    side.Feed(1, PeerHeader(5100, kS + 1, 1000, 0x03, 2), Pattern(kS + 1));
    ASSERT_EQ(side.dropped, std::vector<int>{1});
    EXPECT_EQ(side.dropErrors[0], kProtocolError);
    EXPECT_EQ(side.received, Pattern(100, 9)) << "none of its payload is taken";
}

TEST_F(CoreSideWithTraffic, TakesSegmentsRightAtEachLimit)
{
    // Ending at the window's edge, acknowledging all that was sent, one full segment.
    side.Feed(1, PeerHeader(kWindowEnd - 10, 10, 1000, 0x03, 2), Pattern(10));
    side.Feed(0, PeerHeader(5100, 0, 1100, 0x03, 3));
    side.Feed(1, PeerHeader(5100, kS, 1100, 0x03, 4), Pattern(kS, 100));
    EXPECT_TRUE(side.dropped.empty());
    EXPECT_EQ(side.core.GetUnacknowledgedBytes(), 0u);
    EXPECT_EQ(side.received, Pattern(100, 9) + Pattern(kS, 100));
}

// ---------------------------------------------------------------------------------
// Duplicates, overlaps and gaps: what reaches the user.

struct Delivery
{
    const char* name;
    // {connection, offset into the peer's stream, length}, fed in order.
    std::vector<std::vector<int>> segments;
    std::size_t delivered;
};

class CoreDeliveries : public ::testing::TestWithParam<Delivery>
{
};

TEST_P(CoreDeliveries, EachByteReachesTheUserOnceAndInOrder)
{
    CoreSide side;
    side.keepReading = true;
    side.Add(0);
    side.Add(1);
    const std::string stream = Pattern(400, 3);
    std::uint32_t timestamp = 1;
    for (const std::vector<int>& segment : GetParam().segments)
        side.Feed(segment[0], PeerHeader(5000 + segment[1], static_cast<std::uint32_t>(segment[2]), 1000, 0x03,
                                         timestamp++),
                  stream.substr(segment[1], segment[2]));
    EXPECT_TRUE(side.dropped.empty());
    EXPECT_EQ(side.received, stream.substr(0, GetParam().delivered));
}

INSTANTIATE_TEST_SUITE_P(
    Segments, CoreDeliveries,
    ::testing::Values(Delivery{"DuplicateOverTheOtherConnection", {{0, 0, 100}, {1, 0, 100}}, 100},
                      Delivery{"OverlapDeliversOnlyTheNewBytes", {{0, 0, 100}, {1, 50, 100}}, 150},
                      Delivery{"WhollyBelowChangesNothing", {{0, 0, 200}, {1, 20, 50}}, 200},
                      Delivery{"GapIsDroppedAndComesAgainInOrder", {{0, 100, 50}, {1, 0, 100}, {0, 100, 100}}, 200},
                      Delivery{"EmptySegmentsCarryNothing", {{0, 0, 0}, {1, 0, 10}, {0, 10, 0}}, 10}),
    [](const ::testing::TestParamInfo<Delivery>& info) { return std::string(info.param.name); });

// The peer's stream on connection 0 cut at every size from 1 byte up: the same bytes
// reach the user, then the end of stream. Small segments keep the stream short.
TEST(MultipleConnectionChannelCore, ReceivedBytesInEveryChunkSizeGiveTheSameDeliveries)
{
    Core::Settings settings = DefaultSettings();
    settings.segmentSize = 64;
    settings.sendBufferSize = 8 * 64;
    settings.readBufferSize = 4 * 64;
    settings.peerSegmentSize = 64;
    const std::string data = Pattern(300, 5);
    std::string stream;
    std::uint32_t timestamp = 1;
    const auto add = [&](std::uint64_t offset, std::uint32_t length, std::uint8_t flags = 0) {
        Header header = PeerHeader(5000 + offset, length, 1000, 0x01, timestamp++, flags);
        std::string payload = (data + std::string(1, '\0')).substr(offset, length);
        stream += Encode(header, payload);
    };
    add(0, 64);
    add(0, 0);    // a pure acknowledgement
    add(32, 64);  // overlaps by half
    add(200, 40); // a gap, dropped
    add(96, 64);
    add(96, 10);  // wholly below
    add(160, 64);
    add(224, 64);
    add(288, 13, Header::FinFlag); // the last 12 bytes and the FIN byte

    for (std::size_t chunk = 1; chunk <= stream.size(); ++chunk)
    {
        // The user reads once all has arrived: the core holds it meanwhile.
        CoreSide side(settings);
        const Core::ConnectionId id = side.Add(0);
        std::vector<Core::Action> actions;
        const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
        for (std::size_t offset = 0; offset < stream.size(); offset += chunk)
        {
            side.core.OnReceived(id, bytes + offset, std::min(chunk, stream.size() - offset), side.now);
            side.core.TakeActions(actions);
            for (const Core::Action& action : actions)
                ASSERT_NE(action.type, Core::Action::DropConnection) << "chunk " << chunk;
        }
        side.Read();
        side.Read();
        ASSERT_EQ(side.received, data) << "chunk " << chunk;
        ASSERT_EQ(side.reads.back().error, boost::asio::error::eof) << "chunk " << chunk;
    }
}

// ---------------------------------------------------------------------------------
// Sending.

// The same segments whether each write carries one or two of them back to back.
struct WriteGrouping
{
    const char* name;
    std::size_t segmentsPerWrite;
    std::vector<std::size_t> expectedWrites;
};

class CoreLargeWrite : public ::testing::TestWithParam<WriteGrouping>
{
};

TEST_P(CoreLargeWrite, IsTakenWholeAndGoesOutInWholeSegmentsOneWriteAtATime)
{
    Core::Settings settings = DefaultSettings();
    settings.segmentsPerWrite = GetParam().segmentsPerWrite;
    CoreSide side(settings);
    side.Add(0);
    const std::string data = Pattern(100000);
    side.Write(data);
    ASSERT_EQ(side.writes.size(), 1u);
    EXPECT_FALSE(side.writes[0].error);
    EXPECT_EQ(side.writes[0].bytes, 100000u);

    std::vector<std::uint32_t> lengths;
    std::string carried;
    for (int i = 0; i < 5; ++i)
    {
        const std::vector<Segment> sent = side.TakeSegments();
        if (sent.empty())
            break;
        for (const Segment& segment : sent)
        {
            EXPECT_EQ(segment.number, 0);
            EXPECT_EQ(segment.header.sequence, 1000 + carried.size());
            EXPECT_EQ(segment.header.acknowledgement, 5000u);
            EXPECT_EQ(segment.header.connections, 0x01);
            EXPECT_FALSE(segment.header.HasFin());
            lengths.push_back(segment.header.length);
            carried += segment.payload;
        }
        // CompleteWrite refuses a second write outstanding on the connection.
        side.CompleteWrite(0);
    }
    EXPECT_EQ(lengths, (std::vector<std::uint32_t>{32738, 32738, 32738, 1786}));
    EXPECT_EQ(carried, data);
    EXPECT_EQ(side.segmentsPerWrite, GetParam().expectedWrites);
}

INSTANTIATE_TEST_SUITE_P(Groupings, CoreLargeWrite,
                         ::testing::Values(WriteGrouping{"OneSegmentPerWrite", 1, {1, 1, 1, 1}},
                                           WriteGrouping{"TwoSegmentsPerWrite", 2, {2, 2}}),
                         [](const ::testing::TestParamInfo<WriteGrouping>& info) {
                             return std::string(info.param.name);
                         });

// Segments that arrive in one chunk are acknowledged together, by one segment.
TEST(MultipleConnectionChannelCore, SegmentsReceivedInOneChunkAreAcknowledgedByOneSegment)
{
    CoreSide side;
    side.Add(0);
    side.Read();
    side.keepReading = true;
    side.Feed(0, Encode(PeerHeader(5000, kS, 1000, 0x01, 1), Pattern(kS)) +
                     Encode(PeerHeader(5000 + kS, kS, 1000, 0x01, 2), Pattern(kS, kS)));
    const std::vector<Segment> sent = side.TakeSegments();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header.length, 0u);
    EXPECT_EQ(sent[0].header.acknowledgement, 5000u + 2 * kS);
    EXPECT_EQ(side.received, Pattern(kS) + Pattern(kS, kS));
}

TEST(MultipleConnectionChannelCore, WriteIntoAFullSendBufferWaitsForRoom)
{
    CoreSide side;
    side.Add(0);
    side.Write(Pattern(8 * kS));
    EXPECT_EQ(side.writes.back().bytes, 8 * kS);
    side.Write(Pattern(5000));
    EXPECT_EQ(side.writes.size(), 1u) << "held";
    side.Write("x");
    ASSERT_EQ(side.writes.size(), 2u);
    EXPECT_EQ(side.writes[1].error, boost::asio::error::already_started);
    side.Shutdown();
    ASSERT_EQ(side.shutdowns.size(), 1u);
    EXPECT_EQ(side.shutdowns[0], boost::asio::error::already_started);

    side.Feed(0, PeerHeader(5000, 0, 1000 + 3000, 0x01, 1));
    ASSERT_EQ(side.writes.size(), 3u);
    EXPECT_FALSE(side.writes[2].error);
    EXPECT_EQ(side.writes[2].bytes, 3000u) << "as many bytes as fit";
}

TEST(MultipleConnectionChannelCore, SmallWriteTravelsAsOneSegmentOnTheLowestConnection)
{
    CoreSide side;
    side.Add(1);
    side.Add(0);
    side.Write(Pattern(100));
    const std::vector<Segment> sent = side.TakeSegments();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].number, 0);
    EXPECT_EQ(sent[0].header.sequence, 1000u);
    EXPECT_EQ(sent[0].header.length, 100u);
    EXPECT_EQ(sent[0].header.connections, 0x03);
    EXPECT_EQ(sent[0].header.timestamp, 1u);
    EXPECT_EQ(sent[0].header.echo, 0u);
}

TEST(MultipleConnectionChannelCore, WritesAfterShutdownAndErrorsAreRefusedInTheirOrder)
{
    CoreSide side;
    side.Add(0);
    side.Write("");
    EXPECT_FALSE(side.writes.back().error);
    EXPECT_EQ(side.writes.back().bytes, 0u);
    side.Shutdown();
    side.Write("late");
    EXPECT_EQ(side.writes.back().error, boost::asio::error::shut_down);
    side.Shutdown();
    EXPECT_EQ(side.shutdowns.back(), boost::asio::error::shut_down);
}

// ---------------------------------------------------------------------------------
// Two cores: the end of the stream, losses, the mask.

TEST(MultipleConnectionChannelCore, FinRidesOnTheLastSegmentAndThePeerReadsDataThenEndOfStream)
{
    CorePair pair;
    pair.Connect(0);
    const std::string data = Pattern(40000);
    pair.a.Write(data);
    pair.a.Shutdown();
    pair.Pump();
    std::vector<Segment> dataSegments;
    for (const Segment& segment : pair.a.allSegments)
        if (segment.header.length > 0)
            dataSegments.push_back(segment);
    ASSERT_EQ(dataSegments.size(), 2u);
    EXPECT_EQ(dataSegments[0].header.length, 32738u);
    EXPECT_FALSE(dataSegments[0].header.HasFin());
    EXPECT_EQ(dataSegments[1].header.length, 40000u - 32738u + 1u);
    EXPECT_TRUE(dataSegments[1].header.HasFin());
    EXPECT_EQ(dataSegments[1].payload.back(), '\0');

    EXPECT_EQ(pair.b.received, data) << "every data byte, never the FIN byte";
    ASSERT_FALSE(pair.b.reads.empty());
    EXPECT_EQ(pair.b.reads.back().error, boost::asio::error::eof);
    EXPECT_EQ(pair.a.shutdowns, std::vector<boost::system::error_code>{boost::system::error_code()});

    // Once B ends its side too, both directions are done: every connection is shut
    // down once and nothing is read any more.
    pair.b.Shutdown();
    pair.Pump();
    EXPECT_EQ(pair.b.shutdowns, std::vector<boost::system::error_code>{boost::system::error_code()});
    EXPECT_EQ(pair.a.shutdownConnections, std::vector<int>{0});
    EXPECT_EQ(pair.b.shutdownConnections, std::vector<int>{0});
    EXPECT_TRUE(pair.a.core.IsFinished());
    EXPECT_FALSE(pair.a.core.WantsRead(pair.a.ids[0]));
    // An end of stream on a finished channel loses nothing and reports nothing.
    pair.a.EndReads(0);
    EXPECT_TRUE(pair.a.lost.empty());
}

TEST(MultipleConnectionChannelCore, LostConnectionIsReportedAndTheNextSendsFromItsOwnPosition)
{
    CorePair pair;
    pair.Connect(0);
    pair.Connect(1);
    pair.a.Write(Pattern(500));
    pair.RunFor(milliseconds(300)); // acknowledged after the delay
    ASSERT_EQ(pair.a.core.GetUnacknowledgedBytes(), 0u);
    pair.links[0] = CorePair::Link::Swallows;
    pair.a.Write(Pattern(1000, 500));
    pair.Pump();
    pair.a.TakeSegments();

    pair.a.EndReads(0, kReset);
    EXPECT_EQ(pair.a.lost, std::vector<int>{0});
    const std::vector<Segment> resent = pair.a.TakeSegments();
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0].number, 1);
    EXPECT_EQ(resent[0].header.sequence, 1500u) << "raised by the acknowledgement of the first 500";
    EXPECT_EQ(resent[0].header.length, 1000u);
    EXPECT_EQ(resent[0].header.connections, 0x02);
    pair.b.Feed(1, resent[0].Bytes());
    pair.a.CompleteWrites();
    pair.Pump();
    EXPECT_EQ(pair.b.received, Pattern(500) + Pattern(1000, 500));
    // B drops its connection 0 once A's current segment no longer lists it.
    EXPECT_EQ(pair.b.lost, std::vector<int>{0});
    EXPECT_EQ(pair.b.dropErrors.back(), kReset);

    // The last one: the handler hears -1, the pending read and later writes fail.
    pair.a.EndReads(1, kReset);
    EXPECT_EQ(pair.a.lost, (std::vector<int>{0, -1}));
    EXPECT_EQ(pair.a.reads.back().error, kReset);
    pair.a.Write("more");
    EXPECT_EQ(pair.a.writes.back().error, kReset);
}

// A peer header that echoes our timestamp 11 (10 ms after the connections were added).
Header Echoing(Header header, std::uint32_t echo = 11)
{
    header.echo = echo;
    return header;
}

TEST(MultipleConnectionChannelCore, OnlyACurrentSegmentsMaskDropsConnections)
{
    CoreSide side;
    side.keepReading = true;
    side.Add(0);
    side.Add(1);
    side.Add(2);
    side.now += milliseconds(10);
    // Adopted: {0, 1}. Connection 2 was never in it.
    side.Feed(0, Echoing(PeerHeader(5000, 10, 1000, 0x03, 5)), Pattern(10));
    // Out of order (a gap) or older: not adopted.
    side.Feed(0, Echoing(PeerHeader(5020, 10, 1000, 0x01, 6)), Pattern(10));
    side.Feed(0, Echoing(PeerHeader(5010, 10, 1000, 0x01, 4)), Pattern(10));
    EXPECT_TRUE(side.dropped.empty());
    // In order and current, without bit 1: connection 1 goes, 2 stays.
    side.Feed(0, Echoing(PeerHeader(5020, 10, 1000, 0x01, 7)), Pattern(10));
    EXPECT_EQ(side.dropped, std::vector<int>{1});
    EXPECT_EQ(side.dropErrors[0], kReset);
    EXPECT_EQ(side.lost, std::vector<int>{1});
    EXPECT_EQ(side.core.GetOwnConnectionMask(), 0x05);
}

// A connection that replaces a lost one, or that the peer has not added yet, is
// dropped only by a mask that the peer sent after hearing from us since we added
// it, and only once the peer has listed it.
TEST(MultipleConnectionChannelCore, RegressionStaleMaskDoesNotDropAFreshConnection)
{
    CoreSide side;
    side.keepReading = true;
    side.Add(0);
    side.Add(1);
    side.now += milliseconds(10);
    side.Feed(0, Echoing(PeerHeader(5000, 10, 1000, 0x03, 5)), Pattern(10));
    // Connection 1 is replaced at our timestamp 21; the peer's segments sent before
    // it heard of that still speak of the old one, or of none.
    side.now += milliseconds(10);
    side.Add(1);
    ASSERT_EQ(side.dropped, std::vector<int>{1}) << "the replaced one";
    side.Feed(0, Echoing(PeerHeader(5010, 10, 1000, 0x01, 6), 21), Pattern(10));
    EXPECT_EQ(side.dropped.size(), 1u) << "echo not past the replacement";
    side.Feed(0, Echoing(PeerHeader(5020, 10, 1000, 0x01, 7), 22), Pattern(10));
    EXPECT_EQ(side.dropped.size(), 1u) << "the peer has not listed the new connection yet";
    EXPECT_TRUE(side.lost.empty());
    // Listed, then given up: dropped.
    side.Feed(0, Echoing(PeerHeader(5030, 10, 1000, 0x03, 8), 22), Pattern(10));
    side.Feed(0, Echoing(PeerHeader(5040, 10, 1000, 0x01, 9), 22), Pattern(10));
    EXPECT_EQ(side.dropped, (std::vector<int>{1, 1}));
    EXPECT_EQ(side.lost, std::vector<int>{1});
    EXPECT_EQ(side.received.size(), 50u);
}

// A lower connection added while the peer's segments still come on a higher one
// (the peer has not added it yet: its mask lacks it) is no connection the peer has
// given up. Taking those segments for that sign stalled it, and the data went on
// over the higher one for good: each side's segments there stalled the other's
// lower connection again (a session's whole transfer over the relay beside a
// working ICE path).
TEST(MultipleConnectionChannelCore, RegressionSegmentsOfAPeerWithoutTheLowerConnectionDoNotStallIt)
{
    CoreSide side;
    side.keepReading = true;
    side.Add(1);
    side.Write(Pattern(100));
    side.CompleteWrites();
    ASSERT_EQ(side.TakeSegments().size(), 1u);
    side.Add(0);
    side.Feed(1, PeerHeader(5000, 10, 1100, 0x02, 1), Pattern(10));
    side.CompleteWrites();
    side.TakeSegments();
    side.Write(Pattern(100, 100));
    std::vector<Segment> sent = side.TakeSegments();
    ASSERT_EQ(sent.size(), 1u) << "on connection 0 alone: the peer never had it, so never gave it up";
    EXPECT_EQ(sent[0].number, 0);
    EXPECT_EQ(sent[0].header.sequence, 1100u);
    side.CompleteWrites();

    // A peer that has connection 0 and still sends on 1 has not heard from us on 0
    // lately: it looks for our acknowledgement on 1, but our data stays on 0, where
    // the peer hears from us again (only our own retransmission time-out moves it).
    side.Feed(1, PeerHeader(5010, 10, 1200, 0x03, 2), Pattern(10));
    side.CompleteWrites();
    side.TakeSegments();
    side.Write(Pattern(100, 200));
    sent = side.TakeSegments();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].number, 0);
    EXPECT_EQ(sent[0].header.sequence, 1200u);
    EXPECT_EQ(sent[0].header.acknowledgement, 5020u);
    side.CompleteWrites();
    side.now += milliseconds(200) - nanoseconds(1);
    side.OnTimer();
    EXPECT_TRUE(side.TakeSegments().empty());
    side.now += nanoseconds(1);
    side.OnTimer();
    sent = side.TakeSegments();
    ASSERT_EQ(sent.size(), 1u) << "the acknowledgement of what came on 1 goes back on 1 after the delay";
    EXPECT_EQ(sent[0].number, 1);
    EXPECT_EQ(sent[0].header.length, 0u);
    EXPECT_EQ(sent[0].header.acknowledgement, 5020u);
}

// Offers the next chunk of a steady stream whenever the side's last write is done.
void KeepWriting(CoreSide& side, std::uint64_t seed)
{
    if (side.writes.size() == side.writeData.size())
        side.Write(Pattern(16 * 1024, seed + side.writeData.size()));
}

// What the side's writes took, in order: the bytes its peer must read.
std::string Accepted(const CoreSide& side)
{
    std::string accepted;
    for (std::size_t i = 0; i < side.writes.size(); ++i)
        accepted += side.writeData[i].substr(0, side.writes[i].bytes);
    return accepted;
}

// Payload bytes that the side sent on connection number from segment first on.
std::size_t PayloadOn(const CoreSide& side, int number, std::size_t first)
{
    std::size_t bytes = 0;
    for (std::size_t i = first; i < side.allSegments.size(); ++i)
        if (side.allSegments[i].number == number)
            bytes += side.allSegments[i].header.length;
    return bytes;
}

// Connection 0's first segments wait past the retransmission time-out (the peer
// has not added that connection yet, or the stream under it is in slow start), so
// the data moves to connection 1. Once connection 0 is heard from again the data
// goes back to it. Each side's segments on connection 1 used to stall the other's
// connection 0 again although each heard the other on it, so with data flowing both
// ways neither came back: nearly all of a session's bytes went over the relay
// beside a working ICE path.
TEST(MultipleConnectionChannelCore, RegressionDataReturnsToTheLowerConnectionOnceItIsHeardAgain)
{
    CorePair pair;
    pair.Connect(0);
    pair.Connect(1);
    pair.links[0] = CorePair::Link::Holds;
    const auto runFor = [&pair](milliseconds span) {
        for (milliseconds t(0); t < span; t += milliseconds(10))
        {
            KeepWriting(pair.a, 0);
            KeepWriting(pair.b, 7);
            pair.RunFor(milliseconds(10));
        }
    };
    runFor(milliseconds(3490));
    for (const CoreSide* side : {&pair.a, &pair.b})
    {
        const auto moved = std::find_if(side->allSegments.begin(), side->allSegments.end(),
                                        [](const Segment& s) { return s.number == 1 && s.header.length > 0; });
        ASSERT_NE(moved, side->allSegments.end());
        EXPECT_EQ(moved->time, Origin() + seconds(3)) << "the data moved to connection 1 at the time-out";
    }

    // Connection 0's segments arrive, then those sent on connection 1 just before.
    pair.links[1] = CorePair::Link::Holds;
    runFor(milliseconds(10));
    pair.Release(0);
    pair.Release(1);
    runFor(milliseconds(100));
    const std::size_t markA = pair.a.allSegments.size();
    const std::size_t markB = pair.b.allSegments.size();
    runFor(seconds(1));
    EXPECT_GT(PayloadOn(pair.a, 0, markA), 1024u * 1024u);
    EXPECT_GT(PayloadOn(pair.b, 0, markB), 1024u * 1024u);
    EXPECT_EQ(PayloadOn(pair.a, 1, markA), 0u) << "A's data went on connection 1 as well";
    EXPECT_EQ(PayloadOn(pair.b, 1, markB), 0u) << "B's data went on connection 1 as well";
    EXPECT_EQ(pair.b.received, Accepted(pair.a));
    EXPECT_EQ(pair.a.received, Accepted(pair.b));
}

TEST(MultipleConnectionChannelCore, AbortEmptiesTheCoreAndLaterCompletionsDoNothing)
{
    CoreSide side;
    side.keepReading = true;
    const Core::ConnectionId first = side.Add(0);
    side.Write("abc");
    side.core.Abort(side.now);
    side.core.OnReceived(first, reinterpret_cast<const std::uint8_t*>("x"), 1, side.now);
    side.core.OnSegmentWritten(first, boost::system::error_code(), side.now);
    side.core.OnReceiveFailed(first, kReset, side.now);
    std::vector<Core::Action> actions;
    side.core.TakeActions(actions);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].type, Core::Action::ReadCompleted);
    EXPECT_EQ(actions[0].error, boost::asio::error::connection_aborted);
    EXPECT_FALSE(side.core.HasConnection(first));
    EXPECT_FALSE(side.core.GetNextDeadline());
}

TEST(MultipleConnectionChannelCore, ReplacedConnectionIsDroppedSilentlyAndTheNewOneStartsAtASegmentBoundary)
{
    CoreSide side;
    side.keepReading = true;
    const Core::ConnectionId old = side.Add(0);
    side.Write(Pattern(300));
    side.CompleteWrites();
    side.TakeSegments();
    // Half a segment on the old stream.
    const std::string half = Encode(PeerHeader(5000, 100, 1000, 0x01, 1), Pattern(100)).substr(0, 60);
    side.Feed(0, half);
    const Core::ConnectionId fresh = side.Add(0);
    EXPECT_NE(fresh, old);
    EXPECT_EQ(side.dropped, std::vector<int>{0});
    EXPECT_TRUE(side.lost.empty());
    const std::vector<Segment> resent = side.TakeSegments();
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0].header.sequence, 1000u) << "from the send base";
    EXPECT_EQ(resent[0].header.length, 300u);
    // The new stream starts with a header of its own.
    side.Feed(0, PeerHeader(5000, 100, 1000, 0x01, 2), Pattern(100));
    EXPECT_EQ(side.received, Pattern(100));
    EXPECT_EQ(side.dropped.size(), 1u);
}

// ---------------------------------------------------------------------------------
// Time: exact on the simulated clock.

TEST(MultipleConnectionChannelCore, RegressionSmallWriteOnASilentConnectionLeavesOnTheNextAtThreeSeconds)
{
    CorePair pair;
    pair.Connect(0);
    pair.Connect(1);
    pair.links[0] = CorePair::Link::Swallows; // both ways
    pair.a.Write(Pattern(100));
    pair.RunUntil(Origin() + seconds(3) - nanoseconds(1));
    ASSERT_EQ(pair.a.allSegments.size(), 1u);
    EXPECT_EQ(pair.a.allSegments[0].number, 0);

    pair.RunUntil(Origin() + seconds(3));
    ASSERT_EQ(pair.a.allSegments.size(), 2u);
    EXPECT_EQ(pair.a.allSegments[1].number, 1);
    EXPECT_EQ(pair.a.allSegments[1].time, Origin() + seconds(3));
    EXPECT_EQ(pair.a.allSegments[1].header.sequence, 1000u);
    EXPECT_EQ(pair.a.allSegments[1].header.length, 100u);
    EXPECT_EQ(pair.b.received, Pattern(100));

    // B answers on connection 1 as well, so A hears the acknowledgement 200 ms later.
    pair.RunUntil(Origin() + seconds(3) + milliseconds(200));
    EXPECT_EQ(pair.a.core.GetUnacknowledgedBytes(), 0u);
    EXPECT_FALSE(pair.a.core.GetNextDeadline());
}

TEST(MultipleConnectionChannelCore, RegressionSmallWriteIsAcknowledgedAfterTwoHundredMilliseconds)
{
    CorePair pair;
    pair.Connect(0);
    pair.Connect(1);
    pair.a.Write(Pattern(100));
    pair.RunUntil(Origin() + seconds(10));
    ASSERT_EQ(pair.b.allSegments.size(), 1u);
    EXPECT_EQ(pair.b.allSegments[0].time, Origin() + milliseconds(200));
    EXPECT_EQ(pair.b.allSegments[0].header.length, 0u);
    EXPECT_EQ(pair.b.allSegments[0].header.acknowledgement, 1100u);
    EXPECT_EQ(pair.b.allSegments[0].header.echo, 1u);
    EXPECT_EQ(pair.a.allSegments.size(), 1u) << "nothing resent";
    // The 200 ms sample: RTO = 200 + 4 * 100.
    EXPECT_EQ(pair.a.core.GetRetransmissionTimeout(), milliseconds(600));
}

TEST(MultipleConnectionChannelCore, AFullSegmentOfReceivedBytesIsAcknowledgedAtOnce)
{
    CorePair pair;
    pair.Connect(0);
    pair.a.Write(Pattern(kS));
    pair.Pump();
    ASSERT_EQ(pair.b.allSegments.size(), 1u);
    EXPECT_EQ(pair.b.allSegments[0].time, Origin());
    EXPECT_EQ(pair.b.allSegments[0].header.acknowledgement, 1000u + kS);
}

// The retransmission time-out from exact round-trip samples: the peer holds its
// acknowledgement back for the given time, then the next write is left unanswered.
struct TimeoutCase
{
    const char* name;
    Core::duration roundTrip;
    Core::duration expectedTimeout;
};

class CoreRetransmissionTimeout : public ::testing::TestWithParam<TimeoutCase>
{
};

TEST_P(CoreRetransmissionTimeout, FollowsTheSamplesWithinItsBounds)
{
    CoreSide side;
    side.Add(0);
    side.Add(1);
    side.Write(Pattern(10));
    side.CompleteWrites();
    side.now += GetParam().roundTrip;
    side.Feed(0, PeerHeader(5000, 0, 1010, 0x03, 1) /* echo set below */);
    // That acknowledgement carried no echo: no sample, the time-out stays 3 s.
    EXPECT_EQ(side.core.GetRetransmissionTimeout(), seconds(3));

    side.Write(Pattern(10));
    side.CompleteWrites();
    const std::uint32_t echo = side.allSegments.back().header.timestamp;
    side.now += GetParam().roundTrip;
    Header acknowledgement = PeerHeader(5000, 0, 1020, 0x03, 2);
    acknowledgement.echo = echo;
    side.Feed(0, acknowledgement);
    EXPECT_EQ(side.core.GetRetransmissionTimeout(), GetParam().expectedTimeout);

    side.Write(Pattern(10));
    side.CompleteWrites();
    side.TakeSegments();
    const TimePoint armed = side.now;
    ASSERT_TRUE(side.core.GetNextDeadline());
    EXPECT_EQ(*side.core.GetNextDeadline(), armed + GetParam().expectedTimeout);
    side.now = *side.core.GetNextDeadline();
    side.OnTimer();
    // Time-out: reset to 3 s, the data goes out again on connection 1.
    EXPECT_EQ(side.core.GetRetransmissionTimeout(), seconds(3));
    const std::vector<Segment> resent = side.TakeSegments();
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0].number, 1);
    EXPECT_EQ(resent[0].header.sequence, 1020u);
    side.CompleteWrites();
    EXPECT_EQ(*side.core.GetNextDeadline(), side.now + seconds(3));
}

INSTANTIATE_TEST_SUITE_P(
    Samples, CoreRetransmissionTimeout,
    ::testing::Values(TimeoutCase{"FloorOf500Milliseconds", milliseconds(10), milliseconds(500)},
                      TimeoutCase{"SampleAndFourVariations", milliseconds(300), milliseconds(900)},
                      TimeoutCase{"CeilingOf60Seconds", seconds(40), seconds(60)}),
    [](const ::testing::TestParamInfo<TimeoutCase>& info) { return std::string(info.param.name); });

TEST(MultipleConnectionChannelCore, LostConnectionResetsTheRetransmissionTimeoutToThreeSeconds)
{
    CorePair pair;
    pair.Connect(0);
    pair.Connect(1);
    pair.a.Write(Pattern(100));
    pair.RunUntil(Origin() + seconds(1));
    ASSERT_EQ(pair.a.core.GetRetransmissionTimeout(), milliseconds(600));
    pair.a.EndReads(1, kReset);
    EXPECT_EQ(pair.a.core.GetRetransmissionTimeout(), seconds(3));
}

TEST(MultipleConnectionChannelCore, RegressionShutdownCompletesOnlyWhenThePeerAcknowledgesTheFin)
{
    CorePair pair;
    pair.Connect(0);
    pair.links[0] = CorePair::Link::Swallows;
    pair.a.Write(Pattern(1000));
    pair.a.Shutdown();
    pair.RunUntil(Origin() + seconds(1));
    EXPECT_TRUE(pair.a.shutdowns.empty()) << "the FIN is appended, not yet acknowledged";

    // A fresh connection replaces the silent one on both sides.
    pair.Connect(0);
    pair.RunUntil(Origin() + seconds(2));
    EXPECT_EQ(pair.a.shutdowns, std::vector<boost::system::error_code>{boost::system::error_code()});
    EXPECT_EQ(pair.b.received, Pattern(1000));
    EXPECT_EQ(pair.b.reads.back().error, boost::asio::error::eof);
}

// A, whose FIN went first, is finished once it has B's FIN and its acknowledgement
// of it went out (here lost on the way), without knowing that B holds it.
void FinishAWithItsLastAcknowledgementLost(CorePair& pair)
{
    pair.Connect(0);
    pair.Connect(1);
    pair.a.Write(Pattern(100));
    pair.a.Shutdown();
    pair.Pump();
    ASSERT_EQ(pair.a.shutdowns, std::vector<boost::system::error_code>{boost::system::error_code()});
    ASSERT_EQ(pair.b.reads.back().error, boost::asio::error::eof);

    pair.b.Shutdown();
    const std::vector<Segment> fin = pair.b.TakeSegments();
    ASSERT_EQ(fin.size(), 1u);
    pair.b.CompleteWrites();
    pair.a.Feed(fin[0].number, fin[0].Bytes());
    ASSERT_EQ(pair.a.TakeSegments().size(), 1u) << "the acknowledgement, lost";
    pair.a.CompleteWrites();
    ASSERT_TRUE(pair.a.core.IsFinished());
    ASSERT_EQ(pair.a.reads.back().error, boost::asio::error::eof);
}

// A's acknowledgement of B's FIN is lost: A, finished, must not shut its
// connections down and stop reading at once, or B's FIN sent again goes unanswered
// and B's shut-down fails although the peer has every byte. The same holds when A's
// user closes the channel as soon as both directions are done, as the TCP relay
// does: that close once failed the channel at once, and B's shut-down failed. A then
// lets each connection go once it has been shut down both ways.
TEST(MultipleConnectionChannelCore, RegressionLostAcknowledgementOfTheLastFinIsGivenAgainAlsoAfterTheUsersClose)
{
    for (const bool closed : {false, true})
    {
        SCOPED_TRACE(closed ? "closed by A's user at once" : "left open");
        CorePair pair;
        FinishAWithItsLastAcknowledgementLost(pair);
        if (closed)
        {
            pair.a.Close();
            EXPECT_TRUE(pair.a.core.IsClosingGracefully());
        }
        EXPECT_TRUE(pair.a.shutdownConnections.empty()) << "A stays to answer";
        EXPECT_TRUE(pair.a.dropped.empty());

        pair.RunFor(seconds(10));
        EXPECT_EQ(pair.b.shutdowns, std::vector<boost::system::error_code>{boost::system::error_code()});
        EXPECT_EQ(pair.b.shutdownConnections, (std::vector<int>{0, 1}));
        EXPECT_EQ(pair.a.shutdownConnections, (std::vector<int>{0, 1})) << "once B has shut them down";
        EXPECT_EQ(pair.a.dropped, closed ? (std::vector<int>{0, 1}) : std::vector<int>{});
        EXPECT_FALSE(pair.a.core.IsClosingGracefully());
        EXPECT_TRUE(pair.a.lost.empty());
        EXPECT_TRUE(pair.b.lost.empty());
    }
}

// A graceful close is bounded: with a peer that is never heard again, A shuts its
// connections down when its stay to answer ends (30 s after it finished) and drops
// them 30 s after that; an abort ends it at once; a second close changes nothing.
TEST(MultipleConnectionChannelCore, GracefulCloseEndsByItsTimeOutsOrAtAnAbort)
{
    for (const bool abort : {false, true})
    {
        SCOPED_TRACE(abort ? "aborted after 5 s" : "left to its time-outs");
        CorePair pair;
        FinishAWithItsLastAcknowledgementLost(pair);
        pair.links[0] = CorePair::Link::Swallows;
        pair.links[1] = CorePair::Link::Swallows;
        pair.a.Close();
        pair.a.Close();
        if (abort)
        {
            pair.RunUntil(Origin() + seconds(5));
            pair.a.core.Abort(pair.a.now);
            EXPECT_FALSE(pair.a.core.IsClosingGracefully());
            EXPECT_EQ(pair.a.core.GetOwnConnectionMask(), 0);
            EXPECT_TRUE(pair.a.shutdownConnections.empty());
            continue;
        }
        pair.RunUntil(Origin() + seconds(30) - nanoseconds(1));
        EXPECT_TRUE(pair.a.shutdownConnections.empty());
        pair.RunUntil(Origin() + seconds(30));
        EXPECT_EQ(pair.a.shutdownConnections, (std::vector<int>{0, 1}));
        pair.RunUntil(Origin() + seconds(60) - nanoseconds(1));
        EXPECT_TRUE(pair.a.dropped.empty());
        EXPECT_TRUE(pair.a.core.IsClosingGracefully());
        pair.RunUntil(Origin() + seconds(60));
        EXPECT_EQ(pair.a.dropped, (std::vector<int>{0, 1}));
        EXPECT_FALSE(pair.a.core.IsClosingGracefully());
        EXPECT_TRUE(pair.a.lost.empty());
    }
}

TEST(MultipleConnectionChannelCore, ShutdownFailsTheChannelThirtySecondsAfterTheLastAcknowledgement)
{
    for (const bool progress : {false, true})
    {
        SCOPED_TRACE(progress ? "an acknowledgement at 20 s" : "no acknowledgement");
        CoreSide side;
        side.keepReading = true;
        side.Add(0);
        side.Write(Pattern(100));
        side.Shutdown();
        const TimePoint end = Origin() + (progress ? seconds(50) : seconds(30));
        const auto runUntil = [&side](TimePoint t) {
            while (side.core.GetNextDeadline() && *side.core.GetNextDeadline() <= t)
            {
                side.now = *side.core.GetNextDeadline();
                side.CompleteWrites();
                side.OnTimer();
            }
            side.now = t;
        };
        if (progress)
        {
            runUntil(Origin() + seconds(20));
            side.CompleteWrites();
            side.Feed(0, PeerHeader(5000, 0, 1050, 0x01, 9));
        }
        runUntil(end - nanoseconds(1));
        EXPECT_TRUE(side.shutdowns.empty());
        runUntil(end);
        EXPECT_EQ(side.shutdowns, std::vector<boost::system::error_code>{boost::asio::error::timed_out});
        EXPECT_EQ(side.reads.back().error, boost::asio::error::timed_out);
        EXPECT_EQ(side.lost, std::vector<int>{-1});
        EXPECT_EQ(side.dropped, std::vector<int>{0});
        EXPECT_EQ(side.core.GetOwnConnectionMask(), 0);
    }
}

// ---------------------------------------------------------------------------------
// Reading keeps going whatever the user does.

std::size_t Written(const CoreSide& side)
{
    std::size_t n = 0;
    for (const Core::Result& result : side.writes)
        n += result.bytes;
    return n;
}

// The next 64 KiB of data unless a write waits.
void WriteOn(CoreSide& side, const std::string& data)
{
    if (side.writeData.size() == side.writes.size() && Written(side) < data.size())
        side.Write(data.substr(Written(side), 64 * 1024));
}

// B starts reading and goes on until it has all of fromA.
void ReadEverythingFromA(CorePair& pair, const std::string& fromA)
{
    pair.b.keepReading = true;
    pair.b.Read();
    for (int round = 0; round < 10000 && pair.b.received.size() < fromA.size(); ++round)
    {
        WriteOn(pair.a, fromA);
        pair.RunFor(milliseconds(1));
    }
}

TEST(MultipleConnectionChannelCore, WritesFinishWhileThePeersUserReadsNothing)
{
    CorePair pair;
    pair.b.keepReading = false; // B reads nothing until all its writes are done
    pair.Connect(0);
    const std::string fromA = Pattern(2 << 20, 1);
    const std::string fromB = Pattern(2 << 20, 2);
    for (int round = 0; round < 10000 && Written(pair.b) < fromB.size(); ++round)
    {
        WriteOn(pair.a, fromA);
        WriteOn(pair.b, fromB);
        pair.RunFor(milliseconds(1));
        // What B holds for its user: the read buffer and the peer's window, no more.
        ASSERT_LE(pair.b.core.GetHeldReceivedBytes(), 4 * kS + 8 * kS);
    }
    EXPECT_EQ(Written(pair.b), fromB.size());
    EXPECT_EQ(pair.b.core.GetHeldReceivedBytes(), 4 * kS + 8 * kS);

    ReadEverythingFromA(pair, fromA);
    EXPECT_EQ(pair.b.received, fromA);
    EXPECT_EQ(pair.a.received, fromB);
}

TEST(MultipleConnectionChannelCore, RegressionReceivedBytesTakeStorageOnlyUntilTheUserReadsThem)
{
    CorePair pair;
    pair.b.keepReading = false;
    pair.Connect(0);
    const std::string fromA = Pattern(1 << 20, 3);
    for (int round = 0; round < 10000 && pair.b.core.GetHeldReceivedBytes() < 4 * kS + 8 * kS; ++round)
    {
        WriteOn(pair.a, fromA);
        pair.RunFor(milliseconds(1));
    }
    ASSERT_EQ(pair.b.core.GetHeldReceivedBytes(), 4 * kS + 8 * kS);
    EXPECT_GE(pair.b.core.GetReceiveBufferStorage(), 4 * kS + 8 * kS);

    ReadEverythingFromA(pair, fromA);
    EXPECT_EQ(pair.b.received, fromA);
    // What is left is the few pages kept for the bytes to come.
    EXPECT_LE(pair.b.core.GetReceiveBufferStorage(),
              Net::PagedByteQueue::DefaultSparePages * Net::PagedByteQueue::DefaultPageSize);
}

} // namespace
} // namespace Testing
} // namespace Tavrin
