/*
 * Finds who is at seat0 by narrowing down in steps: the active session, its class, its display,
 * and then the account of its uid. Each step needs the result of the one before, and the first
 * that does not fit ends the search with NoUser or Error. The caller's user is written only after
 * all steps have passed, so other results leave it unchanged.
 */
#include "Platform/ConsoleUser.h"

#include <systemd/sd-login.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace Tavrin {
namespace Platform {
namespace {

// sd-login hands out strings of malloc.
struct FreeText
{
    void operator()(char* text) const { std::free(text); }
};
typedef std::unique_ptr<char, FreeText> Text;

std::string ErrorText(const char* what, int negativeErrno)
{
    return std::string(what) + ": " + std::strerror(-negativeErrno);
}

} // namespace

ConsoleUserState GetConsoleUser(ConsoleUser& user, std::string& reason)
{
    char* rawSession = nullptr;
    uid_t uid = 0;
    const int active = ::sd_seat_get_active("seat0", &rawSession, &uid);
    // Takes ownership before any return, so each path frees the string; if the call set none, this
    // holds null.
    const Text session(rawSession);
    // No seat file, or a seat without an active session: nobody is at the console.
    if (active == -ENOENT || active == -ENXIO || active == -ENODATA)
        return ConsoleUserState::NoUser;
    if (active < 0 || !session)
    {
        // A call that succeeds without giving a session has no error number of its own, so ENODATA
        // stands in.
        reason = ErrorText("sd_seat_get_active", active < 0 ? active : -ENODATA);
        return ConsoleUserState::Error;
    }

    char* rawClass = nullptr;
    const int classResult = ::sd_session_get_class(session.get(), &rawClass);
    const Text sessionClass(rawClass);
    if (classResult == -ENXIO || classResult == -ENOENT)
        return ConsoleUserState::NoUser; // the session ended in between
    if (classResult < 0 || !sessionClass)
    {
        reason = ErrorText("sd_session_get_class", classResult < 0 ? classResult : -ENODATA);
        return ConsoleUserState::Error;
    }
    if (std::strcmp(sessionClass.get(), "user") != 0)
        return ConsoleUserState::NoUser;

    char* rawDisplay = nullptr;
    const int displayResult = ::sd_session_get_display(session.get(), &rawDisplay);
    const Text display(rawDisplay);
    if (displayResult < 0 || !display || display.get()[0] == '\0')
    {
        reason = "session " + std::string(session.get()) + " of uid " + std::to_string(uid) + " has no display";
        return ConsoleUserState::Error;
    }

    long bufferSize = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(bufferSize > 0 ? static_cast<std::size_t>(bufferSize) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    int error = 0;
    // ERANGE means the buffer is too small for the account's strings. It doubles until it has
    // reached 1 MiB: from 16384 bytes that is at most six doublings, after which ERANGE is
    // reported as an error.
    while ((error = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // getpwuid_r returns 0 with a null result when the uid has no entry, so both have to be
    // tested.
    if (error != 0 || found == nullptr)
    {
        reason = "no account for uid " + std::to_string(uid) + (error != 0 ? std::string(": ") + std::strerror(error) : "");
        return ConsoleUserState::Error;
    }

    // The strings of entry point into buffer, which ends with this function, so they are copied
    // here.
    user.name = entry.pw_name;
    user.uid = uid;
    user.gid = entry.pw_gid;
    user.home = entry.pw_dir != nullptr ? entry.pw_dir : "";
    user.display = display.get();
    user.runtimeDirectory = "/run/user/" + std::to_string(uid);
    return ConsoleUserState::User;
}

} // namespace Platform
} // namespace Tavrin
