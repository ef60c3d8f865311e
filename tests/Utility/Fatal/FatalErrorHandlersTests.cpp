/*
 * Runs the CrashChild program once for each fatal event and judges the outcome from outside, by
 * the wait status and the log lines that RunCrashChild brings back. The events would end the test
 * program itself, so they have to happen in a process of their own. The tests first establish how
 * the child ended, then find the event's message in the log and check the lines after it by their
 * distance from that message.
 */
#include "Utility/Fatal/FatalErrorHandlers.h"

#include "Utility/Fatal/CrashChildRun.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

using Tavrin::Testing::CrashChildRun;
using Tavrin::Testing::RunCrashChild;

TEST(FatalErrorHandlers, EachEventIsLoggedWithItsTextBeforeTheProcessAborts)
{
    // An uncaught exception ends in std::terminate, so the first two events share one message.
    const struct
    {
        const char* event;
        const char* message;
        const char* levelPrefix;
        bool stackTrace;  // followed by "Stack Trace" (no colon) and frames
    } cases[] = {
        {"uncaught-exception", "Program terminated due to an exception handling error.", "[F", true},
        {"terminate", "Program terminated due to an exception handling error.", "[F", true},
        {"unexpected", "Program terminated due to an unexpected exception being thrown.", "[F", true},
        {"allocation-failure", "Program terminated due to a memory allocation failure.", "[F", false},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.event);
        const CrashChildRun run = RunCrashChild(test.event);
        // WTERMSIG has a meaning only for a child that a signal ended. One that survived its event
        // exits with 3 and stops the test here, with its output shown.
        ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status << "\n" << run.output;
        EXPECT_EQ(WTERMSIG(run.status), SIGABRT) << run.output;

        const std::size_t line = run.Find(test.message);
        // Find returns logLines.size() when nothing matches, so this comparison is the test for
        // "found" and also guards the indexing below.
        ASSERT_LT(line, run.logLines.size()) << testing::PrintToString(run.logLines);
        EXPECT_EQ(run.logLines[line].substr(0, 2), test.levelPrefix);
        if (test.stackTrace)
        {
            // With the message at index 7, the heading is at 8 and the first frame at 9, so index
            // line + 2 must exist. The search for the function starts one line after the index it
            // is given, that is, at the first frame.
            ASSERT_LT(line + 2, run.logLines.size());
            EXPECT_EQ(run.logLines[line + 1], "Stack Trace");
            EXPECT_TRUE(run.NamesFunctionAfter(line + 1, "AbortWithStackTrace")) << testing::PrintToString(run.logLines);
        }
        else
        {
            // Without a trace, the message must be the very last line of the log.
            EXPECT_EQ(line + 1, run.logLines.size()) << testing::PrintToString(run.logLines);
        }
    }
}

TEST(FatalErrorHandlers, FailedAssertionIsLoggedWithTheAssertionsDiagnosticsAndAborts)
{
    const struct
    {
        const char* event;
        const char* messageLines;
    } cases[] = {
        {"assertion", "Assertion failed: argc == 0\nStack Trace:"},
        {"assertion-with-message", "Assertion failed: argc == 0\nthe child was given arguments\nStack Trace:"},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.event);
        const CrashChildRun run = RunCrashChild(test.event);
        ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status << "\n" << run.output;
        EXPECT_EQ(WTERMSIG(run.status), SIGABRT);

        // Find compares the whole text after the prefix, so this matches the line that ends with
        // the colon and not the later one that goes on with the expression.
        const std::size_t line = run.Find("Assertion failed:");
        ASSERT_LT(line + 3, run.logLines.size()) << testing::PrintToString(run.logLines);
        EXPECT_EQ(run.logLines[line].substr(0, 2), "[E");
        // Then the XAssertion's diagnostic text: its throw location, its type, its message.
        EXPECT_NE(run.logLines[line + 1].find("CrashChild.cpp("), std::string::npos) << run.logLines[line + 1];
        EXPECT_EQ(run.logLines[line + 2], "Dynamic exception type: Tavrin::Utility::XAssertion");
        // The message takes one line or two depending on the event, so the remaining lines are
        // joined and compared as one text. A match at position 0 means that the text starts as
        // expected, and the frames may follow.
        std::string rest;
        for (std::size_t i = line + 3; i < run.logLines.size(); ++i)
            rest += run.logLines[i] + "\n";
        EXPECT_EQ(rest.find(test.messageLines), 0u) << rest;
    }
}

TEST(FatalErrorHandlers, WithoutFatalLoggingTheProcessStillEndsAndTheHandlerWritesNothing)
{
    // A log folder that cannot be made turns logging off for good (the logging
    // service says so once on standard error).
    const Tavrin::Testing::TemporaryDirectory folder;
    // A regular file stands where the parent folder would be, so creating a folder below it fails
    // whatever rights the user has.
    const boost::filesystem::path plainFile = folder.Path() / "file";
    std::ofstream(plainFile.string()) << "not a folder";
    for (const char* event : {"terminate", "allocation-failure", "null-dereference"})
    {
        SCOPED_TRACE(event);
        const CrashChildRun run = RunCrashChild(event, (plainFile / "logs").string());
        ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status;
        // The events do not share one signal: the null dereference ends with SIGSEGV, the others
        // with SIGABRT. Here it matters only that a signal ended the child.
        EXPECT_NE(WTERMSIG(run.status), 0);
        EXPECT_TRUE(run.logLines.empty());
        // The output holds both standard streams of the child. The logging service's own complaint
        // may be in it, but the handlers' texts may not.
        EXPECT_EQ(run.output.find("Program terminated"), std::string::npos) << run.output;
        EXPECT_EQ(run.output.find("Unix signal"), std::string::npos) << run.output;
    }
}

TEST(FatalErrorHandlers, InstallingAgainPutsOnlyTheAssertionHandlerBack)
{
    // The child clears the assertion handler, installs again and exits with 0 if AssertionFailed
    // is back in place, otherwise with 1.
    const CrashChildRun run = RunCrashChild("install-twice");
    ASSERT_TRUE(WIFEXITED(run.status)) << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
}
