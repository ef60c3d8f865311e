#include "IO/SyncOverAsync.h"

#include "Support/IOServiceRunner.h"
#include "Support/ProcessLogCapture.h"
#include "Utility/Threading/HierarchicalMutex.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/thread/future.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using Tavrin::IO::SyncOverAsync;
using Tavrin::Testing::IOServiceRunner;

namespace {

// Waits for an "operation" whose completion is a handler posted to the service,
// the way a channel's synchronous read waits for its asynchronous one.
int CallThroughTheService(SyncOverAsync& pool, Tavrin::IO::io_service& service, int value)
{
    boost::promise<int> done;
    boost::unique_future<int> result = done.get_future();
    service.post([&done, value] { done.set_value(value * 2); });
    pool.Wait(service, result);
    return result.get();
}

// Holds its callers until count of them have arrived.
class Latch
{
public:
    explicit Latch(int count) : m_count(count) {}

    void ArriveAndWait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (--m_count == 0)
            m_condition.notify_all();
        m_condition.wait(lock, [this] { return m_count <= 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    int m_count;
};

} // namespace

TEST(SyncOverAsync, CallCompletesWhileEveryIOThreadIsBlockedInASyncCallOfItsOwn)
{
    const int threadCount = 4;
    IOServiceRunner runner(threadCount);
    SyncOverAsync pool;
    Latch allThreadsBusy(threadCount);
    std::vector<boost::promise<void>> blockers(threadCount - 1);
    boost::promise<int> lastCall;
    std::atomic<int> finished{0};
    for (int i = 0; i < threadCount; ++i)
    {
        runner.Service().post([&, i] {
            // Every I/O thread is inside one of these handlers before any blocks.
            allThreadsBusy.ArriveAndWait();
            if (i < threadCount - 1)
            {
                boost::unique_future<void> blocker = blockers[i].get_future();
                pool.Wait(runner.Service(), blocker);
            }
            // The last call starts once the others hold their workers (a worker
            // is only made when every one is lent).
            while (i == threadCount - 1 && pool.GetWorkerCount() < static_cast<std::size_t>(threadCount - 1))
                std::this_thread::yield();
            const int result = i < threadCount - 1 ? 0 : CallThroughTheService(pool, runner.Service(), 21);
            ++finished;
            if (i == threadCount - 1)
                lastCall.set_value(result);
        });
    }
    EXPECT_EQ(lastCall.get_future().get(), 42);
    EXPECT_EQ(finished.load(), 1);
    EXPECT_EQ(pool.GetWorkerCount(), static_cast<std::size_t>(threadCount));
    for (boost::promise<void>& blocker : blockers)
        blocker.set_value();
    runner.Join();
    EXPECT_EQ(finished.load(), threadCount);
}

TEST(SyncOverAsync, LentWorkerRunsTheServiceForACallerThatIsNoIOThread)
{
    IOServiceRunner runner(0);
    SyncOverAsync pool;
    EXPECT_EQ(CallThroughTheService(pool, runner.Service(), 4), 8);
}

TEST(SyncOverAsync, SequentialCallsReuseTheFirstWorkerAndLogItsStartOnce)
{
    const Tavrin::Testing::ProcessLogCapture& log = Tavrin::Testing::ProcessLogCapture::Instance();
    const std::size_t started = log.Count("I [SyncOverAsyncThread] Started");
    IOServiceRunner runner(0);
    SyncOverAsync pool;
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(CallThroughTheService(pool, runner.Service(), i), 2 * i);
    EXPECT_EQ(pool.GetWorkerCount(), 1u);
    EXPECT_EQ(log.Count("I [SyncOverAsyncThread] Started"), started + 1);
}

TEST(SyncOverAsync, PoolGrowsOnlyWhenEveryWorkerIsLentAndHandsOutTheFirstIdleOne)
{
    IOServiceRunner runner(0);
    SyncOverAsync pool;
    const auto first = pool.AcquireWorker(runner.Service());
    const auto second = pool.AcquireWorker(runner.Service());
    EXPECT_NE(first, second);
    EXPECT_EQ(pool.GetWorkerCount(), 2u);
    pool.ReleaseWorker(first);
    EXPECT_EQ(pool.AcquireWorker(runner.Service()), first);
    pool.ReleaseWorker(second);
    pool.ReleaseWorker(first);
    EXPECT_EQ(pool.AcquireWorker(runner.Service()), first);
    EXPECT_EQ(pool.AcquireWorker(runner.Service()), second);
    EXPECT_EQ(pool.GetWorkerCount(), 2u);
    pool.ReleaseWorker(first);
    pool.ReleaseWorker(second);
}

TEST(SyncOverAsync, CallerMayHoldLocksAboveThePoolLevel)
{
    IOServiceRunner runner(0);
    SyncOverAsync pool;
    Tavrin::Utility::HierarchicalMutex held(TAVRIN_SOURCE_LOCATION, 2);
    Tavrin::Threading::ScopedLock lock(held);
    EXPECT_EQ(CallThroughTheService(pool, runner.Service(), 1), 2);
}

TEST(SyncOverAsync, ManyConcurrentCallersEachComplete)
{
    IOServiceRunner runner(2);
    SyncOverAsync pool;
    const int callers = 16;
    std::vector<int> results(callers, -1);
    std::vector<std::thread> threads;
    for (int i = 0; i < callers; ++i)
        threads.emplace_back([&, i] {
            for (int round = 0; round < 20; ++round)
                results[i] = CallThroughTheService(pool, runner.Service(), i + round);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int i = 0; i < callers; ++i)
        EXPECT_EQ(results[i], 2 * (i + 19));
    EXPECT_LE(pool.GetWorkerCount(), static_cast<std::size_t>(callers));
}

TEST(SyncOverAsync, InstanceIsOneProcessWidePool)
{
    EXPECT_EQ(SyncOverAsync::Instance(), SyncOverAsync::Instance());
    IOServiceRunner runner(1);
    EXPECT_EQ(CallThroughTheService(*SyncOverAsync::Instance(), runner.Service(), 5), 10);
}

TEST(SyncOverAsyncDeathTest, HandlerThatThrowsInAWorkerLogsFatalAndAbortsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "fast");
    const Tavrin::Testing::ProcessLogCapture& log = Tavrin::Testing::ProcessLogCapture::Instance();
    const std::string line =
        "F [SyncOverAsyncThread] An unexpected exception occurred. Program will be terminated.\nbad handler";
    const std::size_t before = log.Count(line);
    EXPECT_DEATH(
        {
            // No I/O threads: only the lent worker runs the throwing handler.
            IOServiceRunner runner(0);
            SyncOverAsync pool;
            runner.Service().post([] { throw std::logic_error("bad handler"); });
            boost::promise<void> never;
            boost::unique_future<void> future = never.get_future();
            pool.Wait(runner.Service(), future);
        },
        "");
    EXPECT_EQ(log.Count(line), before + 1);
}

// A released worker used to go on running the service for up to 50 ms after the
// wait ended: destroying the service right after the call (as the test support now
// does) left it inside a freed service, which the next call through the same worker
// found (caught by the address sanitizer). Nor may it take handlers of that service
// any more: the one posted after the call is left for the service's own threads.
TEST(SyncOverAsync, RegressionReleasedWorkerHasLeftTheServiceWhenTheCallReturns)
{
    SyncOverAsync pool;
    for (int round = 0; round < 3; ++round)
    {
        std::unique_ptr<Tavrin::IO::io_service> service(new Tavrin::IO::io_service);
        const boost::asio::executor_work_guard<Tavrin::IO::io_service::executor_type> work(service->get_executor());
        EXPECT_EQ(CallThroughTheService(pool, *service, round), 2 * round);
        std::thread::id ranOn;
        service->post([&ranOn] { ranOn = std::this_thread::get_id(); });
        // A release's nudge that the worker did not need may be queued ahead of it.
        EXPECT_GE(service->poll(), 1u);
        EXPECT_EQ(ranOn, std::this_thread::get_id());
    }
    EXPECT_EQ(pool.GetWorkerCount(), 1u);
}

// A release that finds its nudge taken by one of the service's own threads nudges
// again until the worker has left.
TEST(SyncOverAsync, ReleaseWithBusyIOThreadsStillBringsTheWorkerOut)
{
    SyncOverAsync pool;
    for (int round = 0; round < 50; ++round)
    {
        IOServiceRunner runner(3);
        EXPECT_EQ(CallThroughTheService(pool, runner.Service(), round), 2 * round);
    }
}
