#pragma once

// The blocking user alert, in the manner of macOS's CFUserNotificationDisplayAlert,
// shown on Linux by a dialog program (Debian's zenity) that runs as the console
// user on the user's display.
//
// The program is started with fork and exec, no shell between: everything the child
// needs (argument and environment vectors, the user's groups, /dev/null) is made
// before the fork, and the child only switches to the user (when we are root),
// changes to the user's home and runs the program. Its environment is a clean
// session environment of its own (display, home, runtime folder, names, a UTF-8
// locale), nothing of ours. The text is passed with --no-markup: zenity otherwise
// reads it as Pango markup, where "<admin> asks" shows as nothing.

#include "Platform/ConsoleUser.h"

#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

namespace Tavrin {
namespace Platform {

enum class AlertStyle
{
    Notice,   // one button, "OK"
    Question, // "Yes" and "No"
};

struct AlertRequest
{
    std::string program; // an absolute path
    std::string title;
    std::string text;
    AlertStyle style = AlertStyle::Notice;
    // Whole seconds after which the program gives up by itself; 0: never.
    int timeoutSeconds = 0;
};

// The argument vector, the program first:
//   program --question --ok-label=Yes --cancel-label=No   (or --info --ok-label=OK)
//           --title=<title> --text=<text> --no-markup [--timeout=<seconds>]
std::vector<std::string> BuildAlertArguments(const AlertRequest& request);

// The alert's response as CFUserNotificationDisplayAlert reports it: the program's
// exit 0 (the default button) gives 0, exit 1 (the other button, or the window
// closed) gives 1, exit 5 (its own time-out) gives 3. Anything else (another exit
// status, a death by signal) is a failed call: false.
bool AlertResponseFromStatus(int waitStatus, unsigned long& response);

// One running alert program. Thread-safe: one thread waits for it while another
// may kill it.
class AlertProcess
{
public:
    // Starts the program as the user. Throws std::system_error when it cannot run:
    // fork or pipe failure, the program missing or not executable, a user we may
    // not switch to (EPERM when we are not root and the user is not us).
    AlertProcess(const ConsoleUser& user, const AlertRequest& request);
    // Kills and reaps a program that Wait() has not reaped.
    ~AlertProcess();

    AlertProcess(const AlertProcess&) = delete;
    AlertProcess& operator=(const AlertProcess&) = delete;

    // Blocks until the program ends and returns its wait status.
    int Wait();

    // Sends SIGKILL unless the program has been reaped: the id is never signalled
    // once it may belong to another process.
    void Kill();

    pid_t GetPid() const { return m_pid; }

private:
    pid_t m_pid = -1;
    std::mutex m_mutex; // a leaf lock around the reaping and the kill
    bool m_reaped = false;
    int m_status = 0;
};

} // namespace Platform
} // namespace Tavrin
