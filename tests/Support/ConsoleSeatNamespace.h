#pragma once

// A logind state of the caller's own, for a process that asks who is at the console:
// in a new mount namespace the seats and sessions folders that sd-login reads are
// replaced by empty tmpfs folders, and seat0 and one session are written there. The
// calling process (and what it executes afterwards) sees them; nothing outside the
// namespace changes. Needs CAP_SYS_ADMIN.

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace Tavrin {
namespace Testing {

namespace ConsoleSeatDetail {

inline bool IsFolder(const char* path)
{
    struct stat status;
    return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

inline bool Write(const std::string& path, const std::string& content)
{
    std::ofstream out(path);
    out << content;
    return static_cast<bool>(out);
}

} // namespace ConsoleSeatDetail

// seat: the content of seat0, or "-" for no seat file; sessionId empty for no
// session file. False with what failed (and errno set) otherwise.
inline bool MakeConsoleSeat(const std::string& seat, const std::string& sessionId, const std::string& session,
                            std::string& failure)
{
    using ConsoleSeatDetail::IsFolder;
    using ConsoleSeatDetail::Write;
    if (::unshare(CLONE_NEWNS) != 0)
        return failure = "unshare", false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failure = "making the mounts private", false;
    if (IsFolder("/run/systemd/seats") && IsFolder("/run/systemd/sessions"))
    {
        if (::mount("tmpfs", "/run/systemd/seats", "tmpfs", 0, "mode=0755") != 0 ||
            ::mount("tmpfs", "/run/systemd/sessions", "tmpfs", 0, "mode=0755") != 0)
            return failure = "mounting over the seats and sessions", false;
    }
    else
    {
        // No logind on this machine: a /run of our own holds the two folders.
        if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
            return failure = "mounting over /run", false;
        if (::mkdir("/run/systemd", 0755) != 0 || ::mkdir("/run/systemd/seats", 0755) != 0 ||
            ::mkdir("/run/systemd/sessions", 0755) != 0)
            return failure = "making the folders", false;
    }
    if (seat != "-" && !Write("/run/systemd/seats/seat0", seat))
        return failure = "writing seat0", false;
    if (!sessionId.empty() && !Write("/run/systemd/sessions/" + sessionId, session))
        return failure = "writing the session", false;
    return true;
}

} // namespace Testing
} // namespace Tavrin
