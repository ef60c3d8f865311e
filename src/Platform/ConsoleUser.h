#pragma once

// The user at the console, in the manner of macOS's SCDynamicStoreCopyConsoleUser.
// On Linux it is the active session of seat0 as systemd-logind records it, read
// through sd-login:
//   - no active session (or no logind at all), or a session that is not of class
//     "user" (the greeter, a lock screen, a background session): nobody to ask;
//   - a "user" session with an X display: that user, with the display;
//   - a "user" session without a display (a text console): someone is there but
//     cannot be shown an alert, which is an error rather than nobody.

#include <string>

#include <sys/types.h>

namespace Tavrin {
namespace Platform {

struct ConsoleUser
{
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
    std::string display;
    // "/run/user/<uid>", the user's runtime folder while the user is logged in.
    std::string runtimeDirectory;
};

enum class ConsoleUserState
{
    User,
    NoUser,
    Error,
};

// Fills user (only for User) and returns what seat0 shows. Never throws; an Error
// sets reason to a short text for the log.
ConsoleUserState GetConsoleUser(ConsoleUser& user, std::string& reason);

} // namespace Platform
} // namespace Tavrin
