/*
 * Runs a dialog program as the console user and turns its exit status into an alert response. The
 * AlertProcess constructor prepares all data, forks, and blocks on a pipe until the child has
 * either reached its exec or reported an errno, so a constructed object stands for a program that
 * was started. Wait and Kill may then run on different threads; they share m_reaped under the
 * mutex so that a signal goes out only while the process id is still held. The status from Wait is
 * what AlertResponseFromStatus takes.
 */
#include "Platform/UserAlert.h"

#include "Platform/ExecVector.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <grp.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef CLOSE_RANGE_CLOEXEC
// For headers that lack the name. The flag marks the descriptors close-on-exec instead of closing
// them now, so the error pipe stays usable up to the exec.
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace Tavrin {
namespace Platform {
namespace {

std::vector<std::string> SessionEnvironment(const ConsoleUser& user)
{
    std::vector<std::string> environment = {
        "DISPLAY=" + user.display, "HOME=" + user.home,    "USER=" + user.name,
        "LOGNAME=" + user.name,    "PATH=/usr/bin:/bin",   "LANG=C.UTF-8",
    };
    // The runtime folder is named only if it exists at this moment.
    if (!user.runtimeDirectory.empty() && ::access(user.runtimeDirectory.c_str(), F_OK) == 0)
        environment.push_back("XDG_RUNTIME_DIR=" + user.runtimeDirectory);
    return environment;
}

// The user's supplementary groups, looked up now: the child may not read files.
std::vector<gid_t> GroupsOf(const ConsoleUser& user)
{
    std::vector<gid_t> groups(32);
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(user.name.c_str(), user.gid, groups.data(), &count) >= 0)
        {
            groups.resize(static_cast<std::size_t>(count));
            return groups;
        }
        // On a list that is too small glibc stores the needed size in count; if that is no larger
        // than what was offered, the size doubles, so each attempt has more room.
        groups.resize(static_cast<std::size_t>(count) > groups.size() ? static_cast<std::size_t>(count)
                                                                       : groups.size() * 2);
    }
    // After eight failed attempts the child gets just the user's primary group.
    return std::vector<gid_t>{user.gid};
}

void CloseBoth(int ends[2])
{
    for (int i = 0; i < 2; ++i)
        if (ends[i] >= 0)
            ::close(ends[i]);
}

// The child's side, between fork and exec: async-signal-safe calls only. A failure
// writes its errno to the pipe and ends the child.
[[noreturn]] void RunChild(int errorPipe, int nullInput, bool switchUser, const ConsoleUser& user,
                           const std::vector<gid_t>& groups, const char* home, char* const* argv, char* const* envp)
{
    // The signal mask and ignored signals survive an exec, so both are reset here. For SIGKILL and
    // SIGSTOP sigaction fails, which does not matter as they cannot be changed.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaultAction;
    std::memset(&defaultAction, 0, sizeof defaultAction);
    defaultAction.sa_handler = SIG_DFL;
    for (int number = 1; number < NSIG; ++number)
        ::sigaction(number, &defaultAction, nullptr);

    // Holds the first failure; each later step runs only while it is 0, so the parent learns the
    // original cause.
    int error = 0;
    if (::dup2(nullInput, 0) < 0)
        error = errno;
    // Every descriptor of ours above 2 (sockets, files) closes at the exec.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    // The user id goes last: once setuid has given up root, setgroups and setgid would be refused.
    if (error == 0 && switchUser &&
        (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0))
        error = errno;
    if (error == 0)
    {
        // Done after the switch, so access to the home folder is judged with the user's rights.
        if (::chdir(home) != 0 && ::chdir("/") != 0)
            error = errno;
    }
    if (error == 0)
    {
        ::execve(argv[0], argv, envp);
        // Reached only when execve failed, as a successful one does not return.
        error = errno;
    }
    // The parent reads this as one int. _exit then leaves without running the exit handlers or
    // flushing the stdio buffers copied from the parent.
    while (::write(errorPipe, &error, sizeof error) < 0 && errno == EINTR)
    {
    }
    ::_exit(127);
}

} // namespace

std::vector<std::string> BuildAlertArguments(const AlertRequest& request)
{
    std::vector<std::string> arguments{request.program};
    if (request.style == AlertStyle::Question)
    {
        arguments.insert(arguments.end(), {"--question", "--ok-label=Yes", "--cancel-label=No"});
    }
    else
    {
        arguments.insert(arguments.end(), {"--info", "--ok-label=OK"});
    }
    // Title and text are joined to their option names, so a text that starts with "--" is not
    // taken for an option.
    arguments.push_back("--title=" + request.title);
    arguments.push_back("--text=" + request.text);
    arguments.push_back("--no-markup");
    if (request.timeoutSeconds > 0)
        arguments.push_back("--timeout=" + std::to_string(request.timeoutSeconds));
    return arguments;
}

// response is written only when the result is true.
bool AlertResponseFromStatus(int waitStatus, unsigned long& response)
{
    // The exit code has a meaning only after a normal exit. The -1 that Wait returns after a
    // failed wait does not pass this test either.
    if (!WIFEXITED(waitStatus))
        return false;
    switch (WEXITSTATUS(waitStatus))
    {
    case 0:
        response = 0;
        return true;
    case 1:
        response = 1;
        return true;
    case 5:
        response = 3;
        return true;
    default:
        return false;
    }
}

AlertProcess::AlertProcess(const ConsoleUser& user, const AlertRequest& request)
{
    // execve searches no PATH, and the empty check has to come before the look at the first
    // character.
    if (request.program.empty() || request.program[0] != '/')
        throw std::system_error(ENOENT, std::generic_category(), "the alert program is not an absolute path");
    const bool switchUser = ::geteuid() == 0;
    if (!switchUser && ::geteuid() != user.uid)
        throw std::system_error(EPERM, std::generic_category(), "cannot run the alert as uid " + std::to_string(user.uid));

    // All allocation happens before the fork: in the child another thread's lock on the heap could
    // stay held for ever.
    std::vector<std::string> argumentTexts = BuildAlertArguments(request);
    std::vector<char*> argv = ExecVector(argumentTexts);
    std::vector<std::string> environmentTexts = SessionEnvironment(user);
    std::vector<char*> envp = ExecVector(environmentTexts);
    const std::vector<gid_t> groups = switchUser ? GroupsOf(user) : std::vector<gid_t>();
    const std::string home = user.home.empty() ? "/" : user.home;

    int errorPipe[2] = {-1, -1};
    if (::pipe2(errorPipe, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    const int nullInput = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nullInput < 0)
    {
        // Saved first, because close may change errno.
        const int error = errno;
        CloseBoth(errorPipe);
        throw std::system_error(error, std::generic_category(), "/dev/null");
    }

    const pid_t pid = ::fork();
    if (pid == 0)
        RunChild(errorPipe[1], nullInput, switchUser, user, groups, home.c_str(), argv.data(), envp.data());
    // Saved before the closes for the same reason. The parent's copy of the write end has to be
    // closed before the read, which would otherwise never see the end of the pipe.
    const int forkError = errno;
    ::close(nullInput);
    ::close(errorPipe[1]);
    if (pid < 0)
    {
        ::close(errorPipe[0]);
        throw std::system_error(forkError, std::generic_category(), "fork");
    }

    // The pipe closes at the exec (nothing comes) or carries the child's errno.
    int childError = 0;
    ssize_t got = 0;
    while ((got = ::read(errorPipe[0], &childError, sizeof childError)) < 0 && errno == EINTR)
    {
    }
    ::close(errorPipe[0]);
    // Set before Wait, which uses it.
    m_pid = pid;
    if (got > 0)
    {
        // A constructor that throws runs no destructor, so the failed child is reaped here or it
        // would stay a zombie.
        Wait();
        throw std::system_error(childError, std::generic_category(), "cannot run " + request.program);
    }
}

AlertProcess::~AlertProcess()
{
    // After an earlier Wait both calls do nothing more; otherwise the kill keeps the wait from
    // lasting as long as the dialog is open.
    Kill();
    Wait();
}

int AlertProcess::Wait()
{
    {
        // Released before the blocking wait, or Kill could not get the lock until the program had
        // ended by itself.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_reaped)
            return m_status;
    }
    // Waits without reaping, so that Kill() on another thread cannot signal an id
    // that was already given back.
    siginfo_t info;
    while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR)
    {
    }
    // The program has ended but still holds its id. m_reaped is tested again because another
    // waiting thread may have reaped it in between.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_reaped)
    {
        // A wait that fails leaves -1, which reads as no exit at all: a failed call,
        // never an answer.
        int status = -1;
        while (::waitpid(m_pid, &status, 0) < 0)
        {
            if (errno != EINTR)
            {
                status = -1;
                break;
            }
        }
        m_status = status;
        m_reaped = true;
    }
    return m_status;
}

void AlertProcess::Kill()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The test for a positive id matters: kill with -1 would signal every process we are allowed
    // to signal.
    if (!m_reaped && m_pid > 0)
        ::kill(m_pid, SIGKILL);
}

} // namespace Platform
} // namespace Tavrin
