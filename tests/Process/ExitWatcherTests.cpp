/*
 * Feeds hand-built wait statuses to ExitWatcher::Decode and compares every part of the outcome, so
 * no child has to run. An exit gives its status as the code, death by a signal gives the negated
 * signal number, and a stop gives the positive one.
 */
#include "Process/ExitWatcher.h"

#include <boost/optional/optional_io.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

using Tavrin::Process::ExitWatcher;

TEST(ExitWatcher, DecodesEveryKindOfWaitStatus)
{
    // Error codes compare by category as well as value, so a zero of the generic category would
    // not be equal to this one.
    const boost::system::error_code success(0, boost::system::system_category());
    // Linux reports a continued child as 0xffff (no macro builds it).
    const int continued = 0xffff;
    // Makes sure that the platform reads the literal as a continued child before the table relies
    // on it.
    ASSERT_TRUE(WIFCONTINUED(continued));

    const struct
    {
        const char* name;
        int status;
        boost::system::error_code error;
        // Empty only for the continued child, which has neither an exit status nor a signal to
        // report.
        boost::optional<int> code;
        const char* text;
        bool abnormal;
    } cases[] = {
        {"exit 0", W_EXITCODE(0, 0), success, 0, "Exited(0)", false},
        {"exit 3", W_EXITCODE(3, 0), success, 3, "Exited(3)", false},
        {"exit 255", W_EXITCODE(255, 0), success, 255, "Exited(255)", false},
        {"SIGTERM", W_EXITCODE(0, SIGTERM), success, -SIGTERM, "Exited due to signal(15)", false},
        {"SIGSEGV with core", W_EXITCODE(0, SIGSEGV) | WCOREFLAG, success, -SIGSEGV, "Exited due to signal(11)", false},
        {"SIGKILL", W_EXITCODE(0, SIGKILL), success, -SIGKILL, "Exited due to signal(9)", false},
        {"stopped", W_STOPCODE(SIGSTOP), success, SIGSTOP, "Sopped due to signal(19)", false},
        {"continued", continued, boost::system::errc::make_error_code(boost::system::errc::state_not_recoverable),
         boost::none, "Exited abnormally", true},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        const ExitWatcher::Outcome outcome = ExitWatcher::Decode(test.status);
        EXPECT_EQ(outcome.error, test.error);
        EXPECT_EQ(outcome.code, test.code);
        EXPECT_EQ(outcome.text, test.text);
        EXPECT_EQ(outcome.abnormal, test.abnormal);
    }
}
