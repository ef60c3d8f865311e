#include "Net/ReliableDatagram/TcpRetransmitMonitor.h"
#include "Net/ReliableDatagram/TcpRoundTripTimer.h"

#include "FakeTcpMaximumSegmentSizeDiscoverer.h"
#include "Net/ReliableDatagram/StreamParts.h"
#include "Net/ReliableDatagram/TcpDataSender.h"
#include "Net/ReliableDatagram/TcpSendScoreboard.h"

#include <boost/system/error_code.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

using namespace Tavrin::Net::ErsatzTcp;
using Tavrin::Testing::StreamParts;

namespace {

constexpr std::uint64_t Isn = StreamParts::Isn;

std::int64_t Ms(const Tavrin::Chrono::steady_clock::duration& d)
{
    return boost::chrono::duration_cast<boost::chrono::milliseconds>(d).count();
}

// The round-trip timer and the retransmit monitor over the real windows, data sender
// and packet sender, wired as the stream wires them: every packet sent with payload
// reaches the monitor.
class Retransmission : public StreamParts
{
public:
    Retransmission()
        : roundTrip(sendWindow, discoverer, "[ErsatzTcp RTOTEST] ")
        , data(mediator, sendWindow, sendBuffer, *sender, std::unique_ptr<ITcpSendScoreboard>(new TcpSendScoreboard),
               3)
        , monitor(TcpRetransmitMonitor::Create(service, proxy, mediator, sendWindow, roundTrip, data))
    {
        discoverer.size = 1000;
        data.SetMaximumSegmentSize(1000);
        mediator.SubscribePacketSent([this](const ErsatzTcpPacket& packet) {
            if (packet.payloadLength > 0)
                monitor->OnDataSent(SequenceNumberRange(packet.sequenceNumber,
                                                        packet.sequenceNumber + packet.payloadLength));
        });
        mediator.SubscribeCongestion([this](std::uint32_t kind) {
            kinds.push_back(kind);
            timeouts.push_back(Now());
        });
        mediator.SubscribeFailure([this](const boost::system::error_code& error, bool graceful) {
            failure = error;
            failedAt = Now();
            EXPECT_FALSE(graceful);
        });
    }

    // As segment processing hands on an acknowledgement: the monitor first.
    void Ack(std::uint64_t offset)
    {
        monitor->OnAcknowledgement(Isn + offset);
        data.OnAcknowledgement(Isn + offset, {});
    }

    // Expects a time-out at each of the times (ms) and nothing in between.
    void ExpectTimeoutsAt(const std::vector<std::int64_t>& times)
    {
        for (const std::int64_t t : times)
        {
            const std::size_t before = timeouts.size();
            ExpectAt(t, [&] { return timeouts.size() > before; });
            ASSERT_EQ(timeouts.back(), t);
        }
    }

    Tavrin::Testing::FakeTcpMaximumSegmentSizeDiscoverer discoverer;
    TcpRoundTripTimer roundTrip;
    TcpDataSender data;
    const boost::shared_ptr<TcpRetransmitMonitor> monitor;
    std::vector<std::uint32_t> kinds;
    std::vector<std::int64_t> timeouts;
    boost::system::error_code failure;
    std::int64_t failedAt = -1;
};

// Every 3 s from the first time, up to the last time.
std::vector<std::int64_t> Every3s(std::int64_t first, std::int64_t last)
{
    std::vector<std::int64_t> times;
    for (std::int64_t t = first; t <= last; t += 3000)
        times.push_back(t);
    return times;
}

TEST(TcpRoundTripTimer, TimeOutBeforeSamplesBackOffAndFloor)
{
    {
    Retransmission r;
    EXPECT_EQ(Ms(r.roundTrip.GetRetransmissionTimeout()), 1000);
    // New sequence numbers each time: plain back-off up to 60 s.
    std::vector<std::int64_t> rtos;
    for (std::uint64_t seq = 1; seq <= 7; ++seq)
    {
        EXPECT_FALSE(r.roundTrip.OnTimeout(seq));
        rtos.push_back(Ms(r.roundTrip.GetRetransmissionTimeout()));
    }
    EXPECT_EQ(rtos, (std::vector<std::int64_t>{2000, 4000, 8000, 16000, 32000, 60000, 60000}));
    }
    {
    // The third time-out in a row of one number resets to 3 s.
    Retransmission s;
    EXPECT_FALSE(s.roundTrip.OnTimeout(5));
    EXPECT_FALSE(s.roundTrip.OnTimeout(5));
    EXPECT_TRUE(s.roundTrip.OnTimeout(5));
    EXPECT_EQ(Ms(s.roundTrip.GetRetransmissionTimeout()), 3000);
    EXPECT_TRUE(s.roundTrip.OnTimeout(5));
    EXPECT_FALSE(s.roundTrip.OnTimeout(6));
    }
    {
    // A sample of 0 ms gives the floor of 500 ms.
    Retransmission t;
    t.sendWindow.SetNextToSend(Isn + 100);
    t.roundTrip.OnAcknowledgementSample(Isn + 100, Tavrin::IO::RuntimeClock::now());
    EXPECT_EQ(Ms(t.roundTrip.GetRetransmissionTimeout()), 500);
    }
}

TEST(TcpRoundTripTimer, SampleWeightFollowsTheFlight)
{
    // Flight in segments, then SRTT and RTTVAR after samples of 100 and 200 ms.
    struct Case
    {
        std::uint64_t flightSegments;
        std::int64_t srtt;
        std::int64_t rttvar;
        const char* line;
    };
    const Case cases[] = {
        {10, 102, 52, "D [ErsatzTcp RTOTEST] Round Trip Measurement RTT=200 RTTVAR=52 SRTT=102 RTO=500"}, // 0.2
        {1, 112, 62, "D [ErsatzTcp RTOTEST] Round Trip Measurement RTT=200 RTTVAR=62 SRTT=112 RTO=500"}, // 1
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.flightSegments);
        Tavrin::Testing::ProcessLogCapture& log = Tavrin::Testing::ErsatzTcpLogLines();
        Retransmission r;
        r.sendWindow.SetNextToSend(Isn + c.flightSegments * 1000);
        r.At(100);
        r.roundTrip.OnAcknowledgementSample(Isn + 1, r.TimeAt(0));
        EXPECT_EQ(Ms(r.roundTrip.GetSmoothedRoundTripTime()), 100);
        r.At(300);
        r.roundTrip.OnAcknowledgementSample(Isn + 1, r.TimeAt(100));
        EXPECT_EQ(Ms(r.roundTrip.GetSmoothedRoundTripTime()), c.srtt);
        EXPECT_EQ(Ms(r.roundTrip.GetRoundTripTimeVariation()), c.rttvar);
        EXPECT_EQ(log.Lines().back(), c.line);
        // A packet that acknowledges nothing new gives no sample.
        r.sendWindow.SetOldestUnacknowledged(Isn + 1);
        r.roundTrip.OnAcknowledgementSample(Isn + 1, r.TimeAt(0));
        EXPECT_EQ(Ms(r.roundTrip.GetSmoothedRoundTripTime()), c.srtt);
    }
}

TEST(TcpRetransmitMonitor, TimesOutAt1And3And7ThenEvery3SecondsAndGivesUpAt91)
{
    Retransmission r;
    r.Queue(1000);
    r.data.SendData();
    std::vector<std::int64_t> times = {1000, 3000};
    for (const std::int64_t t : Every3s(7000, 88000))
        times.push_back(t);
    r.ExpectTimeoutsAt(times);
    // Time-outs of kind 1, and from the third on of kind 2 (the estimate was reset).
    ASSERT_EQ(r.kinds.size(), times.size());
    EXPECT_EQ(r.kinds[0], 1u);
    EXPECT_EQ(r.kinds[1], 1u);
    for (std::size_t i = 2; i < r.kinds.size(); ++i)
        EXPECT_EQ(r.kinds[i], 2u);
    EXPECT_FALSE(r.failure);
    r.ExpectAt(91000, [&] { return static_cast<bool>(r.failure); });
    EXPECT_EQ(r.failure, boost::system::error_code(ETIMEDOUT, boost::system::system_category()));
    EXPECT_EQ(r.failedAt, 91000);
    // Not armed again.
    const std::size_t count = r.timeouts.size();
    r.At(200000);
    EXPECT_EQ(r.timeouts.size(), count);
}

TEST(TcpRetransmitMonitor, AcknowledgementOfNewDataRestartsTheCount)
{
    Retransmission r;
    r.Queue(2000);
    r.data.SendData();
    std::vector<std::int64_t> times = {1000, 3000};
    for (const std::int64_t t : Every3s(7000, 82000))
        times.push_back(t);
    r.ExpectTimeoutsAt(times);
    r.At(84000);
    r.Ack(1000); // times [1000, 2000) from now, with the time-out of 3 s
    std::vector<std::int64_t> after = {87000, 93000, 105000};
    for (const std::int64_t t : Every3s(108000, 171000))
        after.push_back(t);
    r.ExpectTimeoutsAt(after);
    EXPECT_FALSE(r.failure);
    r.ExpectAt(174000, [&] { return static_cast<bool>(r.failure); });
    EXPECT_EQ(r.failedAt, 174000);
}

TEST(TcpRetransmitMonitor, DuplicateAcknowledgementNeitherRearmsNorCancels)
{
    Retransmission r;
    r.Queue(2000);
    r.data.SendData();
    r.At(500);
    r.Ack(0);
    r.ExpectTimeoutsAt({1000});
}

TEST(TcpRetransmitMonitor, AcknowledgementOfEverythingLeavesTheTimerIdle)
{
    Retransmission r;
    r.Queue(2000);
    r.data.SendData();
    r.At(500);
    r.Ack(2000);
    r.At(1000);
    r.At(100000);
    EXPECT_TRUE(r.timeouts.empty());
    // The next payload sent starts timing again.
    r.Queue(500);
    r.data.SendData();
    r.ExpectTimeoutsAt({101000});
}

TEST(TcpRetransmitMonitor, StopEndsTiming)
{
    Retransmission r;
    r.Queue(1000);
    r.data.SendData();
    r.monitor->Stop();
    r.At(1000);
    r.At(100000);
    EXPECT_TRUE(r.timeouts.empty());
    EXPECT_FALSE(r.failure);
}

} // namespace
