/*
 * Checks LogAt, which joins a logger and a level, converts to bool as the level test, and writes
 * text alone or text with an exception or error code. The fixture sends its lines through a Logger
 * into a RecordingProducer that keeps them with their levels. Further tests cover the namespace
 * test on the process-wide logger, a null logger, and a child process that logs after the logger
 * is gone.
 */
#include "Utility/Logging/LogAt.h"

#include "Utility/Fatal/CrashChildRun.h"
#include "Utility/Logging/FakeLogWriter.h"
#include "Utility/Logging/Logger.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/system/error_code.hpp>

#include <cerrno>
#include <stdexcept>
#include <string>

#include <sys/wait.h>

using namespace Tavrin::Utility;
using Tavrin::Testing::RecordingProducer;

namespace {

struct LogAtFixture : testing::Test
{
    // Must stay above logger: members are initialized in the order of declaration, and logger
    // takes this pointer.
    boost::shared_ptr<RecordingProducer> producer = boost::make_shared<RecordingProducer>();
    Logger logger{producer};
};

} // namespace

TEST_F(LogAtFixture, WritesEveryFormAtItsLevelOnlyWhenTheLevelPasses)
{
    // A level passes when its number is not above this one, so Fatal and Error are written while
    // Info and Debug are dropped.
    producer->enabledLevel = static_cast<int>(LogLevel::Error);
    const boost::system::error_code refused(ECONNREFUSED, boost::system::system_category());
    const std::runtime_error failure("boom");
    for (LogLevel level : {LogLevel::Fatal, LogLevel::Error, LogLevel::Info, LogLevel::Debug})
    {
        const LogAt log{&logger, level};
        log(std::string("text"));
        log(std::wstring(L"wide"));
        log(failure, std::string("e"));
        log(failure, std::wstring(L"e"));
        log(refused, std::string("ec"));
        log(refused, std::wstring(L"ec"));
        EXPECT_EQ(static_cast<int>(level) <= producer->enabledLevel, static_cast<bool>(log));
    }
    // Two passing levels times six forms make 12 lines. The assertion also guards the indexing
    // below.
    ASSERT_EQ(12u, producer->lines.size());
    for (std::size_t i = 0; i < 12; ++i)
        EXPECT_EQ(i < 6 ? LogLevel::Fatal : LogLevel::Error, producer->levels[i]);
    // Index 4 is the fifth form at Fatal, the error code with narrow text: the text comes first
    // and the code's message follows on a new line.
    EXPECT_NE(std::string::npos, producer->lines[4].find("ec\n" + refused.message()));
}

TEST_F(LogAtFixture, NamespacedTestNeedsTheNamespaceWhateverTheLevel)
{
    // The process-wide logger never forgets an enabled namespace: each run of this
    // test takes one of its own.
    static int run = 0;
    const std::string name = "Tavrin.Test.LogAt" + std::to_string(++run);
    // Fatal is the level that passes most easily, so only the missing namespace can stop it.
    EXPECT_FALSE(LogAt(name, LogLevel::Fatal));
    LogAt{name, LogLevel::Fatal}("not written");
    Logger::Instance()->EnableNamespace(name);
    EXPECT_TRUE(LogAt(name, LogLevel::Fatal));
}

TEST(LogAt, WithoutALoggerNothingPassesAndWritingDoesNothing)
{
    // The cast marks the null as a Logger pointer, since the first argument can also be a
    // namespace name.
    const LogAt log{static_cast<Logger*>(nullptr), LogLevel::Fatal};
    EXPECT_FALSE(log);
    log(std::string("dropped"));
    log(std::runtime_error("x"), std::wstring(L"dropped"));
}

// Code run by at-exit handlers and static destructors still logs after the logger is
// gone; before, about every call site dereferenced the null Logger::Instance().
TEST(LogAt, LoggingAfterTheLoggerIsDestroyedAtExitIsDroppedNotACrash)
{
    const Tavrin::Testing::CrashChildRun run = Tavrin::Testing::RunCrashChild("log-after-teardown");
    // WEXITSTATUS has a meaning only after a normal exit, so death by a signal is ruled out first.
    ASSERT_TRUE(WIFEXITED(run.status)) << "status " << run.status << "\n" << run.output;
    EXPECT_EQ(0, WEXITSTATUS(run.status)) << run.output;
}
