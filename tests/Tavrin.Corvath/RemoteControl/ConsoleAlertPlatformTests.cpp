/*
 * Runs the console alert platform against a shell script in place of the alert program, and checks
 * what the program is given and how its end becomes a dialog result. A test writes a script, wraps
 * it in a dialog whose user lookup answers with a made-up console user, and runs the shared
 * io_service until the result handler fills results. The script leaves its arguments and
 * environment as files in the fixture's temporary folder, where they can be read back. The last
 * test moves time by hand through a manual clock.
 */
#include "Tavrin.Corvath/RemoteControl/ConsoleAlertPlatform.h"

#include "IO/IOServiceSingleton.h"
#include "IO/IOWorkGuard.h"
#include "Support/ManualClock.h"
#include "Support/ProcessLogCapture.h"
#include "Support/ServiceSteps.h"
#include "Support/TemporaryDirectory.h"
#include "Tavrin.Corvath/RemoteControl/UserPermissionDialog.h"

#include <boost/asio/io_service.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

using Tavrin::UserPermissionDialog;
using Tavrin::RemoteControl::ConsoleAlertPlatform;
typedef UserPermissionDialog Dialog;
namespace chrono = boost::chrono;

namespace {

// Keeps empty lines, so a variable that is unset in the script's environment comes back as "" and
// not as a missing entry.
std::vector<std::string> ReadLines(const boost::filesystem::path& file)
{
    std::ifstream in(file.string());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Alerts shown by a script in place of zenity, to the user running the tests.
struct ScriptedAlert : ::testing::Test
{
    Tavrin::Testing::ProcessLogCapture& log = Tavrin::Testing::ProcessLogCapture::Instance();
    Tavrin::IO::io_service& service = Tavrin::IO::IOServiceSingleton::Instance()->GetIOService();
    Tavrin::IO::IOWorkGuard guard{service};
    Tavrin::Testing::TemporaryDirectory folder;
    std::vector<Dialog::Result> results;

    ScriptedAlert() { boost::filesystem::create_directory(folder.Path() / "runtime"); }

    // A program that records its arguments and environment, then runs body.
    std::string Script(const std::string& body)
    {
        // The path is the same on every call: a new script replaces the previous one, and each run
        // overwrites the two recorded files.
        const std::string path = (folder.Path() / "alert").string();
        // The stream is a temporary, so the file is complete and closed before chmod and before
        // anything runs it. printf repeats its format for each argument, which gives one line per
        // argument, spaces included.
        std::ofstream(path) << "#!/bin/sh\n"
                            << "printf '%s\\n' \"$@\" > " << (folder.Path() / "arguments").string() << "\n"
                            << "printf '%s\\n' \"$DISPLAY\" \"$HOME\" \"$XDG_RUNTIME_DIR\" \"$LANG\" \"$USER\" \"$PWD\" "
                            << "\"$SSH_AUTH_SOCK\" > " << (folder.Path() / "environment").string() << "\n"
                            << body << "\n";
        ::chmod(path.c_str(), 0755);
        return path;
    }

    boost::shared_ptr<Dialog> DialogRunning(const std::string& program)
    {
        const Tavrin::Platform::ConsoleUser user = TestUser();
        return boost::make_shared<Dialog>(boost::make_shared<ConsoleAlertPlatform>(
            program, [user](Tavrin::Platform::ConsoleUser& found, std::string&) {
                found = user;
                return Tavrin::Platform::ConsoleUserState::User;
            }));
    }

    Tavrin::Platform::ConsoleUser TestUser() const
    {
        Tavrin::Platform::ConsoleUser user;
        user.name = "tester";
        // The ids the tests already run under, so starting the program as this user calls for no
        // change of identity.
        user.uid = ::geteuid();
        user.gid = ::getegid();
        user.home = folder.String();
        user.display = ":42";
        user.runtimeDirectory = (folder.Path() / "runtime").string();
        return user;
    }

    Dialog::Result ShowAndWait(const boost::shared_ptr<Dialog>& dialog, Dialog::Style style,
                               const chrono::nanoseconds& timeout = chrono::seconds(60))
    {
        // results is shared by all calls in a test; without the clear, a second call would return
        // the first one's answer at once.
        results.clear();
        dialog->Show("Tavrin Remote Control", "<admin> asks", style, timeout,
                     [this](Dialog::Result result) { results.push_back(result); });
        Tavrin::Testing::RunUntil(service, [&] { return !results.empty(); });
        // If the wait ends without a result, -1 makes the caller's comparison fail instead of
        // reading from an empty vector.
        return results.empty() ? static_cast<Dialog::Result>(-1) : results[0];
    }
};

TEST_F(ScriptedAlert, TheProgramGetsItsArgumentsAndACleanSessionEnvironmentWithoutAShell)
{
    ::setenv("SSH_AUTH_SOCK", "/tmp/ours", 1);
    const auto dialog = DialogRunning(Script("exit 0"));
    EXPECT_EQ(ShowAndWait(dialog, Dialog::Ask), Dialog::Yes);
    ::unsetenv("SSH_AUTH_SOCK");
    // The text arrives as one line with its angle brackets and space intact; a shell in between
    // would have taken them as redirections and split the words.
    EXPECT_EQ(ReadLines(folder.Path() / "arguments"),
              (std::vector<std::string>{"--question", "--ok-label=Yes", "--cancel-label=No",
                                        "--title=Tavrin Remote Control", "--text=<admin> asks", "--no-markup",
                                        "--timeout=60"}));
    // Same order as the script's second printf. The last line is empty although the test process
    // has just set SSH_AUTH_SOCK, so its own environment is not passed on.
    EXPECT_EQ(ReadLines(folder.Path() / "environment"),
              (std::vector<std::string>{":42", folder.String(), (folder.Path() / "runtime").string(), "C.UTF-8",
                                        "tester", folder.String(), ""}));

    // A zero time-out leaves out --timeout altogether, and exit status 0 means Ok here where it
    // meant Yes for Ask.
    EXPECT_EQ(ShowAndWait(dialog, Dialog::Notify, chrono::seconds(0)), Dialog::Ok);
    EXPECT_EQ(ReadLines(folder.Path() / "arguments"),
              (std::vector<std::string>{"--info", "--ok-label=OK", "--title=Tavrin Remote Control",
                                        "--text=<admin> asks", "--no-markup"}));
}

TEST_F(ScriptedAlert, ExitStatusesBecomeResponses)
{
    // Status 0 depends on the style, and 5 is zenity's own status for a time-out. Other statuses,
    // and a death by signal that leaves no exit status, become Error.
    const struct
    {
        const char* body;
        Dialog::Style style;
        Dialog::Result expected;
    } cases[] = {
        {"exit 0", Dialog::Notify, Dialog::Ok}, {"exit 0", Dialog::Ask, Dialog::Yes},
        {"exit 1", Dialog::Ask, Dialog::No},    {"exit 5", Dialog::Ask, Dialog::TimedOut},
        {"exit 2", Dialog::Ask, Dialog::Error}, {"exit 255", Dialog::Notify, Dialog::Error},
        {"kill -9 $$", Dialog::Ask, Dialog::Error},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(ShowAndWait(DialogRunning(Script(c.body)), c.style), c.expected);
    }
    EXPECT_EQ(ShowAndWait(DialogRunning((folder.Path() / "missing").string()), Dialog::Ask), Dialog::Error);
}

TEST_F(ScriptedAlert, AProgramThatOutlivesItsTimeOutIsKilledAfterTheGraceAndTimesOut)
{
    Tavrin::Testing::ManualClock clock;
    // exec turns the shell itself into the sleep, so killing the started process ends the sleep
    // too and leaves no child behind.
    const auto dialog = DialogRunning(Script("exec /bin/sleep 600"));
    dialog->Show("title", "text", Dialog::Ask, chrono::seconds(1),
                 [&](Dialog::Result result) { results.push_back(result); });
    // Armed once the program runs.
    Tavrin::Testing::RunUntil(service, [&] {
        // The clock must stand still until this line is logged: time advanced before the timer is
        // armed would not count towards it.
        for (const std::string& line : log.Lines())
            if (line.find("[UserPermissionDialog] Showing the alert (") != std::string::npos)
                return true;
        return false;
    });
    // One second of time-out and five of grace make 6000 ms, so 5999 is the last moment without a
    // result.
    clock.Advance(chrono::milliseconds(5999));
    Tavrin::Testing::RunAWhile(service);
    EXPECT_TRUE(results.empty()) << "nothing before time-out + grace";
    clock.Advance(chrono::milliseconds(1));
    Tavrin::Testing::RunUntil(service, [&] { return !results.empty(); });
    // TimedOut, although a program that dies by a signal of its own accord gives Error in the test
    // above.
    EXPECT_EQ(results, std::vector<Dialog::Result>{Dialog::TimedOut});
}

} // namespace
