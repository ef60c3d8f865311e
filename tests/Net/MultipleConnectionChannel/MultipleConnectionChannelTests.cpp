// The channel over connections in memory: the driving of the core (reads kept
// outstanding, segment writes, the timer on the runtime clock), its user-facing
// completions, and whole transfers with connections that fail at every point.
#include "Net/MultipleConnectionChannel/MultipleConnectionChannel.h"

#include "IO/IOWorkGuard.h"
#include "Net/MultipleConnectionChannel/ChannelPair.h"
#include "Net/MultipleConnectionChannel/StreamPipe.h"
#include "Net/MultipleConnectionChannel/StreamTraffic.h"
#include "Support/IOServiceRunner.h"
#include "Support/ManualClock.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

const std::size_t kPipeCapacity = 64 * 1024;
const std::chrono::seconds kWatchdog(120);

typedef boost::shared_ptr<StreamTraffic> TrafficPtr;
typedef std::vector<std::pair<StreamPipe::EndPtr, StreamPipe::EndPtr>> Pipes;

// Makes A and B over the given number of new pipes, numbered 0 up.
void JoinOverPipes(IO::io_service& service, int connections, const boost::shared_ptr<PipeFaults>& faults,
                   Pipes& pipes, const std::shared_ptr<LossRecord>& lossesA,
                   const std::shared_ptr<LossRecord>& lossesB, Net::MultipleConnectionChannelPtr& a,
                   Net::MultipleConnectionChannelPtr& b)
{
    for (int number = 0; number < connections; ++number)
    {
        pipes.push_back(StreamPipe::Create(service, kPipeCapacity, faults));
        if (number == 0)
        {
            a = MakeChannel(service, true, pipes[0].first, 0, lossesA);
            b = MakeChannel(service, false, pipes[0].second, 0, lossesB);
        }
        else
        {
            a->AddChannel(pipes.back().first, number);
            b->AddChannel(pipes.back().second, number);
        }
    }
}

// A and B over the given number of pipes, on two I/O threads.
class ChannelsOverPipes : public ::testing::Test
{
protected:
    void Connect(int connections) { JoinOverPipes(runner.Service(), connections, {}, pipes, lossesA, lossesB, a, b); }

    ~ChannelsOverPipes() override
    {
        if (a)
            a->abort();
        if (b)
            b->abort();
    }

    IOServiceRunner runner{2};
    Pipes pipes;
    std::shared_ptr<LossRecord> lossesA = std::make_shared<LossRecord>();
    std::shared_ptr<LossRecord> lossesB = std::make_shared<LossRecord>();
    Net::MultipleConnectionChannelPtr a;
    Net::MultipleConnectionChannelPtr b;
};

void ExpectSameStream(const StreamTraffic::Direction& written, const StreamTraffic::Direction& read)
{
    EXPECT_FALSE(written.error) << written.error.message();
    EXPECT_EQ(read.error, boost::asio::error::eof) << read.error.message();
    EXPECT_EQ(read.bytes, written.bytes);
    EXPECT_EQ(read.sha256, written.sha256);
}

TEST_F(ChannelsOverPipes, MovesBothWaysOverTwoConnectionsAndEndsWithEndOfStream)
{
    Connect(2);
    const TrafficPtr userA = boost::make_shared<StreamTraffic>(a, 4 << 20, 1);
    const TrafficPtr userB = boost::make_shared<StreamTraffic>(b, 3 << 20, 2);
    for (const TrafficPtr& user : {userA, userB})
    {
        user->StartWriting();
        user->StartReading();
    }
    ASSERT_TRUE(userA->Wait(kWatchdog) && userB->Wait(kWatchdog));
    ExpectSameStream(userA->Written(), userB->Read());
    ExpectSameStream(userB->Written(), userA->Read());
    EXPECT_EQ(userB->Read().bytes, 4u << 20);
    EXPECT_TRUE(lossesA->Numbers().empty());
    EXPECT_TRUE(lossesB->Numbers().empty());
    // The data went on connection 0; connection 1 carried nothing.
    EXPECT_EQ(pipes[1].first->Written(), 0u);
    EXPECT_EQ(pipes[1].second->Written(), 0u);
}

TEST_F(ChannelsOverPipes, RegressionBothUsersWritingBeforeReadingDoNotDeadlock)
{
    Connect(1);
    // A writes and reads at once; B writes all of its 64 MiB before it reads.
    const std::uint64_t size = 64 << 20;
    const TrafficPtr userA = boost::make_shared<StreamTraffic>(a, size, 3);
    const TrafficPtr userB = boost::make_shared<StreamTraffic>(b, size, 4);
    const boost::weak_ptr<StreamTraffic> weakB = userB;
    userB->onWritten = [weakB](const boost::system::error_code&) {
        if (const TrafficPtr user = weakB.lock())
            user->StartReading();
    };
    userA->StartWriting();
    userA->StartReading();
    userB->StartWriting();
    ASSERT_TRUE(userA->Wait(kWatchdog)) << "A hangs: " << userA->Written().bytes << " written, "
                                        << userA->Read().bytes << " read";
    ASSERT_TRUE(userB->Wait(kWatchdog)) << "B hangs";
    ExpectSameStream(userA->Written(), userB->Read());
    ExpectSameStream(userB->Written(), userA->Read());
}

TEST_F(ChannelsOverPipes, RegressionShutdownThenCloseAtItsCompletionLosesNothing)
{
    Connect(2);
    // Connection 0 has gone silent both ways: what A sends on it is lost, and only
    // the fail-over to connection 1 (after the 3 s time-out) brings it to B. A shut
    // down that completed before B acknowledged would let A's close drop it all.
    pipes[0].first->Swallow(true);
    pipes[0].second->Swallow(true);
    const TrafficPtr userA = boost::make_shared<StreamTraffic>(a, 100 * 1024, 5);
    const TrafficPtr userB = boost::make_shared<StreamTraffic>(b, 0, 6);
    const boost::weak_ptr<Net::MultipleConnectionChannel> weakA = a;
    userA->onWritten = [weakA](const boost::system::error_code&) {
        if (const Net::MultipleConnectionChannelPtr channel = weakA.lock())
            channel->close();
    };
    userA->StartWriting();
    userB->StartReading();
    ASSERT_TRUE(userA->Wait(kWatchdog) && userB->Wait(kWatchdog));
    ExpectSameStream(userA->Written(), userB->Read());
    EXPECT_EQ(userB->Read().bytes, 100u * 1024);
}

// Runs the test's own service on this thread until done() holds, for at most ten
// thousand turns of at most 10 ms each.
template <typename Done>
bool RunUntil(IO::io_service& service, Done done)
{
    for (int turn = 0; turn < 10000 && !done(); ++turn)
    {
        service.restart();
        service.run_one_for(std::chrono::milliseconds(10));
    }
    return done();
}

void Drain(IO::io_service& service)
{
    service.restart();
    while (service.poll() > 0)
    {
    }
}

TEST(MultipleConnectionChannel, TimerWakesTheCoreAtItsExactDeadlinesOnTheRuntimeClock)
{
    ManualClock clock;
    const ManualClock::time_point start = IO::RuntimeClock::now();
    IO::io_service service;
    IO::IOWorkGuard work(service);
    Pipes pipes;
    const std::shared_ptr<LossRecord> losses = std::make_shared<LossRecord>();
    for (int number = 0; number < 2; ++number)
        pipes.push_back(StreamPipe::Create(service, kPipeCapacity));
    // Connection 0 has gone silent both ways.
    pipes[0].first->Swallow(true);
    pipes[0].second->Swallow(true);
    const Net::MultipleConnectionChannelPtr a = MakeChannel(service, true, pipes[0].first, 0, losses);
    const Net::MultipleConnectionChannelPtr b = MakeChannel(service, false, pipes[0].second, 0, losses);
    a->AddChannel(pipes[1].first, 1);
    b->AddChannel(pipes[1].second, 1);

    std::vector<char> received(1000);
    std::size_t receivedBytes = 0;
    b->async_read_some(boost::asio::buffer(received),
                       [&receivedBytes](const boost::system::error_code&, std::size_t n) { receivedBytes = n; });
    const std::string keystroke(100, 'k');
    a->async_write_some(boost::asio::buffer(keystroke), [](const boost::system::error_code&, std::size_t) {});
    Drain(service);
    EXPECT_EQ(pipes[0].first->Written(), 130u) << "sent on connection 0 at once";

    clock.Set(start + boost::chrono::seconds(3) - boost::chrono::milliseconds(1));
    Drain(service);
    EXPECT_EQ(receivedBytes, 0u);
    clock.Set(start + boost::chrono::seconds(3));
    ASSERT_TRUE(RunUntil(service, [&] { return receivedBytes == 100; }));
    EXPECT_EQ(pipes[1].first->Written(), 130u);

    // B acknowledges 200 ms after the bytes arrived, on both of its connections
    // (connection 0 seems stalled to it too).
    clock.Set(start + boost::chrono::milliseconds(3199));
    Drain(service);
    EXPECT_EQ(pipes[1].second->Written(), 0u);
    clock.Set(start + boost::chrono::milliseconds(3200));
    ASSERT_TRUE(RunUntil(service, [&] { return pipes[1].second->Written() == 30; }));
    EXPECT_EQ(pipes[0].second->Written(), 30u);
    EXPECT_TRUE(losses->Numbers().empty());
    a->abort();
    b->abort();
    Drain(service);
}

class ChannelsEndedByTheirUser : public ChannelsOverPipes, public ::testing::WithParamInterface<bool>
{
};

TEST_P(ChannelsEndedByTheirUser, WaitingOperationsEndWithConnectionAbortedAndNoLossIsReported)
{
    const bool graceful = GetParam();
    Connect(2);
    std::promise<boost::system::error_code> read;
    std::vector<char> readBuffer(100);
    a->async_read_some(boost::asio::buffer(readBuffer),
                       [&read](const boost::system::error_code& error, std::size_t) { read.set_value(error); });
    // B's user starts the channel with a read of nothing, then reads nothing more: A
    // writes what B may hold, then its write waits. That is B's read buffer and A's
    // send buffer: 12 segments.
    b->async_read_some(boost::asio::mutable_buffer(), [](const boost::system::error_code&, std::size_t) {});
    const std::size_t held = 12 * kSegmentSize;
    const std::vector<char> data(4 << 20, 'd');
    std::promise<boost::system::error_code> write;
    std::promise<void> full;
    std::size_t offset = 0;
    std::function<void(const boost::system::error_code&, std::size_t)> onWrite;
    onWrite = [&](const boost::system::error_code& error, std::size_t n) {
        const bool wasFull = offset >= held;
        offset += n;
        if (error || offset == data.size())
            return write.set_value(error);
        if (!wasFull && offset >= held)
            full.set_value();
        a->async_write_some(boost::asio::buffer(&data[offset], data.size() - offset), onWrite);
    };
    a->async_write_some(boost::asio::buffer(data), onWrite);
    std::future<boost::system::error_code> written = write.get_future();
    if (full.get_future().wait_for(kWatchdog) != std::future_status::ready)
    {
        // The completions use this frame: they must be over before it is.
        a->abort();
        b->abort();
        runner.Join();
        FAIL() << "A's writes stopped at " << offset << " bytes";
    }
    if (graceful)
        a->close();
    else
        a->abort();
    ASSERT_EQ(written.wait_for(kWatchdog), std::future_status::ready);
    EXPECT_EQ(written.get(), boost::asio::error::connection_aborted);
    EXPECT_EQ(read.get_future().get(), boost::asio::error::connection_aborted);
    EXPECT_EQ(offset, held) << "nothing more was taken";
    b->abort();
    runner.Join();
    EXPECT_TRUE(lossesA->Numbers().empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, ChannelsEndedByTheirUser, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Close") : std::string("Abort");
                         });

// ---------------------------------------------------------------------------------
// Failure at every point: the n-th operation on the connections fails.

struct Outcome
{
    bool finished = false;
    StreamTraffic::Direction writtenA, readA, writtenB, readB;
};

Outcome Transfer(int connections, long failAt, long* operations)
{
    Outcome outcome;
    const boost::shared_ptr<PipeFaults> faults = boost::make_shared<PipeFaults>();
    faults->failAt = failAt;
    boost::weak_ptr<Net::MultipleConnectionChannel> weakA;
    boost::weak_ptr<Net::MultipleConnectionChannel> weakB;
    boost::weak_ptr<StreamTraffic> weakUser;
    {
        IOServiceRunner runner(2);
        Pipes pipes;
        const std::shared_ptr<LossRecord> losses = std::make_shared<LossRecord>();
        Net::MultipleConnectionChannelPtr a;
        Net::MultipleConnectionChannelPtr b;
        JoinOverPipes(runner.Service(), connections, faults, pipes, losses, losses, a, b);
        const TrafficPtr userA = boost::make_shared<StreamTraffic>(a, 300 * 1024, 7);
        const TrafficPtr userB = boost::make_shared<StreamTraffic>(b, 200 * 1024, 8);
        for (const TrafficPtr& user : {userA, userB})
        {
            user->StartWriting();
            user->StartReading();
        }
        outcome.finished = userA->Wait(kWatchdog) && userB->Wait(kWatchdog);
        outcome.writtenA = userA->Written();
        outcome.readA = userA->Read();
        outcome.writtenB = userB->Written();
        outcome.readB = userB->Read();
        weakA = a;
        weakB = b;
        weakUser = userA;
        a->abort();
        b->abort();
        pipes.clear();
        a.reset();
        b.reset();
    }
    // Nothing holds the channels or their users once the threads are done.
    EXPECT_TRUE(weakA.expired() && weakB.expired() && weakUser.expired());
    if (operations != nullptr)
        *operations = faults->operations;
    return outcome;
}

class ChannelFailurePoints : public ::testing::TestWithParam<int>
{
};

TEST_P(ChannelFailurePoints, EachEndsCleanlyWithOneCompletionPerUserOperation)
{
    const int connections = GetParam();
    long total = 0;
    const Outcome clean = Transfer(connections, -1, &total);
    ASSERT_TRUE(clean.finished);
    ExpectSameStream(clean.writtenA, clean.readB);
    ASSERT_GT(total, 20);
    for (long n = 0; n <= total; ++n)
    {
        SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(total) + " fails");
        const Outcome outcome = Transfer(connections, n, nullptr);
        ASSERT_TRUE(outcome.finished) << "a hang";
        for (const StreamTraffic::Direction* direction :
             {&outcome.writtenA, &outcome.readA, &outcome.writtenB, &outcome.readB})
            EXPECT_EQ(direction->completions, direction->operations);
        if (connections > 1)
        {
            // One connection lost, the other carries the whole stream.
            ExpectSameStream(outcome.writtenA, outcome.readB);
            ExpectSameStream(outcome.writtenB, outcome.readA);
        }
        else
        {
            // What arrived is what was written, up to the end.
            EXPECT_LE(outcome.readB.bytes, outcome.writtenA.bytes);
            EXPECT_LE(outcome.readA.bytes, outcome.writtenB.bytes);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Connections, ChannelFailurePoints, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("One") : std::string("Two");
                         });

} // namespace
} // namespace Testing
} // namespace Tavrin
