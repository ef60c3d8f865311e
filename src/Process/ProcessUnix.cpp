/*
 * Ties together a process handle, the Record of its child's end and the ExitWatcher on its own
 * thread. The watcher's posted report runs Record::OnExit, which stores the end under the record's
 * mutex and then calls the exit handler; the handle's queries read the same record. Terminate
 * notes its code there before the kill goes out through the watcher, so the record's mutex is
 * taken before the watcher's, never the other way round.
 */
#include "Process/ProcessUnix.h"

#include "IO/IOServiceSingleton.h"
#include "Process/ChildReaper.h"
#include "Process/ExitWatcher.h"
#include "Utility/Threading/AttachedThread.h"
#include "Utility/Threading/HierarchicalMutex.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional/optional.hpp>
#include <boost/system/error_code.hpp>

#include <signal.h>

namespace Tavrin {
namespace Process {

struct ProcessUnix::Record
{
    explicit Record(const ExitHandler& handler)
        : exitHandler(handler), mutex(TAVRIN_SOURCE_LOCATION, ProcessLockLevel(0))
    {
    }

    // The watcher's report, on an I/O thread; it holds the record, so it comes
    // also once the handle is gone.
    void OnExit(const boost::system::error_code& error, const boost::optional<int>& code)
    {
        // Copies taken under the lock let the handler run without it, so the handler may itself
        // call IsRunning, GetExitStatus or Terminate on the handle.
        boost::system::error_code reportedError;
        boost::optional<int> reportedCode;
        {
            Threading::ScopedLock lock(mutex);
            exited = true;
            exitError = error;
            exitCode = code;
            // Our own kill ends the child by SIGKILL; any other end (an exit of its
            // own that came first) stays as it was.
            if (terminationCode && (!exitCode || *exitCode == -SIGKILL))
            {
                // After Terminate(3), a reported -9 becomes 3, while an exit with 0 that came
                // first stays 0. A failed wait after Terminate also becomes 3, with its error
                // cleared.
                exitCode = terminationCode;
                exitError = boost::system::error_code(0, boost::system::system_category());
            }
            reportedError = exitError;
            reportedCode = exitCode;
        }
        if (exitHandler)
            exitHandler(reportedError, reportedCode);
    }

    const ExitHandler exitHandler;
    mutable Utility::HierarchicalMutex mutex;
    bool exited = false;
    boost::system::error_code exitError;
    boost::optional<int> exitCode;
    boost::optional<int> terminationCode;
};

boost::shared_ptr<ProcessUnix> ProcessUnix::Create(pid_t pid, const ExitHandler& exitHandler)
{
    return Create(IO::IOServiceSingleton::Instance()->GetIOService(), pid, exitHandler);
}

boost::shared_ptr<ProcessUnix> ProcessUnix::Create(IO::io_service& ioService, pid_t pid,
                                                   const ExitHandler& exitHandler)
{
    try
    {
        boost::shared_ptr<ProcessUnix> process(new ProcessUnix(pid, exitHandler));
        // The report is bound to the record, not to process: a reference to process would form a
        // cycle through m_watcher, and dropping the handle would never destroy it.
        process->m_watcher = boost::make_shared<ExitWatcher>(
            ioService, pid,
            ExitHandler(boost::bind(&Record::OnExit, process->m_record, boost::placeholders::_1,
                                    boost::placeholders::_2)),
            process->m_logPrefix);
        process->m_watcherThread =
            boost::make_shared<Threading::AttachedThread>(boost::bind(&ExitWatcher::Run, process->m_watcher));
        return process;
    }
    catch (...)
    {
        // Nobody could ever stop or reap this child: end it here.
        ::kill(pid, SIGKILL);
        if (ChildReaper* reaper = ChildReaper::Instance())
            reaper->Adopt(pid);
        throw;
    }
}

ProcessUnix::ProcessUnix(pid_t pid, const ExitHandler& exitHandler)
    : m_pid(pid), m_logPrefix("[Process " + std::to_string(pid) + "] "), m_record(boost::make_shared<Record>(exitHandler))
{
}

ProcessUnix::~ProcessUnix()
{
    // Null when Create failed before the watcher was made. Stop must precede the reset, which
    // waits for the thread: Run would otherwise go on until the child ended.
    if (m_watcher)
        m_watcher->Stop();
    m_watcherThread.reset();
}

bool ProcessUnix::IsRunningImpl() const
{
    Threading::ScopedLock lock(m_record->mutex);
    return !m_record->exited;
}

int ProcessUnix::GetExitStatusImpl(boost::system::error_code& error) const
{
    Threading::ScopedLock lock(m_record->mutex);
    error = m_record->exitError;
    // A failed wait also gives 0 here, so error must be checked with the result.
    return m_record->exitCode.get_value_or(0);
}

void ProcessUnix::TerminateImpl(int exitCode, boost::system::error_code& error)
{
    Threading::ScopedLock lock(m_record->mutex);
    error = boost::system::error_code(0, boost::system::system_category());
    if (m_record->exited || m_record->terminationCode)
        return;
    // Stored before the kill, and under the lock, so that OnExit finds it. If the child was reaped
    // but its report has not run yet, Signal sends nothing and OnExit decides which code stands.
    m_record->terminationCode = exitCode;
    m_watcher->Signal(SIGKILL);
    if (const Utility::LogAt log{Utility::LogLevel::Info})
        log(m_logPrefix + "Terminated");
}

std::int64_t ProcessUnix::GetProcessIdImpl() const
{
    return m_pid;
}

} // namespace Process
} // namespace Tavrin
