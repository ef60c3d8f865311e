#include "Net/ReliableDatagram/TcpPacketReceiver.h"

#include "FakeTcpMaximumSegmentSizeDiscoverer.h"
#include "IO/ActorQueue.h"
#include "IO/ActorQueueProxy.h"
#include "IO/Channels/ManagedMessageChannel.h"
#include "IO/FakeMessageChannel.h"
#include "Net/ReliableDatagram/ErsatzTcpTestSupport.h"
#include "Net/ReliableDatagram/TcpEventMediator.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace Tavrin::Net::ErsatzTcp;
using Tavrin::Testing::DatagramBytes;
using Tavrin::Utility::ConfigurationManager;

namespace {

const std::string Prefix = "[ErsatzTcp RECVTEST] ";

// Sets the simulated-loss key for one test; keys cannot be removed, so it goes back to
// "0", which draws nothing just as an absent key does.
class ScopedSimulatedLoss
{
public:
    explicit ScopedSimulatedLoss(const std::string& value)
    {
        ConfigurationManager::Instance()->Set(TcpPacketReceiver::SimulatedLossKey, value);
    }
    ~ScopedSimulatedLoss() { ConfigurationManager::Instance()->Set(TcpPacketReceiver::SimulatedLossKey, "0"); }
};

// A receiver over a message channel that the test feeds, counting the packets it
// hands on and the random numbers it draws.
struct ReceiverStack
{
    ReceiverStack() : ReceiverStack(true) {}

    explicit ReceiverStack(bool countedDraws)
        : channel(boost::make_shared<Tavrin::Testing::FakeMessageChannel>(service))
        , managed(boost::make_shared<Tavrin::IO::Channels::ManagedMessageChannel>(channel))
        , queue(boost::make_shared<Tavrin::IO::ActorQueue>(service))
        , proxy(boost::make_shared<Tavrin::IO::ActorQueueProxy>(queue))
        , receiver(countedDraws ? TcpPacketReceiver::Create(managed, proxy, mediator, discoverer,
                                                            Tavrin::Chrono::steady_clock::time_point(), Prefix,
                                                            [this]() {
                                                                ++draws;
                                                                return 0.5;
                                                            })
                                : TcpPacketReceiver::Create(managed, proxy, mediator, discoverer,
                                                            Tavrin::Chrono::steady_clock::time_point(), Prefix))
    {
        mediator.SubscribePacketReceived([this](const ErsatzTcpPacket& packet) {
            sequences.push_back(packet.sequenceNumber);
            viewSizes.push_back(packet.datagram.size);
        });
    }

    ~ReceiverStack() { Drain(); }

    void Drain()
    {
        service.restart();
        service.run();
    }

    // Hands the datagram to the pending read and runs its completion.
    void Deliver(const std::string& datagram)
    {
        channel->DeliverMessage(datagram);
        Drain();
    }

    static std::string Datagram(std::uint64_t sequence, std::size_t payload = 0)
    {
        DatagramBytes d;
        d.sequence = sequence;
        d.payload = std::string(payload, 'p');
        return d.Bytes();
    }

    boost::asio::io_service service;
    const boost::shared_ptr<Tavrin::Testing::FakeMessageChannel> channel;
    const Tavrin::IO::Channels::ManagedMessageChannelPtr managed;
    const boost::shared_ptr<Tavrin::IO::ActorQueue> queue;
    const boost::shared_ptr<Tavrin::IO::ActorQueueProxy> proxy;
    TcpEventMediator mediator;
    Tavrin::Testing::FakeTcpMaximumSegmentSizeDiscoverer discoverer;
    int draws = 0;
    boost::shared_ptr<TcpPacketReceiver> receiver;
    std::vector<std::uint64_t> sequences;
    std::vector<std::size_t> viewSizes;
};

std::string ErrorLine(const boost::system::error_code& error)
{
    return "E " + Prefix + "Recv failed:\n" + error.message() + " (" + error.category().name() + ":" +
           std::to_string(error.value()) + ")";
}

// First in this file, so that in a fresh process no test before it has set the key.
// Keys cannot be removed: a repeated run in the same process (--gtest_repeat) finds
// the key the later tests left and skips rather than test a key that is there.
TEST(TcpPacketReceiverSimulatedLoss, AbsentKeyDrawsNothingAndDropsNothing)
{
    std::string value;
    if (ConfigurationManager::Instance()->TryGet(TcpPacketReceiver::SimulatedLossKey, value))
        GTEST_SKIP() << "the simulated-loss key was set earlier in this process";
    ReceiverStack s;
    EXPECT_EQ(s.receiver->GetSimulatedLoss(), 0.0);
    s.receiver->Start();
    for (std::uint64_t i = 1; i <= 5; ++i)
        s.Deliver(ReceiverStack::Datagram(i));
    EXPECT_EQ(s.sequences, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(s.draws, 0);
}

TEST(TcpPacketReceiverSimulatedLoss, SettingIsHeldBetweenZeroAndOne)
{
    // The setting, the probability in force, and whether a draw of 0.5 drops.
    struct Case
    {
        const char* setting;
        double loss;
        bool drawn;
        bool dropped;
    };
    const Case cases[] = {{"0", 0.0, false, false}, {"-2", 0.0, false, false}, {"1", 1.0, true, true},
                          {"5", 1.0, true, true},   {"0.5", 0.5, true, false}, {"0.75", 0.75, true, true},
                          {"nan", 0.0, false, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.setting);
        const ScopedSimulatedLoss loss(c.setting);
        ReceiverStack s;
        EXPECT_EQ(s.receiver->GetSimulatedLoss(), c.loss);
        s.receiver->Start();
        for (std::uint64_t i = 1; i <= 4; ++i)
            s.Deliver(ReceiverStack::Datagram(i));
        EXPECT_EQ(s.draws, c.drawn ? 4 : 0);
        EXPECT_EQ(s.sequences.size(), c.dropped ? 0u : 4u);
        EXPECT_EQ(s.channel->reads, 5); // reading goes on either way
    }
}

TEST(TcpPacketReceiverSimulatedLoss, AQuarterDropsAboutAQuarter)
{
    const ScopedSimulatedLoss loss("0.25");
    ReceiverStack s(false);
    s.receiver->Start();
    const std::string datagram = ReceiverStack::Datagram(1);
    const int count = 10000;
    for (int i = 0; i < count; ++i)
        s.Deliver(datagram);
    const double dropped = count - static_cast<double>(s.sequences.size());
    const double sigma = std::sqrt(count * 0.25 * 0.75);
    EXPECT_NEAR(dropped, 2500.0, 5 * sigma);
}

TEST(TcpPacketReceiverSimulatedLoss, ValueThatIsNotANumberThrows)
{
    const ScopedSimulatedLoss loss("a quarter");
    EXPECT_THROW(ReceiverStack s, Tavrin::Utility::ConfigurationErrorsException);
}

TEST(TcpPacketReceiver, ReadsIntoTwiceTheSegmentSizeAtLeastTheLargestDatagramAndGrowsWithIt)
{
    ReceiverStack s;
    s.discoverer.largest = 400;
    EXPECT_EQ(s.receiver->GetReadBufferSize(), 0u);
    s.receiver->Start();
    EXPECT_EQ(s.channel->PendingReadSize(), 912u);
    s.Deliver(ReceiverStack::Datagram(1, 100));
    // The packet's view is the whole read buffer.
    EXPECT_EQ(s.viewSizes, (std::vector<std::size_t>{912}));
    s.discoverer.size = 1200;
    s.Deliver(ReceiverStack::Datagram(2));
    EXPECT_EQ(s.channel->PendingReadSize(), 2400u);
    // A smaller segment size keeps the larger buffer.
    s.discoverer.size = 456;
    s.Deliver(ReceiverStack::Datagram(3));
    EXPECT_EQ(s.channel->PendingReadSize(), 2400u);
    EXPECT_EQ(s.sequences, (std::vector<std::uint64_t>{1, 2, 3}));
}

// Each end searches for the segment size on its own. While ours is still at its
// first 456 the peer's may already be at the path's 1416: its segments and its
// probes of that size (1416 + 56 bytes) must fit our buffer, or each is lost to it,
// and its search takes the loss for a narrower path and stops below the path's size.
TEST(TcpPacketReceiver, RegressionAPeersLargerSegmentsFitWhileOurSizeIsStillSmall)
{
    ReceiverStack s;
    s.discoverer.largest = 1416;
    s.receiver->Start();
    EXPECT_EQ(s.channel->PendingReadSize(), 1416u + 56u);
    s.Deliver(ReceiverStack::Datagram(1, 1416));
    EXPECT_EQ(s.sequences, (std::vector<std::uint64_t>{1}));
    EXPECT_TRUE(s.channel->HasPendingRead());
}

TEST(TcpPacketReceiver, RegressionOversizedDatagramIsSkippedAndTheNextOneRead)
{
    Tavrin::Testing::ProcessLogCapture& log = Tavrin::Testing::ErsatzTcpLogLines();
    ReceiverStack s;
    s.receiver->Start();
    s.Deliver(ReceiverStack::Datagram(1, 1500 - 32)); // 1500 bytes into 1416 + 56
    EXPECT_TRUE(s.sequences.empty());
    EXPECT_EQ(log.Count(ErrorLine(boost::asio::error::message_size)), 1u);
    ASSERT_TRUE(s.channel->HasPendingRead());
    s.Deliver(ReceiverStack::Datagram(2));
    EXPECT_EQ(s.sequences, (std::vector<std::uint64_t>{2}));
}

TEST(TcpPacketReceiver, RegressionOtherReadErrorsEndReadingAndFailTheStream)
{
    const boost::system::error_code errors[] = {boost::asio::error::connection_refused,
                                                boost::asio::error::operation_aborted,
                                                boost::system::error_code(40, boost::system::system_category())};
    for (const boost::system::error_code& error : errors)
    {
        SCOPED_TRACE(error.message());
        Tavrin::Testing::ProcessLogCapture& log = Tavrin::Testing::ErsatzTcpLogLines();
        const std::size_t before = log.Count(ErrorLine(error));
        ReceiverStack s;
        std::vector<int> failures;
        s.mediator.SubscribeFailure([&](const boost::system::error_code& e, bool graceful) {
            EXPECT_FALSE(graceful);
            EXPECT_EQ(e.category(), boost::system::system_category());
            failures.push_back(e.value());
        });
        s.receiver->Start();
        s.channel->DeliverError(error);
        s.Drain();
        EXPECT_EQ(log.Count(ErrorLine(error)), before + 1);
        EXPECT_FALSE(s.channel->HasPendingRead());
        EXPECT_EQ(s.channel->reads, 1);
        // A deaf stream with nothing outstanding would never time out.
        EXPECT_EQ(failures, std::vector<int>{ECONNABORTED});
    }
}

TEST(TcpPacketReceiver, AbortedChannelEndsReading)
{
    Tavrin::Testing::ProcessLogCapture& log = Tavrin::Testing::ErsatzTcpLogLines();
    ReceiverStack s;
    s.receiver->Start();
    s.managed->Abort();
    s.Drain();
    EXPECT_EQ(log.Count(ErrorLine(boost::asio::error::operation_aborted)), 1u);
    EXPECT_EQ(s.channel->aborts, 1);
    EXPECT_EQ(s.channel->reads, 1);
}

TEST(TcpPacketReceiver, StopWhileAReadIsInFlightDecodesNothingMore)
{
    ReceiverStack s;
    s.receiver->Start();
    s.receiver->Stop();
    s.Deliver(ReceiverStack::Datagram(1));
    EXPECT_TRUE(s.sequences.empty());
    EXPECT_EQ(s.channel->reads, 1);
    EXPECT_FALSE(s.channel->HasPendingRead());
}

TEST(TcpPacketReceiver, StopInsideThePacketEventReadsNoMore)
{
    ReceiverStack s;
    s.mediator.SubscribePacketReceived([&](const ErsatzTcpPacket&) { s.receiver->Stop(); });
    s.receiver->Start();
    s.Deliver(ReceiverStack::Datagram(1));
    EXPECT_EQ(s.sequences.size(), 1u);
    EXPECT_EQ(s.channel->reads, 1);
}

TEST(TcpPacketReceiver, UndecodableDatagramIsDroppedAndReadingGoesOn)
{
    ReceiverStack s;
    s.receiver->Start();
    s.Deliver("short");
    s.Deliver(ReceiverStack::Datagram(7));
    EXPECT_EQ(s.sequences, (std::vector<std::uint64_t>{7}));
}

TEST(TcpPacketReceiver, CompletionAfterTheReceiverIsGoneIsDropped)
{
    ReceiverStack s;
    s.receiver->Start();
    s.channel->DeliverMessage(ReceiverStack::Datagram(1));
    s.receiver.reset();
    s.Drain();
    EXPECT_TRUE(s.sequences.empty());
}

} // namespace
