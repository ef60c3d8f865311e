// Answers who is at the console (Platform::GetConsoleUser) from a logind state that
// the caller writes: in a mount namespace of its own, the seats and sessions folders
// that sd-login reads are replaced by empty tmpfs folders, seat0 and one session
// are written from the arguments, and the answer is printed as one line:
//
//   ConsoleUserProbe <seat0 file or "-" for none> [<session id> <session file>]
//   -> "User <name> <uid> <gid> <home> <display> <runtime folder>", "NoUser",
//      or "Error <reason>"
//
// Needs CAP_SYS_ADMIN (the tests run as root). Nothing outside the namespace changes.

#include "Platform/ConsoleUser.h"
#include "Support/ConsoleSeatNamespace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int Fail(const std::string& what)
{
    std::printf("Probe failed: %s: %s\n", what.c_str(), std::strerror(errno));
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4)
    {
        std::printf("usage: %s <seat0 file|-> [<session id> <session file>]\n", argv[0]);
        return 2;
    }
    std::string failure;
    if (!Tavrin::Testing::MakeConsoleSeat(argv[1], argc == 4 ? argv[2] : "", argc == 4 ? argv[3] : "", failure))
        return Fail(failure);

    Tavrin::Platform::ConsoleUser user;
    std::string reason;
    switch (Tavrin::Platform::GetConsoleUser(user, reason))
    {
    case Tavrin::Platform::ConsoleUserState::User:
        std::printf("User %s %u %u %s %s %s\n", user.name.c_str(), static_cast<unsigned>(user.uid),
                    static_cast<unsigned>(user.gid), user.home.c_str(), user.display.c_str(),
                    user.runtimeDirectory.c_str());
        break;
    case Tavrin::Platform::ConsoleUserState::NoUser:
        std::printf("NoUser\n");
        break;
    case Tavrin::Platform::ConsoleUserState::Error:
        std::printf("Error %s\n", reason.c_str());
        break;
    }
    return 0;
}
