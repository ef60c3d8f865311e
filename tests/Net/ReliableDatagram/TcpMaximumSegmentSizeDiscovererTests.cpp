/*
 * Runs the path MTU search of TcpMaximumSegmentSizeDiscoverer against a real packet sender and a
 * manual clock. The search keeps a confirmed size and an upper bound and sends one PING at a time
 * with a size between them: a matching PONG raises the lower end, later echoes without a PONG
 * reduce the upper one, and the search rests when they meet. The Discovery fixture catches
 * outgoing PINGs through the mediator, records them and plays the peer. Tests must let the peer's
 * SYN arrive before they expect a probe, and answer or lose that probe before they expect the
 * next.
 */
#include "Net/ReliableDatagram/TcpMaximumSegmentSizeDiscoverer.h"

#include "Net/ReliableDatagram/StreamParts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

using namespace Tavrin::Net::ErsatzTcp;
using Tavrin::Testing::StreamParts;

namespace {

// The size in use before a probe is confirmed, the lower end of the first search, and the least
// value a ceiling can take.
constexpr std::uint64_t InitialSize = 456;

// A discoverer over the real packet sender. Each PING it sends is seen as the
// packet-sent event handler shows it, and answered at once with a PONG unless the
// test says that probe is lost.
class Discovery : public StreamParts
{
public:
    explicit Discovery(std::uint64_t mtu)
        : discoverer(TcpMaximumSegmentSizeDiscoverer::Create(service, proxy, mediator, receiveWindow, *sender,
                                                             InitialSize, mtu))
    {
        mediator.SubscribePacketSent([this](const ErsatzTcpPacket& packet) {
            if (!packet.ping)
                return;
            discoverer->OnPingSent(packet);
            // A PING's payload is 24 bytes longer than the size it probes: 708 for a probe of 684.
            // The PONG reports that whole payload length in its window field, so pendingPong keeps
            // 708.
            const std::uint64_t size = packet.payloadLength - 24;
            probes.push_back(size);
            probeTimes.push_back(Now());
            // The PONG is only noted here, because this handler runs in the middle of the send.
            // AnswerPending delivers it afterwards.
            if (answer && lost.count(size) == 0)
                pendingPong = packet.payloadLength;
        });
        mediator.SubscribeMaximumSegmentSizeChanged([this](std::uint64_t size) { sizesRaised.push_back(size); });
    }

    // Runs until the next PING has gone out, then answers it.
    void NextProbe()
    {
        const std::size_t before = probes.size();
        Tavrin::Testing::RunUntil(service, [&] { return probes.size() > before; });
        AnswerPending();
    }

    void AnswerPending()
    {
        if (pendingPong == 0)
            return;
        ErsatzTcpPacket pong;
        pong.pong = true;
        pong.window = static_cast<std::uint32_t>(pendingPong);
        // Cleared before the call, so that a PING sent from within it could leave its own answer
        // pending.
        pendingPong = 0;
        discoverer->OnPongReceived(pong);
    }

    // Steps the clock 10 ms at a time, answering each probe, until the search has
    // finished (no probe for 20 ms).
    void RunSearch()
    {
        for (int i = 0; i < 100; ++i)
        {
            const std::size_t before = probes.size();
            clock.Advance(boost::chrono::milliseconds(10));
            Run();
            AnswerPending();
            // One quiet step is not enough, as the next probe may be due a step later. The search
            // counts as finished when nothing is in flight and a second step of 10 ms brings no
            // probe either. The loop gives up after 100 rounds.
            if (probes.size() == before && discoverer->GetProbeSize() == 0)
            {
                clock.Advance(boost::chrono::milliseconds(10));
                Run();
                if (probes.size() == before)
                    return;
            }
        }
        ADD_FAILURE() << "the search never finished";
    }

    void EchoLater(int count)
    {
        // Needs a probe already sent, since it takes the last entry of probeTimes. One millisecond
        // later than that probe means the peer has received something sent after it.
        const Tavrin::IO::RuntimeClock::time_point later = TimeAt(probeTimes.back()) + boost::chrono::milliseconds(1);
        for (int i = 0; i < count; ++i)
            discoverer->OnTimestampEchoed(later);
    }

    const boost::shared_ptr<TcpMaximumSegmentSizeDiscoverer> discoverer;
    // Entry i here and entry i of probeTimes describe the same PING.
    std::vector<std::uint64_t> probes;
    std::vector<std::int64_t> probeTimes;
    std::vector<std::uint64_t> sizesRaised;
    std::set<std::uint64_t> lost;
    bool answer = true;
    std::uint64_t pendingPong = 0;
};

TEST(TcpMaximumSegmentSizeDiscoverer, RegressionCeilingIsHeldToWhatADatagramCarries)
{
    // The ceiling and the first probe for each MTU (0: none, the search has finished
    // at once). Below 540 the bare subtraction gave a ceiling under the initial size,
    // below 84 it wrapped, and the loopback MTU gave PINGs larger than a datagram.
    struct Case
    {
        std::uint64_t mtu;
        std::uint64_t ceiling;
        std::uint64_t firstProbe;
    };
    // The usual ceiling is the MTU less 84: 576 gives 492, and 500 would give 416, so 456 is used.
    // MTU 0 is treated like 9000. For 65536 the limit is 65451, because 56 more bytes make 65507,
    // the largest UDP payload over IPv4.
    const Case cases[] = {{0, 8916, 684},    {68, 456, 0},     {500, 456, 0},       {576, 492, 474},
                          {1500, 1416, 684}, {9000, 8916, 684}, {65536, 65451, 684}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mtu);
        EXPECT_EQ(TcpMaximumSegmentSizeDiscoverer::GetCeiling(c.mtu, InitialSize), c.ceiling);
        Discovery d(c.mtu);
        EXPECT_EQ(d.discoverer->GetCeiling(), c.ceiling);
        d.PeerSyn();
        d.At(100);
        if (c.firstProbe == 0)
        {
            // With the ceiling equal to the initial size the bounds meet from the start, so there
            // is nothing to probe.
            EXPECT_TRUE(d.probes.empty());
            continue;
        }
        ASSERT_EQ(d.probes.size(), 1u);
        EXPECT_EQ(d.probes[0], c.firstProbe);
        // The PING's datagram is as long as a full data packet of that payload.
        EXPECT_EQ(d.channel->messagesWritten.back().size(), c.firstProbe + 56);
    }
}

TEST(TcpMaximumSegmentSizeDiscoverer, WaitsForTheSynPolledEvery100MillisecondsThenProbes10MillisecondsApart)
{
    Discovery d(1500);
    EXPECT_EQ(d.receiveWindow.GetBufferSize(), 65536u);
    d.At(100);
    d.At(200);
    EXPECT_TRUE(d.probes.empty());
    d.At(250);
    // The SYN arrives between two polls, at 250, and is noticed at the next one, 300. From then on
    // the 10 ms spacing applies, provided the probe before has been answered.
    d.PeerSyn();
    d.ExpectAt(300, [&] { return d.probes.size() == 1; });
    d.AnswerPending();
    d.ExpectAt(310, [&] { return d.probes.size() == 2; });
    d.AnswerPending();
    d.ExpectAt(320, [&] { return d.probes.size() == 3; });
    EXPECT_EQ(d.probeTimes, (std::vector<std::int64_t>{300, 310, 320}));
}

TEST(TcpMaximumSegmentSizeDiscoverer, SearchesEachCeilingInTheKnownSteps)
{
    struct Case
    {
        std::uint64_t mtu;
        std::vector<std::uint64_t> probes;
    };
    // The next probe is the smaller of one and a half times the confirmed size, rounded down, and
    // the midpoint to the ceiling, rounded up. From 456 towards 1416 that is 684 rather than 936,
    // then 1026 rather than 1050, then the midpoint 1221 rather than 1539. The last probe is the
    // ceiling itself.
    const Case cases[] = {
        {1500, {684, 1026, 1221, 1319, 1368, 1392, 1404, 1410, 1413, 1415, 1416}},
        {0, {684, 1026, 1539, 2308, 3462, 5193, 7055, 7986, 8451, 8684, 8800, 8858, 8887, 8902, 8909, 8913, 8915,
             8916}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mtu);
        Discovery d(c.mtu);
        d.PeerSyn();
        d.At(100);
        // Answered at 100, before RunSearch moves the clock. Left to RunSearch, the first PING
        // would still be in flight at 110 and the second would go out late, breaking the 10 ms
        // spacing checked below.
        d.AnswerPending();
        d.RunSearch();
        EXPECT_EQ(d.probes, c.probes);
        EXPECT_EQ(d.sizesRaised, c.probes);
        EXPECT_EQ(d.discoverer->GetMaximumSegmentSize(), c.probes.back());
        for (std::size_t i = 1; i < d.probeTimes.size(); ++i)
            EXPECT_EQ(d.probeTimes[i] - d.probeTimes[i - 1], 10);
    }
}

TEST(TcpMaximumSegmentSizeDiscoverer, StartsOverSixHundredSecondsAfterTheBoundsMet)
{
    Discovery d(576); // ceiling 492
    d.lost = {474};
    d.PeerSyn();
    d.At(100);
    ASSERT_EQ(d.probes, (std::vector<std::uint64_t>{474}));
    d.EchoLater(5); // 474 lost: the bound is 473
    EXPECT_EQ(d.discoverer->GetUpperBound(), 473u);
    d.RunSearch();
    EXPECT_EQ(d.probes, (std::vector<std::uint64_t>{474, 465, 469, 471, 472, 473}));
    // The last PONG makes both bounds 473, but that is acted on at the next step, 10 ms later, and
    // the 600 seconds count from there. The new search keeps 473 as its lower end: the midpoint to
    // 492 is 482.5, rounded up to 483.
    const std::int64_t finished = d.probeTimes.back() + 10;
    d.ExpectAt(finished + 600000, [&] { return d.probes.size() == 7; });
    EXPECT_EQ(d.probes.back(), 483u); // the upper bound is the ceiling again
}

TEST(TcpMaximumSegmentSizeDiscoverer, FiveLaterEchoesJudgeTheProbeLostFourDoNot)
{
    Discovery d(1500);
    d.lost = {684};
    d.PeerSyn();
    d.At(100);
    ASSERT_EQ(d.probes.size(), 1u);
    // Echoes of times up to the probe's own say nothing about it.
    for (int i = 0; i < 10; ++i)
        d.discoverer->OnTimestampEchoed(d.TimeAt(100));
    d.EchoLater(4);
    EXPECT_EQ(d.discoverer->GetProbeSize(), 684u);
    EXPECT_EQ(d.discoverer->GetUpperBound(), 1416u);
    d.At(200);
    EXPECT_EQ(d.probes.size(), 1u);

    // The fifth later echo settles it: the upper bound becomes 684 - 1 and no probe is in flight,
    // so the next step may send one.
    d.EchoLater(1);
    EXPECT_EQ(d.discoverer->GetUpperBound(), 683u);
    EXPECT_EQ(d.discoverer->GetProbeSize(), 0u);
    d.ExpectAt(210, [&] { return d.probes.size() == 2; });
    EXPECT_EQ(d.probes[1], 570u); // midpoint of 456 and 683
}

TEST(TcpMaximumSegmentSizeDiscoverer, PongReportingAnotherLengthIsIgnored)
{
    Discovery d(1500);
    d.answer = false;
    d.PeerSyn();
    d.At(100);
    // Only 708 would match. The values next to it are one byte off, and 0 and 23 are below 24,
    // where an unsigned subtraction of the 24 would wrap to a huge size.
    for (const std::uint32_t window : {0u, 23u, 684u + 23u, 684u + 25u})
    {
        ErsatzTcpPacket pong;
        pong.pong = true;
        pong.window = window;
        d.discoverer->OnPongReceived(pong);
    }
    EXPECT_EQ(d.discoverer->GetProbeSize(), 684u);
    EXPECT_EQ(d.discoverer->GetMaximumSegmentSize(), InitialSize);
    EXPECT_TRUE(d.sizesRaised.empty());
}

TEST(TcpMaximumSegmentSizeDiscoverer, CongestionPausesProbingUntilRecoveryHasFinished)
{
    // Kind, then how long after the recovery-finished event the next probe goes out.
    struct Case
    {
        std::uint32_t kind;
        std::int64_t pause;
    };
    for (const Case& c : {Case{0, 100}, Case{1, 1000}, Case{2, 1000}})
    {
        SCOPED_TRACE(c.kind);
        Discovery d(1500);
        d.PeerSyn();
        d.At(100);
        d.AnswerPending(); // 684 confirmed
        d.At(110);         // 1026 in flight
        ASSERT_EQ(d.probes.size(), 2u);
        d.discoverer->OnCongestion(c.kind);
        EXPECT_EQ(d.discoverer->GetProbeSize(), 0u);
        // This PONG has the right length for 1026, but the congestion event has already abandoned
        // that probe, so the size is not confirmed.
        d.AnswerPending(); // the answer comes too late
        EXPECT_EQ(d.discoverer->GetMaximumSegmentSize(), c.kind == 2 ? InitialSize : 684u);
        // Far longer than either pause, and still no probe: the pause is counted from the end of
        // recovery, not from the congestion.
        d.At(5000);
        EXPECT_EQ(d.probes.size(), 2u);
        d.discoverer->OnRecoveryFinished();
        d.ExpectAt(5000 + c.pause, [&] { return d.probes.size() == 3; });
    }
}

TEST(TcpMaximumSegmentSizeDiscoverer, RepeatedTimeOutsFallBackToTheConfirmedThenTheInitialSize)
{
    Discovery d(1500);
    d.PeerSyn();
    d.At(100);
    d.AnswerPending();
    d.RunSearch();
    ASSERT_EQ(d.discoverer->GetMaximumSegmentSize(), 1416u);
    ASSERT_EQ(d.discoverer->GetConfirmedSize(), 1416u);
    d.sizesRaised.clear();

    d.discoverer->OnCongestion(0);
    d.discoverer->OnCongestion(1);
    // Kinds 0 and 1 leave the confirmed size standing, and it is already the size in use, so there
    // is no change to raise.
    EXPECT_TRUE(d.sizesRaised.empty());
    d.discoverer->OnCongestion(2);
    EXPECT_EQ(d.discoverer->GetMaximumSegmentSize(), InitialSize);
    EXPECT_EQ(d.discoverer->GetConfirmedSize(), InitialSize);
    EXPECT_EQ(d.sizesRaised, (std::vector<std::uint64_t>{InitialSize}));
    // The size is already the initial one, so a repeated kind 2 raises no second event.
    d.discoverer->OnCongestion(2);
    EXPECT_EQ(d.sizesRaised.size(), 1u);
}

TEST(TcpMaximumSegmentSizeDiscoverer, StoppedChangesNothing)
{
    Discovery d(1500);
    d.answer = false;
    d.PeerSyn();
    d.At(100);
    ASSERT_EQ(d.probes.size(), 1u);
    d.discoverer->Stop();
    d.discoverer->OnCongestion(2);
    d.discoverer->OnRecoveryFinished();
    // Set by hand, as answer is false. The length is the right one for the probe, so only the stop
    // can be the reason it is ignored.
    d.pendingPong = 684 + 24;
    d.AnswerPending();
    // Past the 600 seconds after which a finished search would start again.
    d.At(700000);
    EXPECT_EQ(d.probes.size(), 1u);
    EXPECT_EQ(d.discoverer->GetMaximumSegmentSize(), InitialSize);
    EXPECT_TRUE(d.sizesRaised.empty());
}

TEST(TcpMaximumSegmentSizeDiscoverer, SetsTheReceiveWindowThreshold)
{
    StreamParts parts;
    TcpReceiveWindow small(600);
    const auto discoverer =
        TcpMaximumSegmentSizeDiscoverer::Create(parts.service, parts.proxy, parts.mediator, small, *parts.sender,
                                                InitialSize, 1500);
    // The threshold is min(456, 300): a window of 600 opens in steps of 300.
    small.Initialize(10, 10 + 600);
    small.SetNextExpected(11);
    small.SetReadPoint(11);
    small.SetLastAcknowledgement(11, 610);
    // The edge could move to 309 + 600 = 909, a gain of 299 over 610, which is under the
    // threshold. At 311 the gain is 301 and the edge moves to 911. With 456 as the threshold it
    // would still stay at 610.
    small.SetNextExpected(309);
    small.SetReadPoint(309);
    EXPECT_EQ(small.GetAdvertisedRightEdge(), 610u);
    small.SetNextExpected(311);
    small.SetReadPoint(311);
    EXPECT_EQ(small.GetAdvertisedRightEdge(), 911u);
}

} // namespace
