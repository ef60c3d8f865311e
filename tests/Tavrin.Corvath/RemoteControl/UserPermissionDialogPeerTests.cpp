// The user permission dialog against Debian's zenity on an Xvfb display of the
// test's own, answered with xdotool's key presses.

#include "Tavrin.Corvath/RemoteControl/UserPermissionDialog.h"

#include "IO/IOServiceSingleton.h"
#include "IO/IOWorkGuard.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/ServiceSteps.h"
#include "Support/TemporaryDirectory.h"
#include "Tavrin.Corvath/RemoteControl/ConsoleAlertPlatform.h"

#include <boost/asio/io_service.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using Tavrin::UserPermissionDialog;
using Tavrin::Testing::ChildProcess;
using Tavrin::Testing::OutsideProgram;
typedef UserPermissionDialog Dialog;

namespace {

const char kTitle[] = "Tavrin Remote Control";

struct ZenityDialog : ::testing::Test
{
    Tavrin::IO::io_service& service = Tavrin::IO::IOServiceSingleton::Instance()->GetIOService();
    Tavrin::IO::IOWorkGuard guard{service};
    Tavrin::Testing::TemporaryDirectory home;
    std::unique_ptr<ChildProcess> xvfb;
    std::string display;
    // The handler may run on another I/O thread of the executable.
    std::mutex mutex;
    std::vector<Dialog::Result> results;

    // An X server on a display number of its own choosing, which it writes to its
    // output once it accepts clients.
    ZenityDialog()
    {
        xvfb.reset(new ChildProcess({OutsideProgram("Xvfb"), "-displayfd", "1", "-nolisten", "tcp", "-screen", "0",
                                     "800x600x24"},
                                    {}, ChildProcess::PipeOutput));
        display = ":" + xvfb->ReadLine();
        boost::filesystem::create_directory(home.Path() / "runtime");
        ::chmod((home.Path() / "runtime").c_str(), 0700);
    }

    boost::shared_ptr<Dialog> MakeDialog()
    {
        Tavrin::Platform::ConsoleUser user;
        user.name = "root";
        user.uid = ::geteuid();
        user.gid = ::getegid();
        user.home = home.String();
        user.display = display;
        user.runtimeDirectory = (home.Path() / "runtime").string();
        return boost::make_shared<Dialog>(boost::make_shared<Tavrin::RemoteControl::ConsoleAlertPlatform>(
            OutsideProgram("zenity"), [user](Tavrin::Platform::ConsoleUser& found, std::string&) {
                found = user;
                return Tavrin::Platform::ConsoleUserState::User;
            }));
    }

    void Show(const boost::shared_ptr<Dialog>& dialog, Dialog::Style style, int seconds)
    {
        dialog->Show(kTitle, "<admin> asks to see your screen", style, boost::chrono::seconds(seconds),
                     [this](Dialog::Result result) {
                         std::lock_guard<std::mutex> lock(mutex);
                         results.push_back(result);
                     });
    }

    // Waits for the alert's window, gives it the focus and presses the key. The
    // answer is the test: xdotool itself may fail once the key has closed the window
    // (it still sends to the window it pressed the key on, BadWindow). It may also
    // fail before the key, when the window is found before it can take the focus
    // (BadMatch): then no answer comes, and the press is tried again.
    void Press(const std::string& key)
    {
        for (int attempt = 0; attempt < 5; ++attempt)
        {
            ChildProcess xdotool({OutsideProgram("xdotool"), "search", "--sync", "--name",
                                  std::string("^") + kTitle + "$", "windowfocus", "--sync", "%1", "key", key},
                                 {"DISPLAY=" + display}, ChildProcess::InheritOutput);
            if (xdotool.Wait() == 0 || AnswerWithin(std::chrono::seconds(3)))
                return;
        }
    }

    // Whether an answer has come within the time, left for Wait() to take.
    bool AnswerWithin(std::chrono::steady_clock::duration time)
    {
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end)
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!results.empty())
                    return true;
            }
            service.restart();
            service.run_one_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The first answer of the current showing, which Wait() then takes away.
    Dialog::Result Wait()
    {
        for (int i = 0; i < 3000; ++i)
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!results.empty())
                {
                    const Dialog::Result result = results[0];
                    results.clear();
                    return result;
                }
            }
            service.restart();
            service.run_one_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "no answer within 30 s";
        return Dialog::Error;
    }
};

TEST_F(ZenityDialog, ReturnAnswersYesToAQuestionAndOkToANotice)
{
    const auto dialog = MakeDialog();
    Show(dialog, Dialog::Ask, 60);
    Press("Return");
    EXPECT_EQ(Wait(), Dialog::Yes);

    Show(dialog, Dialog::Notify, 60);
    Press("Return");
    EXPECT_EQ(Wait(), Dialog::Ok);
}

TEST_F(ZenityDialog, EscapeAnswersNo)
{
    const auto dialog = MakeDialog();
    Show(dialog, Dialog::Ask, 60);
    Press("Escape");
    EXPECT_EQ(Wait(), Dialog::No);
}

TEST_F(ZenityDialog, AQuestionLeftAloneTimesOut)
{
    const auto dialog = MakeDialog();
    const auto started = std::chrono::steady_clock::now();
    Show(dialog, Dialog::Ask, 2);
    EXPECT_EQ(Wait(), Dialog::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

} // namespace
