#include "Net/ReliableDatagram/TcpAcknowledgementMonitor.h"
#include "Net/ReliableDatagram/TcpZeroWindowMonitor.h"

#include "FakeTcpMaximumSegmentSizeDiscoverer.h"
#include "Net/ReliableDatagram/StreamParts.h"
#include "Net/ReliableDatagram/TcpDataSender.h"
#include "Net/ReliableDatagram/TcpRoundTripTimer.h"
#include "Net/ReliableDatagram/TcpSendScoreboard.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

using namespace Tavrin::Net::ErsatzTcp;
using Tavrin::Testing::StreamParts;

namespace {

constexpr std::uint64_t Isn = StreamParts::Isn;
constexpr std::uint64_t PeerIsn = StreamParts::PeerIsn;

// Both monitors over the real windows, data sender, round-trip timer and packet
// sender, with the packet-sent event wired as the stream wires it.
class Monitors : public StreamParts
{
public:
    explicit Monitors(std::uint64_t peerWindow = 65536)
        : StreamParts(peerWindow)
        , data(mediator, sendWindow, sendBuffer, *sender, std::unique_ptr<ITcpSendScoreboard>(new TcpSendScoreboard),
               3)
        , roundTrip(sendWindow, discoverer, "[ErsatzTcp MONTEST] ")
        , acknowledgements(
              TcpAcknowledgementMonitor::Create(service, proxy, receiveWindow, discoverer, *sender, data))
        , zeroWindow(TcpZeroWindowMonitor::Create(service, proxy, sendWindow, roundTrip, data))
    {
        discoverer.size = 1000;
        data.SetMaximumSegmentSize(1000);
        mediator.SubscribePacketSent([this](const ErsatzTcpPacket& packet) {
            if (!packet.ping && !packet.pong)
                acknowledgements->CancelDelayedAcknowledgement();
        });
        PeerSyn();
        // What the peer has sent so far is acknowledged.
        sender->SendAcknowledgement();
    }

    // An in-order segment of length bytes arrived.
    void Receive(std::uint64_t length, std::uint32_t timestampValue = 7)
    {
        const std::uint64_t seq = receiveWindow.GetNextExpected();
        receiveWindow.SetNextExpected(seq + length);
        acknowledgements->OnSegmentReceived(seq, timestampValue);
    }

    // Pure acknowledgements sent so far, with their times.
    std::vector<std::int64_t> AcknowledgementTimes() const
    {
        std::vector<std::int64_t> times;
        for (const auto& p : sent)
            if (!p.packet.ping && !p.packet.pong && p.packet.payloadLength == 0)
                times.push_back(p.at);
        return times;
    }

    // Window probes sent so far, with their times.
    std::vector<std::int64_t> ProbeTimes() const
    {
        std::vector<std::int64_t> times;
        for (const auto& p : sent)
            if (p.packet.payloadLength == 1)
                times.push_back(p.at);
        return times;
    }

    Tavrin::Testing::FakeTcpMaximumSegmentSizeDiscoverer discoverer;
    TcpDataSender data;
    TcpRoundTripTimer roundTrip;
    const boost::shared_ptr<TcpAcknowledgementMonitor> acknowledgements;
    const boost::shared_ptr<TcpZeroWindowMonitor> zeroWindow;
};

TEST(TcpAcknowledgementMonitor, DelayedAcknowledgementCases)
{
    struct Case
    {
        const char* name;
        std::function<void(Monitors&)> script;
        std::vector<std::int64_t> acknowledgements; // after the first one, at 0 ms
        bool requestedAtOnce;
    };
    const Case cases[] = {
        {"1999 bytes wait exactly 40 ms", [](Monitors& m) { m.Receive(1999); }, {40}, false},
        {"2000 bytes are acknowledged at once", [](Monitors& m) { m.Receive(2000); }, {}, true},
        {"a second segment does not re-arm",
         [](Monitors& m) {
             m.Receive(600);
             m.At(30);
             m.Receive(300);
         },
         {40},
         false},
        {"a packet sent meanwhile carries the acknowledgement",
         [](Monitors& m) {
             m.Receive(500);
             m.At(20);
             m.Queue(100);
             m.data.SendData();
         },
         {},
         false},
        {"nothing new to acknowledge arms nothing", [](Monitors& m) { m.Receive(0); }, {}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Monitors m;
        c.script(m);
        EXPECT_EQ(m.sender->IsAcknowledgementRequested(), c.requestedAtOnce);
        m.At(39);
        m.At(40);
        m.At(200);
        std::vector<std::int64_t> times = m.AcknowledgementTimes();
        times.erase(times.begin());
        EXPECT_EQ(times, c.acknowledgements);
    }
}

// The peer's segments, not ours, make the two: a peer whose segment size fell back
// after an outage (456 against our 1000 here) otherwise heard one acknowledgement
// every four of its segments, or one per 40 ms in slow start, and grew its window by
// a segment per acknowledgement.
TEST(TcpAcknowledgementMonitor, RegressionEverySecondOfThePeersSmallerSegmentsIsAcknowledgedAtOnce)
{
    Monitors m;
    const auto requested = [&] { return m.sender->IsAcknowledgementRequested(); };
    m.Receive(456);
    EXPECT_FALSE(requested());
    EXPECT_TRUE(m.acknowledgements->IsAcknowledgementDelayed());
    m.Receive(456);
    EXPECT_TRUE(requested());
    // Segment processing sends it; the delayed one is off.
    m.data.SendDataOrAcknowledgement();
    EXPECT_FALSE(m.acknowledgements->IsAcknowledgementDelayed());
    // Measured afresh from there: the largest step since the acknowledgement counts.
    m.Receive(900);
    m.Receive(400);
    EXPECT_FALSE(requested()) << "1300 bytes in steps of up to 900";
    m.Receive(500);
    EXPECT_TRUE(requested()) << "1800 bytes in steps of up to 900";
    m.data.SendDataOrAcknowledgement();
    m.Receive(400);
    m.Receive(400);
    EXPECT_TRUE(requested());
    m.data.SendDataOrAcknowledgement();
    // A step beyond our own segment size (a hole filled) counts as one of ours.
    m.Receive(1500);
    EXPECT_FALSE(requested());
    m.Receive(400);
    EXPECT_FALSE(requested()) << "1900 bytes in steps of up to 1000";
    m.Receive(100);
    EXPECT_TRUE(requested());
}

TEST(TcpAcknowledgementMonitor, EchoesTheTimestampOfSegmentsAtOrBelowTheLastAcknowledgement)
{
    Monitors m;
    const std::uint64_t lastSent = m.receiveWindow.GetLastAcknowledgementSent();
    ASSERT_EQ(lastSent, PeerIsn + 1);
    // Out of order, above the last acknowledgement: the echo stays.
    m.acknowledgements->OnSegmentReceived(lastSent + 500, 99);
    // In order at the last acknowledgement: its TSVal is echoed from now on.
    m.Receive(100, 42);
    m.Receive(100, 43); // above the last acknowledgement sent
    m.At(40);
    ASSERT_EQ(m.sent.size(), 2u);
    EXPECT_EQ(m.sent.back().packet.timestampEcho, 42u);
}

TEST(TcpAcknowledgementMonitor, StoppedSendsNothing)
{
    Monitors m;
    m.Receive(500);
    m.acknowledgements->Stop();
    m.Receive(5000);
    m.At(100);
    EXPECT_EQ(m.AcknowledgementTimes().size(), 1u);
    EXPECT_FALSE(m.sender->IsAcknowledgementRequested());
}

TEST(TcpZeroWindowMonitor, ProbesBackOffToSixtySeconds)
{
    Monitors m(0);
    m.Queue(5000);
    m.zeroWindow->OnWindowAdvertised(0);
    const std::vector<std::int64_t> expected = {1000, 3000, 7000, 15000, 31000, 63000, 123000, 183000, 243000};
    for (const std::int64_t t : expected)
        m.ExpectAt(t, [&] { return !m.ProbeTimes().empty() && m.ProbeTimes().back() == t; });
    EXPECT_EQ(m.ProbeTimes(), expected);
}

TEST(TcpZeroWindowMonitor, OpenWindowResetsTheBackOff)
{
    Monitors m(0);
    m.Queue(5000);
    m.zeroWindow->OnWindowAdvertised(0);
    m.At(1000);
    m.At(3000);
    ASSERT_EQ(m.ProbeTimes().size(), 2u);
    m.zeroWindow->OnWindowAdvertised(100);
    EXPECT_EQ(m.zeroWindow->GetState(), 0u);
    m.At(7000); // the timer was cancelled
    EXPECT_EQ(m.ProbeTimes().size(), 2u);
    m.zeroWindow->OnWindowAdvertised(0);
    m.zeroWindow->OnWindowAdvertised(0); // no second arming
    m.ExpectAt(8000, [&] { return m.ProbeTimes().size() == 3; });
    m.ExpectAt(10000, [&] { return m.ProbeTimes().size() == 4; });
}

TEST(TcpZeroWindowMonitor, WithNothingQueuedTheNextWriteProbesAtOnce)
{
    {
    Monitors m(0);
    m.zeroWindow->OnWindowAdvertised(0);
    m.At(1000);
    EXPECT_EQ(m.zeroWindow->GetState(), 2u);
    EXPECT_TRUE(m.ProbeTimes().empty());
    m.At(5000);
    m.Queue(100);
    m.data.SendData();
    m.zeroWindow->OnDataQueued();
    EXPECT_EQ(m.ProbeTimes(), (std::vector<std::int64_t>{5000}));
    EXPECT_EQ(m.zeroWindow->GetState(), 1u);
    // One probe was sent before: the next interval is two time-outs.
    m.ExpectAt(7000, [&] { return m.ProbeTimes().size() == 2; });
    }
    // A state-2 monitor goes idle on an open window without a timer to cancel.
    Monitors n(0);
    n.zeroWindow->OnWindowAdvertised(0);
    n.At(1000);
    n.zeroWindow->OnWindowAdvertised(10);
    EXPECT_EQ(n.zeroWindow->GetState(), 0u);
    n.zeroWindow->OnDataQueued();
    EXPECT_TRUE(n.ProbeTimes().empty());
}

TEST(TcpZeroWindowMonitor, StoppedProbesNoMore)
{
    Monitors m(0);
    m.Queue(100);
    m.zeroWindow->OnWindowAdvertised(0);
    m.zeroWindow->Stop();
    m.At(1000);
    m.At(100000);
    EXPECT_TRUE(m.ProbeTimes().empty());
}

} // namespace
