#pragma once

#include "IO/Chrono.h"
#include "Tavrin.Corvath/RemoteControl/IPermissionAlertPlatform.h"
#include "Utility/Text/StringTypes.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <iosfwd>

namespace boost {
class thread;
}

namespace Tavrin {

// One system alert to the user at the console, and the user's answer. The alert
// call blocks, so each showing runs it on a thread of its own; the answer comes
// back on an I/O thread of the process-wide I/O service.
//
// A dialog is owned by a boost::shared_ptr and shown once at a time. Once Show has
// returned normally, the handler is called exactly once, on an I/O thread, never
// on the alert thread and never inside the hand-back: also when the owner drops
// the dialog while the alert is open (the showing holds the dialog until its
// answer is delivered and its thread joined). The dialog is free again before its
// handler runs. It has no lock: show it from one thread at a time, only while it is
// free (from its handler, or after the handler has told you).
class UserPermissionDialog : public boost::enable_shared_from_this<UserPermissionDialog>
{
public:
    enum Style
    {
        Notify = 0, // "OK" alone
        Ask = 1,    // "Yes" and "No"
    };

    enum Result
    {
        Error = 0,    // the alert failed, or answered none of the below
        Ok = 1,       // Notify: the button pressed
        Yes = 2,      // Ask: "Yes"
        No = 3,       // Ask: "No"
        NoUser = 4,   // nobody at the console (or the greeter): no alert shown
        TimedOut = 5, // the alert ended without an answer
    };

    typedef boost::function<void(Result)> ResultHandler;

    // The system's alert (ConsoleAlertPlatform).
    UserPermissionDialog();
    // Another platform (tests).
    explicit UserPermissionDialog(const RemoteControl::IPermissionAlertPlatformPtr& platform);
    ~UserPermissionDialog();

    UserPermissionDialog(const UserPermissionDialog&) = delete;
    UserPermissionDialog& operator=(const UserPermissionDialog&) = delete;

    // Starts one showing and returns at once. Throws RuntimeException "UserPermission
    // Dialog is already in use" while a showing runs (which it leaves alone),
    // boost::bad_weak_ptr when no shared pointer owns the dialog, and
    // boost::thread_resource_error when no thread can be started; the dialog is free
    // after each of these. The time-out is whole seconds of the duration, and any
    // positive time-out is at least one second (0 would mean "never"); zero or less
    // never times out. Title and text that are not UTF-8 answer Error, no alert.
    void Show(const Utility::Utf8String& title, const Utility::Utf8String& text, Style style,
              const Chrono::steady_clock::duration& timeout, const ResultHandler& handler);

    // The alert's time-out in seconds for a duration: see Show.
    static int TimeoutSeconds(const Chrono::steady_clock::duration& timeout);

private:
    static void ShowAlertThread(const boost::shared_ptr<UserPermissionDialog>& self, const Utility::Utf8String& title,
                                const Utility::Utf8String& text, Style style, Chrono::steady_clock::duration timeout);
    Result DisplayPlatformAlert(const Utility::Utf8String& title, const Utility::Utf8String& text, Style style,
                                const Chrono::steady_clock::duration& timeout);
    void OnResult(Result result);

    ResultHandler m_handler;
    boost::shared_ptr<boost::thread> m_thread;
    const RemoteControl::IPermissionAlertPlatformPtr m_platform;
};

// "Error", "Ok", "Yes", "No", "NoUser", "TimedOut"; any other value as
// "UserPermissionDialog::Result(" + the value + ")".
std::ostream& operator<<(std::ostream& out, UserPermissionDialog::Result result);

} // namespace Tavrin
