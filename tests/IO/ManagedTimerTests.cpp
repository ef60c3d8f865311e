/*
 * Drives timers and their clock with time that moves only when a test moves it. The fixture
 * installs a manual clock, makes one timer on a service without threads and records each handler's
 * error and the clock time that had passed. A test sets an expiry, starts a wait, advances the
 * clock and runs the service itself, so handlers run on the test's own thread. The last tests
 * check the timer exception and the clock's own arithmetic without the fixture.
 */
#include "IO/ManagedTimer.h"

#include "IO/ManagedTimerFactory.h"
#include "IO/RuntimeClock.h"
#include "IO/TimerException.h"
#include "Support/ManualClock.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

using boost::chrono::milliseconds;
using boost::chrono::nanoseconds;
using boost::chrono::seconds;
using Tavrin::IO::ManagedTimer;
using Tavrin::IO::ManagedTimerPtr;
using Tavrin::IO::RuntimeClock;
using Tavrin::Testing::ManualClock;

namespace {

const boost::system::error_code kAborted = boost::asio::error::operation_aborted;

// One timer on a service that the test runs itself, under a manual clock.
class ManagedTimerTest : public ::testing::Test
{
protected:
    // start is read from the manual clock, because clock is declared first and so is installed
    // before the other members are initialised.
    ManagedTimerTest() : timer(ManagedTimer::Create(service)), start(RuntimeClock::now()) {}

    // The handler records its result and the clock's time when it ran.
    ManagedTimer::WaitHandler Record()
    {
        return [this](const boost::system::error_code& error) {
            results.push_back(error);
            times.push_back(RuntimeClock::now() - start);
        };
    }

    // Runs until one more handler has run.
    void RunOne() { ASSERT_EQ(service.run_one(), 1u); }

    // The order of the members matters: the clock is installed before and removed after everything
    // that reads it, and the timer is destroyed before the service it runs on.
    ManualClock clock;
    boost::asio::io_service service;
    ManagedTimerPtr timer;
    const RuntimeClock::time_point start;
    std::vector<boost::system::error_code> results;
    std::vector<RuntimeClock::duration> times;
};

} // namespace

TEST_F(ManagedTimerTest, FiresExactlyAtItsExpiryOnTheManualClock)
{
    timer->ExpiresFromNow(milliseconds(500));
    timer->AsyncWait(Record());
    // One nanosecond short of the expiry, so poll() must find nothing; the next nanosecond makes
    // it due.
    clock.Advance(milliseconds(500) - nanoseconds(1));
    EXPECT_EQ(service.poll(), 0u);
    clock.Advance(nanoseconds(1));
    RunOne();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0]);
    EXPECT_EQ(times[0], milliseconds(500));
}

TEST_F(ManagedTimerTest, NewExpiryCancelsThePendingWaitAndTheNextWaitUsesIt)
{
    timer->ExpiresFromNow(seconds(10));
    timer->AsyncWait(Record());
    // The return value counts the waits that the new expiry cancelled. The cancelled handler is
    // only queued here; it runs in the RunOne() below, at time 0 because the clock has not moved.
    EXPECT_EQ(timer->ExpiresFromNow(seconds(2)), 1u);
    timer->AsyncWait(Record());
    RunOne();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], kAborted);
    EXPECT_EQ(times[0], seconds(0));
    clock.Advance(seconds(2));
    RunOne();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[1]);
    EXPECT_EQ(times[1], seconds(2));
}

TEST_F(ManagedTimerTest, DestroyingTheTimerStillRunsItsPendingHandlerAsAborted)
{
    timer->ExpiresFromNow(seconds(10));
    timer->AsyncWait(Record());
    // The aborted completion is held by the service, not by the timer, so it can still be
    // delivered once the timer is gone.
    timer.reset();
    RunOne();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], kAborted);
}

TEST_F(ManagedTimerTest, ZeroDelayCompletesWithSuccessButNeverInsideAsyncWait)
{
    timer->ExpiresFromNow(seconds(0));
    timer->AsyncWait(Record());
    // Even a wait that is already due completes through the service, so a caller can finish its
    // own work before its handler runs.
    EXPECT_TRUE(results.empty());
    RunOne();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0]);
}

TEST_F(ManagedTimerTest, ExpiresFromNowIsNegativeOncePassedAndSaturatesForHugeDelays)
{
    timer->ExpiresFromNow(seconds(1));
    EXPECT_EQ(timer->ExpiresFromNow(), seconds(1));
    clock.Advance(seconds(3));
    // 1 s of delay less 3 s passed leaves -2 s; the value does not stop at zero.
    EXPECT_EQ(timer->ExpiresFromNow(), seconds(-2));

    timer->ExpiresFromNow(RuntimeClock::duration::max());
    // now + max would overflow, so the expiry is pinned to the latest time point. The time left is
    // then max - now, not the delay that was asked for.
    EXPECT_EQ(timer->ExpiresAt(), RuntimeClock::time_point::max());
    EXPECT_EQ(timer->ExpiresFromNow(), RuntimeClock::time_point::max() - RuntimeClock::now());
    timer->ExpiresFromNow(RuntimeClock::duration::min());
    EXPECT_EQ(timer->ExpiresFromNow(), RuntimeClock::duration::min());
}

TEST_F(ManagedTimerTest, ExpiresAtSetsAnAbsoluteExpiry)
{
    const RuntimeClock::time_point at = start + milliseconds(1500);
    // Zero, because no wait was pending for the new expiry to cancel.
    EXPECT_EQ(timer->ExpiresAt(at), 0u);
    EXPECT_EQ(timer->ExpiresAt(), at);
    timer->AsyncWait(Record());
    clock.Set(at);
    RunOne();
    ASSERT_EQ(times.size(), 1u);
    EXPECT_EQ(times[0], milliseconds(1500));
}

TEST_F(ManagedTimerTest, CancelCountsTheWaitsItCancelled)
{
    EXPECT_EQ(timer->Cancel(), 0u);
    timer->ExpiresFromNow(seconds(5));
    timer->AsyncWait(Record());
    timer->AsyncWait(Record());
    timer->AsyncWait(Record());
    // Takes one of the three waits and leaves two for the Cancel() that follows.
    EXPECT_EQ(timer->CancelOne(), 1u);
    boost::system::error_code error;
    EXPECT_EQ(timer->Cancel(error), 2u);
    EXPECT_FALSE(error);
    // Cancelling only queues the handlers, so each of the three still has to be run.
    for (int i = 0; i < 3; ++i)
        RunOne();
    EXPECT_EQ(results, (std::vector<boost::system::error_code>{kAborted, kAborted, kAborted}));
}

TEST_F(ManagedTimerTest, CancelTimerQuietlyCancelsEveryWait)
{
    timer->ExpiresFromNow(seconds(5));
    timer->AsyncWait(Record());
    timer->AsyncWait(Record());
    Tavrin::IO::CancelTimerQuietly(*timer);
    RunOne();
    RunOne();
    EXPECT_EQ(results, (std::vector<boost::system::error_code>{kAborted, kAborted}));
}

TEST_F(ManagedTimerTest, BlockingWaitReturnsWhenTheClockPassesTheExpiry)
{
    timer->ExpiresFromNow(seconds(30));
    // Wait() blocks this thread, so another one has to move the clock. Either order works: if the
    // clock moves first, the expiry has already passed when the wait begins.
    std::thread mover([this] { clock.Advance(seconds(30)); });
    // Starts as a failure, so that the check below proves Wait() cleared it.
    boost::system::error_code error = kAborted;
    timer->Wait(error);
    mover.join();
    EXPECT_FALSE(error);
    EXPECT_GE(RuntimeClock::now() - start, seconds(30));
    // The raising form returns the same way.
    timer->ExpiresFromNow(seconds(0));
    // The zero delay lets this wait end without another thread to move the clock.
    timer->Wait(TAVRIN_SOURCE_LOCATION);
}

TEST_F(ManagedTimerTest, FactoryMakesIdleTimersOnTheGivenService)
{
    Tavrin::IO::ManagedTimerFactory factory;
    const Tavrin::IO::IManagedTimerPtr made = factory.CreateTimer(service);
    // Compares addresses, since the timer must refer to the caller's service itself.
    EXPECT_EQ(&made->GetIOService(), &service);
    EXPECT_EQ(made->Cancel(), 0u);
    made->ExpiresFromNow(seconds(1));
    made->AsyncWait(Record());
    clock.Advance(seconds(1));
    RunOne();
    EXPECT_EQ(times, (std::vector<RuntimeClock::duration>{seconds(1)}));
}

TEST(TimerException, CarriesTheErrorCodeAndTheThrowSite)
{
    const boost::system::error_code code = boost::asio::error::operation_aborted;
    try
    {
        Tavrin::IO::ThrowTimerException(TAVRIN_SOURCE_LOCATION, code);
        FAIL() << "no exception";
    }
    catch (const Tavrin::Utility::TracedException& e)
    {
        // The exception is caught by its base type, so the cast shows that the thrown type was
        // kept.
        EXPECT_NE(dynamic_cast<const Tavrin::IO::TimerException*>(&e), nullptr);
        ASSERT_TRUE(Tavrin::Core::HasErrorCode(e));
        EXPECT_EQ(Tavrin::Core::GetErrorCode(e), code);
        EXPECT_NE(std::string(e.what()).find("ManagedTimerTests.cpp"), std::string::npos);
    }
}

TEST(RuntimeClock, FollowsAnInstalledSourceAndFallsBackToTheSteadyClock)
{
    EXPECT_FALSE(RuntimeClock::HasSource());
    const RuntimeClock::time_point fixed(seconds(42));
    {
        // The source is installed for this inner scope only; leaving it brings the steady clock
        // back.
        ManualClock clock(fixed);
        EXPECT_TRUE(RuntimeClock::HasSource());
        EXPECT_EQ(RuntimeClock::now(), fixed);
        // Waits are cut into short polls while time can jump.
        EXPECT_EQ(RuntimeClock::ToWaitDuration(seconds(60)), milliseconds(1));
        // Only long waits are shortened; one that is already overdue passes through unchanged.
        EXPECT_EQ(RuntimeClock::ToWaitDuration(nanoseconds(-5)), nanoseconds(-5));
    }
    EXPECT_FALSE(RuntimeClock::HasSource());
    EXPECT_EQ(RuntimeClock::ToWaitDuration(seconds(60)), seconds(60));
    const RuntimeClock::time_point before = Tavrin::Chrono::steady_clock::now();
    EXPECT_GE(RuntimeClock::now(), before);
}

TEST(RuntimeClock, AddAndSubtractSaturate)
{
    typedef RuntimeClock::duration duration;
    typedef RuntimeClock::time_point time_point;
    struct Case
    {
        time_point t;
        duration d;
        time_point sum;
    };
    // Only sums outside the range are pinned. max + min is the exception among the extreme rows:
    // min is -max - 1, so the sum is -1, which fits and must come out exact.
    const Case cases[] = {
        {time_point(seconds(1)), seconds(2), time_point(seconds(3))},
        {time_point(seconds(1)), duration::max(), time_point::max()},
        {time_point(seconds(-1)), duration::min(), time_point::min()},
        {time_point::max(), nanoseconds(1), time_point::max()},
        {time_point::min(), nanoseconds(-1), time_point::min()},
        {time_point::max(), duration::min(), time_point(nanoseconds(-1))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RuntimeClock::Add(c.t, c.d), c.sum) << c.t.time_since_epoch().count() << " + " << c.d.count();

    EXPECT_EQ(RuntimeClock::Subtract(time_point(seconds(5)), time_point(seconds(7))), seconds(-2));
    // The true difference is about twice what a duration can hold, so it is pinned to the nearest
    // end.
    EXPECT_EQ(RuntimeClock::Subtract(time_point::max(), time_point::min()), duration::max());
    EXPECT_EQ(RuntimeClock::Subtract(time_point::min(), time_point::max()), duration::min());
}
