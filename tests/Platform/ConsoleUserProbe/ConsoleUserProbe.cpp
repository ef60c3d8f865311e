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

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int Fail(const std::string& what)
{
    std::printf("Probe failed: %s: %s\n", what.c_str(), std::strerror(errno));
    return 2;
}

bool IsFolder(const char* path)
{
    struct stat status;
    return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

bool Write(const std::string& path, const std::string& content)
{
    std::ofstream out(path);
    out << content;
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4)
    {
        std::printf("usage: %s <seat0 file|-> [<session id> <session file>]\n", argv[0]);
        return 2;
    }
    if (::unshare(CLONE_NEWNS) != 0)
        return Fail("unshare");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Fail("making the mounts private");
    if (IsFolder("/run/systemd/seats") && IsFolder("/run/systemd/sessions"))
    {
        if (::mount("tmpfs", "/run/systemd/seats", "tmpfs", 0, "mode=0755") != 0 ||
            ::mount("tmpfs", "/run/systemd/sessions", "tmpfs", 0, "mode=0755") != 0)
            return Fail("mounting over the seats and sessions");
    }
    else
    {
        // No logind on this machine: a /run of our own holds the two folders.
        if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
            return Fail("mounting over /run");
        if (::mkdir("/run/systemd", 0755) != 0 || ::mkdir("/run/systemd/seats", 0755) != 0 ||
            ::mkdir("/run/systemd/sessions", 0755) != 0)
            return Fail("making the folders");
    }
    if (std::string(argv[1]) != "-" && !Write("/run/systemd/seats/seat0", argv[1]))
        return Fail("writing seat0");
    if (argc == 4 && !Write(std::string("/run/systemd/sessions/") + argv[2], argv[3]))
        return Fail("writing the session");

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
