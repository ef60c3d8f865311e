/*
 * Checks an action that runs once after a delay and is cancelled by dropping its handle. A
 * ManualClock moves the time, so the tests can place themselves one nanosecond before or after an
 * expiry without sleeping. Three tests run the io_service on the test thread for exact orders of
 * events; the last lets drops race with expiries on eight threads. Each action is observed through
 * a counter or a list of run times.
 */
#include "IO/DelayedAction.h"

#include "IO/ManagedTimer.h"
#include "IO/RuntimeClock.h"
#include "Support/IOServiceRunner.h"
#include "Support/ManualClock.h"

#include <boost/asio/io_service.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using boost::chrono::milliseconds;
using boost::chrono::nanoseconds;
using boost::chrono::seconds;
using Tavrin::IO::DelayedAction;
using Tavrin::IO::DelayedActionPtr;
using Tavrin::IO::RuntimeClock;
using Tavrin::Testing::IOServiceRunner;
using Tavrin::Testing::ManualClock;

TEST(DelayedAction, KeptActionRunsOnceWhenItsDelayHasPassed)
{
    ManualClock clock;
    boost::asio::io_service service;
    const RuntimeClock::time_point start = RuntimeClock::now();
    std::vector<RuntimeClock::duration> runs;
    // The handle has to be kept in a variable: dropping it cancels the action, as the next test
    // shows.
    const DelayedActionPtr action =
        DelayedAction::Create(service, seconds(2), [&] { runs.push_back(RuntimeClock::now() - start); });
    clock.Advance(seconds(2) - nanoseconds(1));
    // poll returns the number of handlers it ran, so 0 means that nothing fired one nanosecond
    // early.
    EXPECT_EQ(service.poll(), 0u);
    clock.Advance(nanoseconds(1));
    // run() returns once nothing is pending any more: the action cannot run twice.
    service.run();
    // A single entry of exactly two seconds. No tolerance is needed, because the clock only moves
    // when the test advances it.
    EXPECT_EQ(runs, (std::vector<RuntimeClock::duration>{seconds(2)}));
}

TEST(DelayedAction, ActionDroppedBeforeItsDelayNeverRuns)
{
    ManualClock clock;
    boost::asio::io_service service;
    int runs = 0;
    DelayedActionPtr action = DelayedAction::Create(service, seconds(2), [&] { ++runs; });
    clock.Advance(seconds(1));
    action.reset();
    // Moves well past the two seconds, so the action would be due if dropping it at one second had
    // not cancelled it.
    clock.Advance(seconds(5));
    service.run();
    EXPECT_EQ(runs, 0);
}

TEST(DelayedAction, ActionDroppedAfterExpiryButBeforeItsCompletionRanNeverRuns)
{
    // Both timers are due in the same reactor pass; the earlier one runs first
    // and drops the action while the action's own success completion is queued.
    ManualClock clock;
    boost::asio::io_service service;
    int runs = 0;
    DelayedActionPtr action = DelayedAction::Create(service, seconds(2), [&] { ++runs; });
    const Tavrin::IO::ManagedTimerPtr dropper = Tavrin::IO::ManagedTimer::Create(service);
    // One nanosecond earlier than the action. The single Advance below makes both due together,
    // and the order of expiry puts this timer first.
    dropper->ExpiresFromNow(seconds(2) - nanoseconds(1));
    bool dropped = false;
    dropper->AsyncWait([&](const boost::system::error_code& error) {
        ASSERT_FALSE(error);
        action.reset();
        dropped = true;
    });
    clock.Advance(seconds(2));
    service.run();
    // Confirms that the drop really happened in the timer's callback, so the zero below is not
    // checked for a different case.
    EXPECT_TRUE(dropped);
    EXPECT_EQ(runs, 0);
}

TEST(DelayedAction, ActionsRunExactlyOnceOrNotAtAllWhenDropsRaceTheExpiry)
{
    // Half of the actions are dropped by the test thread while eight I/O threads
    // are firing them: a dropped one may have started already, but none runs
    // twice, and every kept one runs exactly once.
    const int count = 2000;
    ManualClock clock;
    // Atomics can be neither copied nor moved, so each lives in its own allocation. This also
    // keeps the addresses that the actions capture valid, and the vector is declared outside the
    // block so that it outlives the runner.
    std::vector<std::unique_ptr<std::atomic<int>>> runs;
    for (int i = 0; i < count; ++i)
        runs.emplace_back(new std::atomic<int>(0));
    std::atomic<int> keptRuns{0};
    std::promise<void> allKeptRan;
    {
        IOServiceRunner runner(8);
        std::vector<DelayedActionPtr> actions;
        std::vector<bool> keep(count);
        for (int i = 0; i < count; ++i)
        {
            // Even indexes are kept and odd ones dropped, 1000 of each.
            keep[i] = i % 2 == 0;
            std::atomic<int>* counter = runs[i].get();
            const bool kept = keep[i];
            // The delays run from 1 to 7 ms: index 0 gets 1, index 6 gets 7 and index 7 gets 1
            // again. The counter pointer and kept are copied because they change with each pass;
            // only the shared total and the promise are taken by reference.
            actions.push_back(DelayedAction::Create(runner.Service(), milliseconds(1 + i % 7), [=, &keptRuns, &allKeptRan] {
                ++*counter;
                // The total reaches 1000 exactly once, so the promise is set once.
                if (kept && ++keptRuns == count / 2)
                    allKeptRan.set_value();
            }));
        }
        std::vector<int> dropOrder;
        for (int i = 1; i < count; i += 2)
            dropOrder.push_back(i);
        // A fixed seed, so the drops follow no index order but do not vary from run to run.
        std::shuffle(dropOrder.begin(), dropOrder.end(), std::mt19937(5));
        std::thread mover([&] {
            // Eight steps of 1 ms go past the longest delay of 7 ms, so every kept action becomes
            // due.
            for (int step = 0; step < 8; ++step)
            {
                clock.Advance(milliseconds(1));
                std::this_thread::yield();
            }
        });
        for (int i : dropOrder)
            actions[i].reset();
        mover.join();
        // Blocks until the total of kept runs reaches 1000; the clock alone does not show that the
        // handlers have run.
        allKeptRan.get_future().wait();
        actions.clear();
        runner.Join();
        // The counters are read only after Join, when the I/O threads can no longer change them.
        for (int i = 0; i < count; ++i)
        {
            if (keep[i])
                ASSERT_EQ(runs[i]->load(), 1) << "kept action " << i;
            else
                ASSERT_LE(runs[i]->load(), 1) << "dropped action " << i;
        }
    }
}
