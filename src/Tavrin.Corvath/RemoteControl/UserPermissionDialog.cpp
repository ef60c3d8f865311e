#include "Tavrin.Corvath/RemoteControl/UserPermissionDialog.h"

#include "IO/IOServiceSingleton.h"
#include "Tavrin.Corvath/RemoteControl/ConsoleAlertPlatform.h"
#include "Utility/Exceptions/TracedException.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Text/StringConversion.h"

#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>

#include <ostream>

namespace Tavrin {
namespace {

const std::string LogPrefix = "[UserPermissionDialog] ";

// Whole UTF-8 text: the strict codec refuses ill-formed bytes, and a NUL would cut
// the text short on the alert's command line.
bool IsWholeUtf8(const Utility::Utf8String& text)
{
    if (text.find('\0') != std::string::npos)
        return false;
    try
    {
        Utility::MultiByteToWide(text);
        return true;
    }
    catch (const Utility::StringConversionException&)
    {
        return false;
    }
}

} // namespace

UserPermissionDialog::UserPermissionDialog()
    : UserPermissionDialog(boost::make_shared<RemoteControl::ConsoleAlertPlatform>())
{
}

UserPermissionDialog::UserPermissionDialog(const RemoteControl::IPermissionAlertPlatformPtr& platform)
    : m_platform(platform)
{
}

UserPermissionDialog::~UserPermissionDialog() = default;

int UserPermissionDialog::TimeoutSeconds(const Chrono::steady_clock::duration& timeout)
{
    if (timeout.count() <= 0)
        return 0;
    const std::int64_t seconds = timeout.count() / 1000000000;
    if (seconds == 0)
        return 1;
    return seconds > 86400 * 365 ? 86400 * 365 : static_cast<int>(seconds);
}

void UserPermissionDialog::Show(const Utility::Utf8String& title, const Utility::Utf8String& text, Style style,
                                const Chrono::steady_clock::duration& timeout, const ResultHandler& handler)
{
    if (m_thread)
        Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "UserPermissionDialog is already in use");
    m_handler = handler;
    // The alert thread's reference to the dialog goes when its body ends, not when
    // the thread object (which the dialog holds) is destroyed.
    const auto reference = boost::make_shared<boost::shared_ptr<UserPermissionDialog>>(shared_from_this());
    m_thread = boost::make_shared<boost::thread>([reference, title, text, style, timeout] {
        boost::shared_ptr<UserPermissionDialog> self;
        self.swap(*reference);
        ShowAlertThread(self, title, text, style, timeout);
    });
}

void UserPermissionDialog::ShowAlertThread(const boost::shared_ptr<UserPermissionDialog>& self,
                                           const Utility::Utf8String& title, const Utility::Utf8String& text,
                                           Style style, Chrono::steady_clock::duration timeout)
{
    const Result result = self->DisplayPlatformAlert(title, text, style, timeout);
    // The hand-back holds the dialog strongly: the answer is promised in every case,
    // and the last reference must not go on this thread, whose object the dialog
    // holds. OnResult joins this thread on an I/O thread.
    IO::IOServiceSingleton::Instance()->GetIOService().post(
        boost::bind(&UserPermissionDialog::OnResult, self, result));
}

UserPermissionDialog::Result UserPermissionDialog::DisplayPlatformAlert(const Utility::Utf8String& title,
                                                                        const Utility::Utf8String& text, Style style,
                                                                        const Chrono::steady_clock::duration& timeout)
{
    if (!IsWholeUtf8(title) || !IsWholeUtf8(text))
    {
        Utility::LogAt{Utility::LogLevel::Error}(LogPrefix + "The alert's title or text is not UTF-8; no alert shown");
        return Error;
    }

    Platform::ConsoleUser user;
    std::string reason;
    switch (m_platform->GetConsoleUser(user, reason))
    {
    case Platform::ConsoleUserState::NoUser:
        return NoUser;
    case Platform::ConsoleUserState::Error:
        if (const Utility::LogAt log{Utility::LogLevel::Error})
            log(LogPrefix + "Cannot show an alert at the console: " + reason);
        return Error;
    case Platform::ConsoleUserState::User:
        break;
    }

    Platform::AlertRequest request;
    request.title = title;
    request.text = text;
    request.style = style == Ask ? Platform::AlertStyle::Question : Platform::AlertStyle::Notice;
    request.timeoutSeconds = TimeoutSeconds(timeout);
    unsigned long response = 0;
    if (m_platform->DisplayAlert(user, request, response) != 0)
        return Error;
    switch (response)
    {
    case 0:
        return style == Ask ? Yes : Ok;
    case 1:
        return No;
    case 3:
        return TimedOut;
    default:
        return Error;
    }
}

void UserPermissionDialog::OnResult(Result result)
{
    // Free first (the thread is at its end), then hand the answer on: whoever the
    // handler tells may show the dialog again at once.
    const boost::shared_ptr<boost::thread> thread = m_thread;
    m_thread.reset();
    thread->join();
    IO::IOServiceSingleton::Instance()->GetIOService().post(boost::bind(ResultHandler(m_handler), result));
}

std::ostream& operator<<(std::ostream& out, UserPermissionDialog::Result result)
{
    switch (result)
    {
    case UserPermissionDialog::Error:
        return out << "Error";
    case UserPermissionDialog::Ok:
        return out << "Ok";
    case UserPermissionDialog::Yes:
        return out << "Yes";
    case UserPermissionDialog::No:
        return out << "No";
    case UserPermissionDialog::NoUser:
        return out << "NoUser";
    case UserPermissionDialog::TimedOut:
        return out << "TimedOut";
    }
    return out << "UserPermissionDialog::Result(" << static_cast<int>(result) << ")";
}

} // namespace Tavrin
