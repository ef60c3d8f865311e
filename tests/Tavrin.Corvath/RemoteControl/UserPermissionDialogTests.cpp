/*
 * Shows the dialog on a fake alert platform while the test thread itself runs the I/O service, so
 * the tests can tell the alert's thread from the I/O thread and step through handlers one by one.
 * A showing goes from Show() to the alert on a thread of its own, then back as a hand-back posted
 * to the service, which posts the result handler as a further call. No answer is recorded until a
 * test runs the service. The fake's answer has to be set before Show(). The last tests need no
 * showing that succeeds: they check the results' text and a dialog without a shared owner.
 */
#include "Tavrin.Corvath/RemoteControl/UserPermissionDialog.h"

#include "IO/IOServiceSingleton.h"
#include "IO/IOWorkGuard.h"
#include "Platform/UserAlert.h"
#include "Support/ServiceSteps.h"
#include "Tavrin.Corvath/RemoteControl/FakeAlertPlatform.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional/optional.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>

using Tavrin::UserPermissionDialog;
using Tavrin::Platform::ConsoleUserState;
using Tavrin::Testing::FakeAlertPlatform;
typedef UserPermissionDialog Dialog;

namespace {

const boost::chrono::seconds kMinute(60);

std::string Text(Dialog::Result result)
{
    std::ostringstream out;
    out << result;
    return out.str();
}

// The dialog's answers, as the handler saw them and where it ran.
struct Answers
{
    // Entry i here and entry i of the threads belong to the same call. There is no lock, because
    // the tests run the service, and so the handler, on their own thread.
    std::vector<Dialog::Result> results;
    std::vector<std::thread::id> threads;

    // The handler keeps a pointer to this object, which must outlive the showing. Assigning a
    // fresh Answers to it is fine, as its address stays the same.
    Dialog::ResultHandler Handler()
    {
        return [this](Dialog::Result result) {
            results.push_back(result);
            threads.push_back(std::this_thread::get_id());
        };
    }
};

struct PermissionDialog : ::testing::Test
{
    Tavrin::IO::io_service& service = Tavrin::IO::IOServiceSingleton::Instance()->GetIOService();
    // The service runs on the test thread: it is the one I/O thread here.
    Tavrin::IO::IOWorkGuard guard{service};
    // Declared before the dialog, whose initialiser uses it. The test keeps its own pointer to set
    // the fake's answer and to read the requests it received.
    boost::shared_ptr<FakeAlertPlatform> platform = boost::make_shared<FakeAlertPlatform>();
    boost::shared_ptr<Dialog> dialog = boost::make_shared<Dialog>(platform);
    Answers answers;

    // Stops at count or more, so a surplus answer does not hang the test; the callers check the
    // exact number afterwards.
    void RunUntilAnswered(std::size_t count)
    {
        Tavrin::Testing::RunUntil(service, [&] { return answers.results.size() >= count; });
    }

    // Runs exactly one handler of the service, waiting for it to be posted.
    std::size_t RunOne()
    {
        // A stopped service runs nothing until it is restarted. The result is 1 for a handler run
        // and 0 if none came in 10 seconds.
        service.restart();
        return service.run_one_for(std::chrono::seconds(10));
    }
};

struct Case
{
    const char* name;
    ConsoleUserState console;
    // Anything but 0 here outranks the response: the failed call has -1 with response 0, which
    // would otherwise be Yes, and gives Error.
    int callResult;
    // 0 is Ok for a notice and Yes for a question, 1 is No for both, and 3 is a time-out. The
    // table expects Error for 2 and 7.
    unsigned long response;
    Dialog::Style style;
    std::string text;
    Dialog::Result expected;
    // False where the showing ends before the alert: nobody or an error at the console, or a text
    // that is refused.
    bool alertShown;
};

TEST_F(PermissionDialog, EachAnswerOfTheConsoleAndTheAlertGivesItsResultOnceOnAnIOThread)
{
    // The last two texts are refused for their bytes: one ends in a UTF-8 lead byte with nothing
    // after it, the other needs its explicit length of 3, or the string would end at the NUL.
    const Case cases[] = {
        {"notice answered", ConsoleUserState::User, 0, 0, Dialog::Notify, "told", Dialog::Ok, true},
        {"question, yes", ConsoleUserState::User, 0, 0, Dialog::Ask, "asked", Dialog::Yes, true},
        {"question, no", ConsoleUserState::User, 0, 1, Dialog::Ask, "asked", Dialog::No, true},
        {"notice closed", ConsoleUserState::User, 0, 1, Dialog::Notify, "told", Dialog::No, true},
        {"nobody (no session, greeter)", ConsoleUserState::NoUser, 0, 0, Dialog::Ask, "asked", Dialog::NoUser, false},
        {"left alone", ConsoleUserState::User, 0, 3, Dialog::Ask, "asked", Dialog::TimedOut, true},
        {"failed call", ConsoleUserState::User, -1, 0, Dialog::Ask, "asked", Dialog::Error, true},
        {"other button", ConsoleUserState::User, 0, 2, Dialog::Ask, "asked", Dialog::Error, true},
        {"unknown response", ConsoleUserState::User, 0, 7, Dialog::Notify, "told", Dialog::Error, true},
        {"text console", ConsoleUserState::Error, 0, 0, Dialog::Ask, "asked", Dialog::Error, false},
        {"text not UTF-8", ConsoleUserState::User, 0, 0, Dialog::Ask, "caf\xC3", Dialog::Error, false},
        {"text with a NUL", ConsoleUserState::User, 0, 0, Dialog::Ask, std::string("a\0b", 3), Dialog::Error, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new platform for each case starts the request count at zero again.
        platform = boost::make_shared<FakeAlertPlatform>();
        platform->console = c.console;
        platform->callResult = c.callResult;
        platform->response = c.response;
        dialog = boost::make_shared<Dialog>(platform);
        answers = Answers();

        dialog->Show("Tavrin Remote Control", c.text, c.style, kMinute, answers.Handler());
        RunUntilAnswered(1);
        // Gives a wrong second answer time to arrive; without this the count of one would be
        // checked too early to catch it.
        Tavrin::Testing::RunAWhile(service);
        ASSERT_EQ(answers.results.size(), 1u);
        EXPECT_EQ(Text(answers.results[0]), Text(c.expected));
        EXPECT_EQ(answers.threads[0], std::this_thread::get_id()) << "on the I/O thread";
        const auto requests = platform->Requests();
        ASSERT_EQ(requests.size(), c.alertShown ? 1u : 0u);
        if (c.alertShown)
        {
            EXPECT_EQ(requests[0].title, "Tavrin Remote Control");
            EXPECT_EQ(requests[0].text, c.text);
            EXPECT_EQ(requests[0].style, c.style == Dialog::Ask ? Tavrin::Platform::AlertStyle::Question
                                                                 : Tavrin::Platform::AlertStyle::Notice);
            EXPECT_EQ(requests[0].timeoutSeconds, 60);
            EXPECT_NE(platform->AlertThreads()[0], std::this_thread::get_id()) << "on a thread of its own";
        }
    }
}

TEST_F(PermissionDialog, TheHandlerRunsNeitherOnTheAlertThreadNorInsideTheHandBack)
{
    dialog->Show("title", "text", Dialog::Ask, kMinute, answers.Handler());
    // Waiting here does not run the service, so the answer can get no further than its queue.
    ASSERT_TRUE(platform->WaitReturned(1));
    ASSERT_EQ(RunOne(), 1u) << "the hand-back";
    EXPECT_TRUE(answers.results.empty()) << "the handler is a call of its own";
    ASSERT_EQ(RunOne(), 1u);
    ASSERT_EQ(answers.results.size(), 1u);
    EXPECT_EQ(answers.results[0], Dialog::Yes);

    // Free again: a second showing with a new handler.
    Answers second;
    // The first showing gave Yes; a No now proves that the second answer is not the first one
    // repeated.
    platform->response = 1;
    dialog->Show("title", "text", Dialog::Ask, kMinute, second.Handler());
    Tavrin::Testing::RunUntil(service, [&] { return !second.results.empty(); });
    EXPECT_EQ(second.results, std::vector<Dialog::Result>{Dialog::No});
    EXPECT_EQ(answers.results.size(), 1u);
}

TEST_F(PermissionDialog, ASecondShowWhileTheAlertIsOpenThrowsAndTheFirstAnswerStillArrives)
{
    // Keeps the alert open until Release(), and WaitShown() makes sure it is up, so the second
    // Show() certainly falls within the first showing.
    platform->holdOpen = true;
    dialog->Show("title", "first", Dialog::Ask, kMinute, answers.Handler());
    ASSERT_TRUE(platform->WaitShown(1));
    Answers second;
    try
    {
        dialog->Show("title", "second", Dialog::Notify, kMinute, second.Handler());
        ADD_FAILURE() << "no exception";
    }
    catch (const Tavrin::Utility::RuntimeException& e)
    {
        EXPECT_NE(std::string(e.what()).find("UserPermissionDialog is already in use"), std::string::npos);
    }
    platform->Release();
    RunUntilAnswered(1);
    Tavrin::Testing::RunAWhile(service);
    EXPECT_EQ(answers.results, std::vector<Dialog::Result>{Dialog::Yes});
    EXPECT_TRUE(second.results.empty());
    ASSERT_EQ(platform->Requests().size(), 1u);
    EXPECT_EQ(platform->Requests()[0].text, "first");
}

// The hand-back once held the dialog weakly: with the owner gone, the answer was
// dropped, and the dialog died on its own alert thread.
TEST_F(PermissionDialog, RegressionLostAnswerADialogDroppedWhileItsAlertIsOpenStillDeliversTheAnswer)
{
    platform->holdOpen = true;
    platform->response = 1;
    // Watches the dialog's lifetime without prolonging it.
    const boost::weak_ptr<Dialog> watched = dialog;
    dialog->Show("title", "text", Dialog::Ask, kMinute, answers.Handler());
    ASSERT_TRUE(platform->WaitShown(1));
    dialog.reset();
    EXPECT_FALSE(watched.expired()) << "the showing holds it";
    platform->Release();
    // The alert thread lets go of the dialog before the hand-back runs here.
    ASSERT_TRUE(platform->WaitThreadsEnded(1));
    EXPECT_FALSE(watched.expired()) << "the hand-back holds it";
    RunUntilAnswered(1);
    ASSERT_EQ(answers.results, std::vector<Dialog::Result>{Dialog::No});
    // The last owner may let go only after the answer is recorded, so the expiry is waited for
    // instead of checked at once.
    Tavrin::Testing::RunUntil(service, [&] { return watched.expired(); });
}

// A time-out under one second once became 0 seconds, which the alert takes as
// "never": the alert thread then blocked for good.
TEST_F(PermissionDialog, RegressionTimeoutBelowOneSecondIsOneSecondNotNever)
{
    // Fractions are cut off, so 1900 ms gives 1, but a positive time below one second is raised to
    // 1. Zero and negative times give 0, which means no time-out.
    const struct
    {
        boost::chrono::nanoseconds timeout;
        int seconds;
    } cases[] = {
        {boost::chrono::milliseconds(500), 1}, {boost::chrono::nanoseconds(1), 1},
        {boost::chrono::milliseconds(1900), 1}, {boost::chrono::seconds(60), 60},
        {boost::chrono::nanoseconds(0), 0},     {boost::chrono::seconds(-3), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Dialog::TimeoutSeconds(c.timeout), c.seconds) << c.timeout.count() << " ns";

    dialog->Show("title", "text", Dialog::Notify, boost::chrono::milliseconds(500), answers.Handler());
    RunUntilAnswered(1);
    ASSERT_EQ(platform->Requests().size(), 1u);
    Tavrin::Platform::AlertRequest request = platform->Requests()[0];
    EXPECT_EQ(request.timeoutSeconds, 1);
    request.program = "/usr/bin/zenity";
    const std::vector<std::string> arguments = Tavrin::Platform::BuildAlertArguments(request);
    EXPECT_EQ(arguments.back(), "--timeout=1");

    // With 0 the option is left out altogether. The rfind from position 0 tests for a prefix, so
    // even "--timeout=0" would fail the check.
    request.timeoutSeconds = 0;
    const std::vector<std::string> never = Tavrin::Platform::BuildAlertArguments(request);
    EXPECT_TRUE(std::none_of(never.begin(), never.end(),
                             [](const std::string& a) { return a.rfind("--timeout", 0) == 0; }));
}

TEST(PermissionDialogResult, TextForms)
{
    EXPECT_EQ(Text(Dialog::Error), "Error");
    EXPECT_EQ(Text(Dialog::Ok), "Ok");
    // Made from the number, so this fixes the value of Yes as well as its text.
    EXPECT_EQ(Text(static_cast<Dialog::Result>(2)), "Yes");
    EXPECT_EQ(Text(Dialog::No), "No");
    EXPECT_EQ(Text(Dialog::NoUser), "NoUser");
    EXPECT_EQ(Text(Dialog::TimedOut), "TimedOut");
    EXPECT_EQ(Text(static_cast<Dialog::Result>(7)), "UserPermissionDialog::Result(7)");
    EXPECT_EQ(Text(static_cast<Dialog::Result>(-1)), "UserPermissionDialog::Result(-1)");
}

// Show() needs shared ownership of its dialog to keep it alive during the showing, which an object
// on the stack cannot give. The exception comes out of Show() itself, and no request reaches the
// platform.
TEST(PermissionDialogResult, ADialogNotOwnedByASharedPointerThrowsBadWeakPtrAndStartsNothing)
{
    const boost::shared_ptr<FakeAlertPlatform> platform = boost::make_shared<FakeAlertPlatform>();
    Dialog dialog(platform);
    EXPECT_THROW(dialog.Show("t", "x", Dialog::Ask, kMinute, [](Dialog::Result) {}), boost::bad_weak_ptr);
    EXPECT_TRUE(platform->Requests().empty());
}

} // namespace
