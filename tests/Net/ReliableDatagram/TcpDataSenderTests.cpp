/*
 * Drives the data sender by hand through queued data, acknowledgements, time-outs and window
 * probes, and checks its congestion window, its recovery state and the ranges it sends. Queue adds
 * bytes, SendData sends what the windows allow, and an acknowledgement may send more by itself.
 * Packets are recorded as they are written, so the ranges can be checked right after a call
 * without running the service. Acknowledging does not change the peer's window, so scripts that
 * need a new one call UpdateWindow before Ack.
 */
#include "Net/ReliableDatagram/TcpDataSender.h"

#include "Net/ReliableDatagram/StreamParts.h"
#include "Net/ReliableDatagram/TcpSendScoreboard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Tavrin::Net::ErsatzTcp;
using Tavrin::Testing::StreamParts;

namespace {

constexpr std::uint64_t Isn = StreamParts::Isn;
// The slow start threshold before a loss: the window then grows by slow start without a bound from
// it.
constexpr std::uint64_t Unlimited = std::numeric_limits<std::uint64_t>::max();

// The data sender over the real windows, send buffer, scoreboard and packet sender.
// Numbers in the helpers are offsets from the initial sequence number.
class DataSending : public StreamParts
{
public:
    explicit DataSending(std::uint64_t mss = 1000, std::uint64_t peerWindow = 65536)
        : StreamParts(peerWindow)
        , data(mediator, sendWindow, sendBuffer, *sender, std::unique_ptr<ITcpSendScoreboard>(new TcpSendScoreboard),
               3)
    {
        // Has to come before any sending, because the initial congestion window is derived from
        // the segment size.
        data.SetMaximumSegmentSize(mss);
        mediator.SubscribeCongestion([this](std::uint32_t kind) { congestions.push_back(kind); });
        mediator.SubscribeRecoveryFinished([this] { ++recoveriesFinished; });
    }

    void Ack(std::uint64_t offset, const std::vector<SequenceNumberRange>& blocks = {})
    {
        // Blocks are passed on unchanged, so they must already be absolute numbers, as R makes
        // them; just the offset is shifted here.
        data.OnAcknowledgement(Isn + offset, blocks);
    }

    static SequenceNumberRange R(std::uint64_t begin, std::uint64_t end)
    {
        return SequenceNumberRange(Isn + begin, Isn + end);
    }

    // The ranges sent since the mark.
    std::vector<SequenceNumberRange> SentSince(std::size_t mark) const
    {
        // The mark is an earlier RangesSent().size(). The size of sent can be larger, as it also
        // counts pings, pongs and resets, and would skip too far.
        const std::vector<SequenceNumberRange> all = RangesSent();
        return std::vector<SequenceNumberRange>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
    }

    TcpDataSender data;
    // The kinds in order of arrival. The scripts below expect 0 for a recovery started by
    // acknowledgements, 1 for a time-out and 2 for its repetition.
    std::vector<std::uint32_t> congestions;
    int recoveriesFinished = 0;
};

TEST(TcpDataSender, InitialWindowFollowsTheSegmentSize)
{
    // Pairs of segment size and window, set on both sides of each step: four segments up to 1095
    // (4 * 1095 = 4380), three up to 2190 (3 * 1096 = 3288), two from 2191 on (4382). A larger
    // segment can thus give a smaller window.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {{1460, 4380}, {2190, 6570}, {2191, 4382},
                                                             {1095, 4380}, {1096, 3288}, {456, 1824}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.first);
        DataSending s(c.first);
        EXPECT_EQ(s.data.GetCongestionWindow(), c.second);
        EXPECT_EQ(s.data.GetSlowStartThreshold(), Unlimited);
    }
}

TEST(TcpDataSender, SmallerSegmentSizeScalesTheWindowDown)
{
    {
        DataSending s(1400); // cwnd 4200
        s.data.SetMaximumSegmentSize(700);
        // The window keeps its three segments, 4200 * 700 / 1400 = 2100. It does not restart from
        // the initial window for 700, which would be 2800.
        EXPECT_EQ(s.data.GetCongestionWindow(), 2100u);
        EXPECT_GE(s.data.GetSlowStartThreshold(), 1400u);
    }

    // After a time-out the window is one segment and the threshold two; a larger
    // segment size raises both to their floors.
    DataSending t(1000);
    t.Queue(4000);
    t.data.SendData();
    t.data.OnRetransmissionTimeout(Isn, false);
    ASSERT_EQ(t.data.GetCongestionWindow(), 1000u);
    ASSERT_EQ(t.data.GetSlowStartThreshold(), 4000u);
    t.data.SetMaximumSegmentSize(3000);
    // One segment is the least window and two segments the least threshold. The threshold goes to
    // 6000 and not to 12000, so it is lifted to its floor and not scaled with the segment size.
    EXPECT_EQ(t.data.GetCongestionWindow(), 3000u);
    EXPECT_EQ(t.data.GetSlowStartThreshold(), 6000u);
}

// The edge cases of congestion control, each a script over a fresh sender with
// MSS 1000 (cwnd 4000) and its own checks.
TEST(TcpDataSender, CongestionControlEdgeCases)
{
    struct Case
    {
        const char* name;
        std::uint64_t peerWindow;
        std::function<void(DataSending&)> script;
    };
    const Case cases[] = {
        {"slow start grows by at most one segment per acknowledgement",
         65536,
         [](DataSending& s) {
             s.Queue(8000);
             s.data.SendData();
             // Four segments are acknowledged at once, yet the window grows by one, from 4000 to
             // 5000.
             s.Ack(4000);
             EXPECT_EQ(s.data.GetCongestionWindow(), 5000u);
         }},
        {"congestion avoidance grows by one segment per window acknowledged",
         65536,
         [](DataSending& s) {
             // Leave slow start with a time-out: ssthresh = 4000, cwnd = 1000, then
             // recover to 4000 by slow start.
             s.Queue(40000);
             // The window lets just four of the forty segments out, so 4000 is the highest number
             // sent when the time-out comes and the point that ends its recovery.
             s.data.SendData();
             s.data.OnRetransmissionTimeout(Isn, false);
             s.Ack(4000); // ends the recovery, cwnd 2000
             ASSERT_EQ(s.recoveriesFinished, 1);
             // Slow start adds 1000 for each of these. The acknowledgements also send what the
             // grown window allows, up to 6000, 8000 and then 10000, so the ones that follow stay
             // within what was sent.
             s.Ack(5000);
             s.Ack(6000); // cwnd 4000 = ssthresh
             ASSERT_EQ(s.data.GetCongestionWindow(), 4000u);
             // At the threshold, growth waits until a full window has been acknowledged: these
             // three make 3000 of the 4000 needed, and the acknowledgement of 10000 completes it.
             for (std::uint64_t a = 7000; a <= 9000; a += 1000)
                 s.Ack(a);
             EXPECT_EQ(s.data.GetCongestionWindow(), 4000u); // 3000 of 4000 counted
             s.Ack(10000);
             EXPECT_EQ(s.data.GetCongestionWindow(), 5000u);
         }},
        {"a block beyond the highest sent is not believed",
         65536,
         [](DataSending& s) {
             s.Queue(4000);
             s.data.SendData();
             const std::size_t mark = s.sent.size();
             // The block ends one byte past the highest number sent, 4000. The acknowledgement is
             // dropped whole, including its plausible advance to 1000, and nothing is sent but an
             // acknowledgement is requested.
             s.Ack(1000, {DataSending::R(2000, 4001)});
             EXPECT_TRUE(s.sender->IsAcknowledgementRequested());
             EXPECT_EQ(s.sendWindow.GetOldestUnacknowledged(), Isn);
             EXPECT_TRUE(s.data.GetScoreboard().GetSackedRanges().empty());
             EXPECT_EQ(s.sent.size(), mark);
         }},
        {"an acknowledgement beyond the highest sent is not believed",
         65536,
         [](DataSending& s) {
             s.Queue(4000);
             s.data.SendData();
             // One past the highest number sent; if taken, it would move the oldest unacknowledged
             // number beyond anything sent.
             s.Ack(4001);
             EXPECT_TRUE(s.sender->IsAcknowledgementRequested());
             EXPECT_EQ(s.sendWindow.GetOldestUnacknowledged(), Isn);
         }},
        {"the third duplicate with new selective information starts recovery",
         65536,
         [](DataSending& s) {
             s.Queue(4000);
             s.data.SendData();
             // The block grows by 300 bytes at a time and ends at 900, less than the two segments
             // above a hole that mark it lost in the next case. Recovery can therefore start here
             // just from the count of duplicates.
             s.Ack(0, {DataSending::R(1000, 1300)});
             s.Ack(0, {DataSending::R(1000, 1600)});
             s.Ack(0); // no new information: no duplicate
             EXPECT_FALSE(s.data.IsInRecovery());
             const std::size_t mark = s.RangesSent().size();
             s.Ack(0, {DataSending::R(1000, 1900)});
             EXPECT_TRUE(s.data.IsInRecovery());
             EXPECT_EQ(s.congestions, (std::vector<std::uint32_t>{0}));
             ASSERT_FALSE(s.SentSince(mark).empty());
             EXPECT_EQ(s.SentSince(mark)[0], DataSending::R(0, 1000)); // the fast retransmission
         }},
        {"a lost oldest byte starts recovery before the third duplicate",
         65536,
         [](DataSending& s) {
             s.Queue(4000);
             s.data.SendData();
             // One segment above the hole is not enough to call the oldest byte lost. This and the
             // next acknowledgement are just two duplicates, so the count cannot be what starts
             // the recovery.
             s.Ack(0, {DataSending::R(1000, 2000)});
             EXPECT_FALSE(s.data.IsInRecovery());
             s.Ack(0, {DataSending::R(1000, 3000)}); // two segments above: lost
             EXPECT_TRUE(s.data.IsInRecovery());
             EXPECT_EQ(s.congestions, (std::vector<std::uint32_t>{0}));
             // ssthresh and cwnd from the pipe: only [3000, 4000) is still in flight.
             EXPECT_EQ(s.data.GetSlowStartThreshold(), 2000u);
         }},
        {"a partial acknowledgement keeps the recovery, reaching its point ends it once",
         65536,
         [](DataSending& s) {
             s.Queue(4000);
             s.data.SendData();
             // Two segments above the hole in a single acknowledgement start the recovery at once.
             // Its end point is 4000, the highest number sent.
             s.Ack(0, {DataSending::R(1000, 3000)});
             ASSERT_TRUE(s.data.IsInRecovery());
             // Advances the oldest number but stays below 4000, so the recovery goes on and no end
             // is reported.
             s.Ack(1000, {DataSending::R(2000, 3000)});
             EXPECT_TRUE(s.data.IsInRecovery());
             EXPECT_EQ(s.recoveriesFinished, 0);
             s.Ack(4000);
             EXPECT_FALSE(s.data.IsInRecovery());
             EXPECT_EQ(s.recoveriesFinished, 1);
             // Repeating the final acknowledgement must not report the end a second time.
             s.Ack(4000);
             EXPECT_EQ(s.recoveriesFinished, 1);
         }},
        {"a time-out during a time-out recovery of the same number keeps the threshold",
         65536,
         [](DataSending& s) {
             s.Queue(4000);
             s.data.SendData();
             s.data.OnRetransmissionTimeout(Isn, false);
             EXPECT_EQ(s.data.GetSlowStartThreshold(), 4000u);
             EXPECT_EQ(s.data.GetCongestionWindow(), 1000u);
             // Selective acknowledgements leave no byte in flight...
             s.Ack(0, {DataSending::R(2000, 4000)});
             // ...yet the repeated time-out neither lowers the threshold nor the window.
             s.data.OnRetransmissionTimeout(Isn, true);
             // Both time-outs are reported, the second with its own kind, although it leaves the
             // threshold as it was.
             EXPECT_EQ(s.congestions, (std::vector<std::uint32_t>{1, 2}));
             EXPECT_EQ(s.data.GetSlowStartThreshold(), 4000u);
             EXPECT_TRUE(s.data.IsInTimeoutRecovery());
         }},
        {"a time-out for a number no longer oldest, or with nothing outstanding, does nothing",
         65536,
         [](DataSending& s) {
             // Isn is the oldest number here but nothing has been sent, so there is nothing to
             // time out.
             s.data.OnRetransmissionTimeout(Isn, false);
             s.Queue(4000);
             s.data.SendData();
             s.Ack(1000);
             // The oldest number has moved on to 1000, so a time-out still naming Isn is stale.
             s.data.OnRetransmissionTimeout(Isn, false);
             EXPECT_TRUE(s.congestions.empty());
             EXPECT_FALSE(s.data.IsInRecovery());
         }},
        {"piggyback mode fills the window's last room, then sends a pure acknowledgement",
         1500,
         [](DataSending& s) {
             s.Queue(3000); // the peer's window ends at 1500
             s.data.SendData();
             // After the first segment the peer's window has room for 500 bytes while 2000 are
             // queued. SendData holds back such a cut segment; the next call sends it.
             EXPECT_EQ(s.RangesSent(), (std::vector<SequenceNumberRange>{DataSending::R(0, 1000)}));
             s.data.SendDataOrAcknowledgement();
             s.data.SendDataOrAcknowledgement();
             EXPECT_EQ(s.RangesSent(),
                       (std::vector<SequenceNumberRange>{DataSending::R(0, 1000), DataSending::R(1000, 1500),
                                                         DataSending::R(1500, 1500)}));
         }},
        {"no window probe while data is outstanding or the window reaches beyond",
         1500,
         [](DataSending& s) {
             s.Queue(3000);
             s.data.SendData();
             s.data.SendDataOrAcknowledgement(); // [0, 1500) outstanding, the window used up
             s.data.SendWindowProbe();
             EXPECT_EQ(s.sendWindow.GetHighestSent(), Isn + 1500);
             s.sendWindow.UpdateWindow(Isn + 1500, Isn + 1600);
             // The window has opened by 100 bytes, too little for SendData to use with 1500
             // queued, so nothing new goes out and the highest number sent stays 1500.
             s.Ack(1500); // nothing outstanding, the window reaches beyond
             s.data.SendWindowProbe();
             EXPECT_EQ(s.sendWindow.GetHighestSent(), Isn + 1500);
             s.data.SendDataOrAcknowledgement(); // [1500, 1600)
             s.Ack(1600); // the window used up exactly at next to send
             s.data.SendWindowProbe();
             // The probe is one byte past the peer's window. It raises the highest number sent to
             // 1601 while next to send stays at 1600, since the peer may refuse the byte.
             EXPECT_EQ(s.RangesSent().back(), DataSending::R(1600, 1601));
             EXPECT_EQ(s.sendWindow.GetHighestSent(), Isn + 1601);
             EXPECT_EQ(s.sendWindow.GetNextToSend(), Isn + 1600);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DataSending s(1000, c.peerWindow);
        c.script(s);
    }
}

TEST(TcpDataSender, RegressionAcknowledgedWindowProbeMovesNextToSend)
{
    DataSending s(1000, 1000);
    s.Queue(3000);
    s.data.SendData();
    // The edge equals the number acknowledged, so there is no room and the acknowledgement below
    // cannot send more data.
    s.sendWindow.UpdateWindow(Isn + 1000, Isn + 1000);
    s.Ack(1000); // the peer's window is closed at 1000
    s.data.SendWindowProbe();
    ASSERT_EQ(s.RangesSent().back(), DataSending::R(1000, 1001));
    ASSERT_EQ(s.sendWindow.GetNextToSend(), Isn + 1000);

    // The peer took the probe's byte and opened its window.
    const std::size_t mark = s.RangesSent().size();
    s.sendWindow.UpdateWindow(Isn + 1001, Isn + 6001);
    // 1001 lies above next to send, which the probe left at 1000, but not above the highest number
    // sent, so it is believed. Next to send has to follow it, or the byte at 1000 would be sent
    // again.
    s.Ack(1001);
    EXPECT_EQ(s.sendWindow.GetOldestUnacknowledged(), Isn + 1001);
    EXPECT_EQ(s.sendWindow.GetNextToSend(), Isn + 3000);
    // The remaining 1999 bytes go out as a full segment and a short one of 999. The end of the
    // queue cuts the last one, not the peer's window, so it is not held back.
    EXPECT_EQ(s.SentSince(mark),
              (std::vector<SequenceNumberRange>{DataSending::R(1001, 2001), DataSending::R(2001, 3000)}));
}

TEST(TcpDataSender, RegressionTimeoutRecoveryOpensTheWindowAsSlowStart)
{
    DataSending s(1000);
    // Grow the window to 20 segments: 16 acknowledgements of one segment each.
    s.Queue(16000);
    s.data.SendData();
    // From 4000, sixteen steps of 1000 reach 20000. One acknowledgement per segment matters, as a
    // single one for them all would add just 1000.
    for (std::uint64_t a = 1000; a <= 16000; a += 1000)
        s.Ack(a);
    ASSERT_EQ(s.data.GetCongestionWindow(), 20000u);

    // A flight of 20 segments is lost whole.
    s.Queue(20000);
    std::size_t mark = s.RangesSent().size();
    s.data.SendData();
    ASSERT_EQ(s.SentSince(mark).size(), 20u);
    mark = s.RangesSent().size();
    // The first 16000 bytes are acknowledged, so the oldest outstanding number is Isn + 16000; a
    // time-out for any other number would be ignored.
    s.data.OnRetransmissionTimeout(Isn + 16000, false);

    // Each round acknowledges every segment of the round before, one at a time.
    std::vector<std::size_t> rounds;
    std::vector<SequenceNumberRange> round = s.SentSince(mark);
    // The limit of ten rounds ends the loop even if the sender kept answering acknowledgements
    // with packets.
    while (!round.empty() && rounds.size() < 10)
    {
        rounds.push_back(round.size());
        mark = s.RangesSent().size();
        // These ends are absolute numbers already, so Ack, which adds Isn, is bypassed.
        for (const SequenceNumberRange& r : round)
            s.data.OnAcknowledgement(r.end, {});
        round = s.SentSince(mark);
    }
    // An acknowledgement frees one segment and opens the window by another, so two go out for each
    // and the rounds double. 1 + 2 + 4 + 8 makes 15 of the 20 lost segments, which leaves 5 for
    // the last round.
    EXPECT_EQ(rounds, (std::vector<std::size_t>{1, 2, 4, 8, 5}));
    EXPECT_EQ(s.sendWindow.GetOldestUnacknowledged(), Isn + 36000);
    EXPECT_EQ(s.recoveriesFinished, 1);
}

} // namespace
