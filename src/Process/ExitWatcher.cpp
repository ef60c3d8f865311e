/*
 * Waits for one child process by polling waitpid and hands its end to the I/O service. Run guards
 * Watch, which alternates Poll with a timed wait on m_wake; Poll reaps the child, decodes the
 * status and posts m_report. Stop breaks the wait, and Watch then passes the remaining polling to
 * ChildReaper. m_mutex joins these paths: it guards m_stop and m_reaped, and keeps a kill from
 * Signal from falling between the reaping and its record.
 */
#include "Process/ExitWatcher.h"

#include "IO/IOWorkGuard.h"
#include "Process/ChildReaper.h"
#include "Utility/Fatal/UnixSignalHandler.h"
#include "Utility/Logging/LogAt.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>

#include <signal.h>
#include <sys/wait.h>

namespace Tavrin {
namespace Process {
namespace {

// Bounds how late the watching thread notices an end: a child that exits 1 ms after a poll is
// found about 99 ms later.
const std::chrono::milliseconds PollInterval(100);

} // namespace

ExitWatcher::Outcome ExitWatcher::Decode(int status)
{
    const boost::system::error_code success(0, boost::system::system_category());
    // Linux encodes a continue differently from the other systems, so only the
    // W* macros read the status.
    if (WIFEXITED(status))
        return {success, WEXITSTATUS(status), "Exited(" + std::to_string(WEXITSTATUS(status)) + ")", false};
    // The minus sign keeps a signal death apart from an exit: SIGKILL (9) gives code -9, which
    // ProcessUnix compares with -SIGKILL to recognise its own kill.
    if (WIFSIGNALED(status))
        return {success, -WTERMSIG(status), "Exited due to signal(" + std::to_string(WTERMSIG(status)) + ")", false};
    if (WIFSTOPPED(status))
        return {success, WSTOPSIG(status), "Sopped due to signal(" + std::to_string(WSTOPSIG(status)) + ")", false};
    return {boost::system::errc::make_error_code(boost::system::errc::state_not_recoverable), boost::none,
            "Exited abnormally", true};
}

ExitWatcher::ExitWatcher(IO::io_service& ioService, pid_t pid, const ExitHandler& report, const std::string& logPrefix)
    : m_ioService(ioService), m_pid(pid), m_report(report), m_logPrefix(logPrefix)
{
}

ExitWatcher::~ExitWatcher() = default;

void ExitWatcher::Run()
{
    // A stack overflow here is logged like any other crash.
    Utility::UnixSignalHandler::PrepareCurrentThread();
    try
    {
        Watch();
    }
    catch (const std::exception& e)
    {
        if (const Utility::LogAt log{Utility::LogLevel::Fatal})
            log(e, m_logPrefix + "An unexpected exception occurred. Program will be terminated.");
        std::abort();
    }
    catch (...)
    {
        if (const Utility::LogAt log{Utility::LogLevel::Fatal})
            log(m_logPrefix + "An unexpected exception occurred. Program will be terminated.");
        std::abort();
    }
}

void ExitWatcher::Watch()
{
    const IO::IOWorkGuard work(m_ioService);
    Utility::LogAt{Utility::LogLevel::Info}(m_logPrefix + "Created");

    for (;;)
    {
        // Polling comes before the m_stop test, so a child that has already ended is reported from
        // here even when Stop was called first.
        if (Poll())
            return;
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_stop)
        {
            // Nobody holds the child any more, but its end must still be reaped
            // (or it stays a zombie for the rest of our life) and reported. The
            // reaper goes on watching, with the service's work held as here.
            lock.unlock();
            // This second guard is made before work is released on return, so the watch holds the
            // service's work without a gap during the handover.
            const boost::shared_ptr<IO::IOWorkGuard> stillWorking = boost::make_shared<IO::IOWorkGuard>(m_ioService);
            const boost::shared_ptr<ExitWatcher> self = shared_from_this();
            // None once the process is exiting: its children are reparented then.
            if (ChildReaper* reaper = ChildReaper::Instance())
                reaper->Adopt([self, stillWorking] { return self->Poll(); });
            return;
        }
        m_wake.wait_for(lock, PollInterval, [this] { return m_stop; });
    }
}

bool ExitWatcher::Poll()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // waitpid gives 0 while the child runs. EINTR says nothing about the child, so the call is
    // retried rather than reported as a failed wait.
    int status = 0;
    pid_t result;
    do
        result = ::waitpid(m_pid, &status, WNOHANG);
    while (result < 0 && errno == EINTR);
    if (result == 0)
        return false;
    if (result > 0)
    {
        m_reaped = true;
        lock.unlock();
        const Outcome outcome = Decode(status);
        const Utility::LogLevel level = outcome.abnormal ? Utility::LogLevel::Error : Utility::LogLevel::Info;
        Utility::LogAt{level}(m_logPrefix + outcome.text);
        // boost::bind copies the handler and the outcome, so the posted report no longer needs the
        // watcher.
        boost::asio::post(m_ioService, boost::bind(m_report, outcome.error, outcome.code));
        return true;
    }
    // errno is read before unlocking and logging, which may change it.
    const boost::system::error_code error(errno, boost::system::system_category());
    lock.unlock();
    Utility::LogAt{Utility::LogLevel::Error}(error, m_logPrefix + "Waiting for exit failed:");
    boost::asio::post(m_ioService, boost::bind(m_report, error, boost::optional<int>()));
    return true;
}

void ExitWatcher::Stop()
{
    {
        // Set under the lock so that the change cannot slip between Watch's test of m_stop and its
        // sleep, which would lose the wake-up and cost up to 100 ms.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
}

void ExitWatcher::Signal(int signal)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_reaped)
        ::kill(m_pid, signal);
}

} // namespace Process
} // namespace Tavrin
