// The test-support pieces that start and watch programs: ChildProcess and the log
// capture's report of an abort.

#include "Support/ChildProcess.h"
#include "Support/ProcessLogCapture.h"
#include "Support/TemporaryDirectory.h"
#include "Process/ProcessTestFixture.h"
#include "Utility/Logging/LogAt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <set>
#include <stdexcept>
#include <string>

using Tavrin::Testing::ChildProcess;

namespace {

std::set<std::string> DescriptorNumbers(pid_t pid)
{
    std::set<std::string> numbers;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* directory = ::opendir(folder.c_str()))
    {
        while (const dirent* entry = ::readdir(directory))
        {
            if (entry->d_name[0] != '.')
                numbers.insert(entry->d_name);
        }
        ::closedir(directory);
    }
    return numbers;
}

} // namespace

// A test's child once got every descriptor the test had open without close-on-exec
// (sockets, pipes), which could keep a port bound or an end of stream away after
// the test had closed its own.
TEST(TestChildProcess, RegressionInheritedDescriptorsAChildGetsOnlyZeroToTwo)
{
    int inheritable[2];
    ASSERT_EQ(::pipe(inheritable), 0);
    const Tavrin::Testing::TemporaryDirectory folder;
    const struct
    {
        const char* name;
        ChildProcess::Output output;
    } cases[] = {
        {"inherited output", ChildProcess::InheritOutput},
        {"piped output", ChildProcess::PipeOutput},
        {"output to a file", ChildProcess::FileOutput},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ChildProcess child({Tavrin::Testing::ProcessTestChild().string(), "wait"}, {}, c.output,
                           (folder.Path() / "output").string());
        // The child's dynamic loader holds libraries open for a moment while it starts;
        // an inherited descriptor would stay for good.
        std::set<std::string> numbers;
        EXPECT_TRUE(Tavrin::Testing::EventuallyTrue([&] {
            numbers = DescriptorNumbers(child.Pid());
            return numbers == std::set<std::string>{"0", "1", "2"};
        })) << testing::PrintToString(numbers);
    }
    ::close(inheritable[0]);
    ::close(inheritable[1]);
}

// A test that aborted (an exception that escaped a handler is logged at Fatal, then
// the process aborts) once died without a word: the reason stayed in a log file in
// a temporary folder that nobody reads.
TEST(TestLogCaptureDeathTest, RegressionSilentAbortTheTestsFatalLinesReachStandardError)
{
    // The forked child writes through the log file this process already opened.
    GTEST_FLAG_SET(death_test_style, "fast");
    Tavrin::Testing::ProcessLogCapture::Instance();
    EXPECT_DEATH(
        {
            Tavrin::Utility::LogAt{Tavrin::Utility::LogLevel::Error}("[Worker] an error on the way");
            if (const Tavrin::Utility::LogAt log{Tavrin::Utility::LogLevel::Fatal})
                log(std::runtime_error("disk on fire"), "[Worker] An unexpected exception occurred.");
            std::abort();
        },
        testing::AllOf(testing::ContainsRegex("\\[F[^]]*\\] \\[Worker\\] An unexpected exception occurred\\.\n"
                                              "disk on fire\n"),
                       testing::Not(testing::HasSubstr("an error on the way"))));
}
