/*
 * Checks that a closed channel handed to the manager stays alive for a grace period and is then
 * aborted and let go. Each test parks fake channels, moves a manual clock forward and runs the I/O
 * service so that due work can happen; advancing the clock alone is never relied on to abort
 * anything. The manager and the service are singletons shared by the tests, so each test runs
 * until its parked channels are released.
 */
#include "IO/Channels/ClosedChannelManager.h"

#include "IO/FakeMessageChannel.h"
#include "IO/FakeStreamChannel.h"
#include "IO/IOServiceSingleton.h"
#include "Support/ManualClock.h"
#include "Support/ServiceSteps.h"

#include <gtest/gtest.h>

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>

#include <functional>

using Tavrin::IO::Channels::ClosedChannelManager;
using Tavrin::Testing::FakeMessageChannel;
using Tavrin::Testing::FakeStreamChannel;

namespace {

struct ClosedChannelFixture : testing::Test
{
    // Members initialise in declaration order, so the clock exists before the service and the
    // manager are fetched.
    Tavrin::Testing::ManualClock clock;
    Tavrin::IO::io_service& service = Tavrin::IO::IOServiceSingleton::Instance()->GetIOService();
    ClosedChannelManager& manager = *ClosedChannelManager::Instance();

    // For checks that nothing happens, where there is no condition to wait for; RunUntil is for
    // events that must come.
    void RunAWhile() { Tavrin::Testing::RunAWhile(service); }
    void RunUntil(const std::function<bool()>& done) { Tavrin::Testing::RunUntil(service, done); }
};

} // namespace

TEST_F(ClosedChannelFixture, ChannelIsHeldForTheGracePeriodThenAbortedOnce)
{
    EXPECT_EQ(ClosedChannelManager::GracePeriod, boost::chrono::milliseconds(20));
    const boost::shared_ptr<FakeStreamChannel> channel = boost::make_shared<FakeStreamChannel>(service);
    manager.AddStreamChannel(channel);
    EXPECT_EQ(channel.use_count(), 2); // the manager holds it

    clock.Advance(boost::chrono::milliseconds(19));
    RunAWhile();
    EXPECT_EQ(channel->aborts, 0);
    EXPECT_EQ(channel.use_count(), 2);

    // 19 + 1 = 20 ms: the abort is due at exactly the grace period, not only past it.
    clock.Advance(boost::chrono::milliseconds(1));
    RunUntil([&] { return channel->aborts > 0; });
    EXPECT_EQ(channel.use_count(), 1); // let go when aborted
    clock.Advance(boost::chrono::seconds(10));
    RunAWhile();
    EXPECT_EQ(channel->aborts, 1);
}

TEST_F(ClosedChannelFixture, ManagerDropsTheLastReferenceAtTheEndOfTheGracePeriod)
{
    boost::shared_ptr<FakeMessageChannel> channel = boost::make_shared<FakeMessageChannel>(service);
    const boost::weak_ptr<FakeMessageChannel> watched = channel;
    manager.AddMessageChannel(channel);
    channel.reset();
    RunAWhile();
    EXPECT_FALSE(watched.expired()); // nobody else holds it: the manager does
    clock.Advance(ClosedChannelManager::GracePeriod);
    RunUntil([&] { return watched.expired(); });
}

TEST_F(ClosedChannelFixture, ParkingTwiceAbortsTwice)
{
    const boost::shared_ptr<FakeStreamChannel> channel = boost::make_shared<FakeStreamChannel>(service);
    manager.AddStreamChannel(channel);
    // Parking does not merge duplicates: each call adds its own reference and its own abort.
    manager.AddStreamChannel(channel);
    clock.Advance(ClosedChannelManager::GracePeriod);
    RunUntil([&] { return channel->aborts == 2; });
    EXPECT_EQ(channel.use_count(), 1);
}

// abort() takes the channel's own locks, which may hand yet another channel in: it
// must run with the manager's level-0 mutex released.
TEST_F(ClosedChannelFixture, AbortThatParksAnotherChannelNeitherDeadlocksNorBreaksTheLockOrder)
{
    const boost::shared_ptr<FakeStreamChannel> first = boost::make_shared<FakeStreamChannel>(service);
    const boost::shared_ptr<FakeStreamChannel> second = boost::make_shared<FakeStreamChannel>(service);
    first->onAbort = [&] { manager.AddStreamChannel(second); };
    manager.AddStreamChannel(first);
    clock.Advance(ClosedChannelManager::GracePeriod);
    RunUntil([&] { return first->aborts == 1; });
    // Parked during the first abort, so its own period starts then: due at 40 ms, not 20.
    EXPECT_EQ(second.use_count(), 2);
    clock.Advance(ClosedChannelManager::GracePeriod);
    RunUntil([&] { return second->aborts == 1; });
    // The callback refers to locals, and second is destroyed before first.
    first->onAbort = nullptr;
}
