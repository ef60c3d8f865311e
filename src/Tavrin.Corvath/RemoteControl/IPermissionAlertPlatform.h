#pragma once

#include "Platform/ConsoleUser.h"
#include "Platform/UserAlert.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace Tavrin {
namespace RemoteControl {

// What the user permission dialog needs of the system: who is at the console, and
// a blocking alert shown to that user. Called on the dialog's alert thread, one
// showing at a time per dialog, several dialogs at once.
class IPermissionAlertPlatform
{
public:
    virtual ~IPermissionAlertPlatform();

    // The user at the console; reason explains an Error for the log.
    virtual Platform::ConsoleUserState GetConsoleUser(Platform::ConsoleUser& user, std::string& reason) = 0;

    // Shows the alert (the program field of the request is the platform's to fill)
    // and blocks until it ends. Returns 0 with the response (0 default button,
    // 1 other button, 3 timed out), or non-zero when the alert could not be shown or
    // did not end as an alert ends.
    virtual int DisplayAlert(const Platform::ConsoleUser& user, const Platform::AlertRequest& request,
                             unsigned long& response) = 0;
};

typedef boost::shared_ptr<IPermissionAlertPlatform> IPermissionAlertPlatformPtr;

} // namespace RemoteControl
} // namespace Tavrin
