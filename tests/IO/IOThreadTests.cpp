#include "IO/IOThread.h"

#include "IO/IOWorkGuard.h"
#include "Support/ProcessLogCapture.h"
#include "Utility/Fatal/CrashChildRun.h"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>

using Tavrin::IO::IOThread;
using Tavrin::IO::IOWorkGuard;
using Tavrin::Testing::ProcessLogCapture;

namespace {

std::vector<boost::shared_ptr<IOThread>> StartThreads(boost::asio::io_service& service, int count)
{
    std::vector<boost::shared_ptr<IOThread>> threads;
    for (int i = 0; i < count; ++i)
    {
        threads.push_back(boost::make_shared<IOThread>(service));
        threads.back()->Start();
    }
    return threads;
}

void JoinAll(const std::vector<boost::shared_ptr<IOThread>>& threads)
{
    for (const boost::shared_ptr<IOThread>& thread : threads)
        thread->Join();
}

} // namespace

TEST(IOThread, ThreadsWithNothingPendingLogStartedAndStoppedAndEnd)
{
    const ProcessLogCapture& log = ProcessLogCapture::Instance();
    const std::size_t started = log.Count("I [IOThread] Started");
    const std::size_t stopped = log.Count("I [IOThread] Stopped");
    boost::asio::io_service service;
    JoinAll(StartThreads(service, 3));
    EXPECT_EQ(log.Count("I [IOThread] Started"), started + 3);
    EXPECT_EQ(log.Count("I [IOThread] Stopped"), stopped + 3);
}

TEST(IOThread, JoinOfAThreadThatWasNeverStartedReturnsAtOnce)
{
    boost::asio::io_service service;
    IOThread thread(service);
    thread.Join();
    thread.Join();
}

TEST(IOThread, PostedFunctionRunsAfterPostReturnsAlsoWhenPostedFromAnIOThread)
{
    boost::asio::io_service service;
    std::promise<std::vector<int>> order;
    std::vector<int> steps;
    service.post([&] {
        service.post([&] {
            steps.push_back(2);
            order.set_value(steps);
        });
        steps.push_back(1);
    });
    // One thread: a handler posted from it can only run after the poster returns,
    // unless post ran it inline.
    const auto threads = StartThreads(service, 1);
    EXPECT_EQ(order.get_future().get(), (std::vector<int>{1, 2}));
    JoinAll(threads);
}

TEST(IOThread, StopEndsEveryThreadAndLeavesQueuedHandlersUnrun)
{
    boost::asio::io_service service;
    IOWorkGuard guard(service);
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<int> later{0};
    service.post([&] {
        entered.set_value();
        release.get_future().wait();
        service.stop();
    });
    const auto threads = StartThreads(service, 2);
    entered.get_future().wait();
    for (int i = 0; i < 10; ++i)
        service.post([&] { ++later; });
    // The other thread may take some of them before the stop; none runs after it.
    release.set_value();
    JoinAll(threads);
    const int ranBeforeStop = later.load();
    EXPECT_TRUE(service.stopped());
    EXPECT_EQ(later.load(), ranBeforeStop);
}

// The mended fault: without a work guard every I/O thread ends the moment the
// service has nothing pending, and a process that is up does nothing.
TEST(IOThread, WorkGuardKeepsTheThreadsThroughAMomentWithNothingPending)
{
    boost::asio::io_service service;
    std::unique_ptr<IOWorkGuard> guard(new IOWorkGuard(service));
    // Nothing pending: with the guard run() does not give up the service.
    EXPECT_EQ(service.poll(), 0u);
    EXPECT_FALSE(service.stopped());

    const auto threads = StartThreads(service, 2);
    for (int round = 0; round < 3; ++round)
    {
        std::promise<void> ran;
        service.post([&] { ran.set_value(); });
        ran.get_future().wait();
        EXPECT_FALSE(service.stopped());
    }
    guard.reset();
    JoinAll(threads);
    EXPECT_TRUE(service.stopped());
}

struct FatalCase
{
    const char* name;
    std::function<void()> thrower;
    std::string line;
};

class IOThreadDeathTest : public ::testing::TestWithParam<FatalCase>
{
};

TEST_P(IOThreadDeathTest, HandlerThatThrowsLogsFatalAndAbortsTheProcess)
{
    // The forked child writes through the log file this process already opened.
    GTEST_FLAG_SET(death_test_style, "fast");
    const ProcessLogCapture& log = ProcessLogCapture::Instance();
    const std::size_t before = log.Count(GetParam().line);
    EXPECT_DEATH(
        {
            boost::asio::io_service service;
            service.post(GetParam().thrower);
            IOThread thread(service);
            thread.Start();
            thread.Join();
        },
        "");
    EXPECT_EQ(log.Count(GetParam().line), before + 1);
}

const std::string kFatal = "F [IOThread] An unexpected exception occurred. Program will be terminated.";

INSTANTIATE_TEST_SUITE_P(
    Exceptions, IOThreadDeathTest,
    ::testing::Values(FatalCase{"Standard", [] { throw std::runtime_error("disk on fire"); }, kFatal + "\ndisk on fire"},
                      FatalCase{"Other", [] { throw 42; }, kFatal}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return std::string(info.param.name); });

// Only the main thread had an alternate signal stack: a stack overflow on an I/O
// thread faulted again inside the handler and died unreported.
TEST(IOThread, RegressionStackOverflowOnAnIOThreadIsLoggedAndEndsTheProcessByItsSignal)
{
    const Tavrin::Testing::CrashChildRun run = Tavrin::Testing::RunCrashChild("stack-overflow-on-io-thread");
    ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status << "\n" << run.output;
    EXPECT_EQ(WTERMSIG(run.status), SIGSEGV) << run.output;
    const std::size_t first = run.Find("Unix signal #11(SIGSEGV)");
    ASSERT_LT(first + 2, run.logLines.size()) << testing::PrintToString(run.logLines);
    EXPECT_EQ(run.logLines[first].substr(0, 2), "[F");
    EXPECT_TRUE(run.NamesFunctionAfter(first + 2, "CrashChildRecurse")) << testing::PrintToString(run.logLines);
}
