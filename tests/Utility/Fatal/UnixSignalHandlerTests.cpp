/*
 * Checks the naming of signals and the layout of the crash message by direct calls, then lets
 * CrashChild die from real signals and looks for the same layout in its log. The numbers written
 * out in the expected texts, such as 7 for SIGBUS, are those of Linux on common processors such as
 * x86 and ARM.
 */
#include "Utility/Fatal/UnixSignalHandler.h"

#include "Utility/Fatal/CrashChildRun.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

using Tavrin::Testing::CrashChildRun;
using Tavrin::Testing::RunCrashChild;
using Tavrin::Utility::UnixSignalHandler;

TEST(UnixSignalHandler, NamesSignalsByThisPlatformsNumbers)
{
    // Besides ordinary signals, the cases cover numbers that have no name here: two Linux extras,
    // zero, a negative number and both ends of the real-time range.
    const struct
    {
        int number;
        const char* name;
    } cases[] = {
        {SIGSEGV, "SIGSEGV"}, {SIGBUS, "SIGBUS"},   {SIGSYS, "SIGSYS"},       {SIGILL, "SIGILL"},
        {SIGFPE, "SIGFPE"},   {SIGUSR1, "SIGUSR1"}, {SIGCHLD, "SIGCHLD"},     {SIGIO, "SIGIO"},
        {SIGHUP, "SIGHUP"},   {SIGUSR2, "SIGUSR2"}, {SIGSTKFLT, "Unknown"},   {SIGPWR, "Unknown"},
        {0, "Unknown"},       {-1, "Unknown"},      {SIGRTMIN, "Unknown"},    {64, "Unknown"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(UnixSignalHandler::GetSignalName(test.number), test.name) << test.number;
    // The standard signals of Linux are 1 to 31. The sweep finds a gap among those that the cases
    // above do not list.
    for (int number = 1; number < 32; ++number)
    {
        if (number != SIGSTKFLT && number != SIGPWR)
        {
            EXPECT_NE(UnixSignalHandler::GetSignalName(number), "Unknown") << number;
        }
    }
}

TEST(UnixSignalHandler, FormatsTheSignalAndTheTraceWithAColon)
{
    EXPECT_EQ(UnixSignalHandler::FormatSignalMessage(SIGSEGV, "frame one\nframe two\n"),
              "Unix signal #11(SIGSEGV)\n\nStack Trace:\nframe one\nframe two\n");
    // An empty trace still leaves the heading and its line break.
    EXPECT_EQ(UnixSignalHandler::FormatSignalMessage(SIGBUS, ""), "Unix signal #7(SIGBUS)\n\nStack Trace:\n");
}

TEST(UnixSignalHandler, CrashSignalsAreLoggedWithAStackTraceAndStillEndTheProcess)
{
    const struct
    {
        const char* event;
        int signal;
        const char* firstLine;
        const char* frame;  // a function that the trace must name, or null
    } cases[] = {
        {"null-dereference", SIGSEGV, "Unix signal #11(SIGSEGV)", "CrashChildDereferenceNull"},
        // Reported at all only because the handler runs on a stack of its own.
        {"stack-overflow", SIGSEGV, "Unix signal #11(SIGSEGV)", "CrashChildRecurse"},
        {"SIGBUS", SIGBUS, "Unix signal #7(SIGBUS)", nullptr},
        {"SIGILL", SIGILL, "Unix signal #4(SIGILL)", nullptr},
        {"SIGFPE", SIGFPE, "Unix signal #8(SIGFPE)", nullptr},
        {"SIGSYS", SIGSYS, "Unix signal #31(SIGSYS)", nullptr},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.event);
        const CrashChildRun run = RunCrashChild(test.event);
        ASSERT_TRUE(WIFSIGNALED(run.status)) << "status " << run.status << "\n" << run.output;
        // The process must end by the signal that struck it, not by SIGABRT, so that whoever waits
        // for it sees the real cause.
        EXPECT_EQ(WTERMSIG(run.status), test.signal) << run.output;

        const std::size_t first = run.Find(test.firstLine);
        // With the signal line at index 5, the blank line is at 6, the heading at 7 and the first
        // frame at 8, so index first + 3 must exist.
        ASSERT_LT(first + 3, run.logLines.size()) << testing::PrintToString(run.logLines);
        EXPECT_EQ(run.logLines[first].substr(0, 2), "[F");
        // Only the first line of the message carries the level prefix, so the following ones are
        // compared whole.
        EXPECT_EQ(run.logLines[first + 1], "");
        EXPECT_EQ(run.logLines[first + 2], "Stack Trace:");
        EXPECT_TRUE(run.NamesFunctionAfter(first + 2)) << testing::PrintToString(run.logLines);
        // The signals raised directly from main have no failing function of their own to look for;
        // for them any mangled symbol in the trace is enough.
        if (test.frame != nullptr)
        {
            EXPECT_TRUE(run.NamesFunctionAfter(first + 2, test.frame)) << testing::PrintToString(run.logLines);
        }
    }
}
