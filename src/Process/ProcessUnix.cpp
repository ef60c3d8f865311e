#include "Process/ProcessUnix.h"

#include "IO/IOServiceSingleton.h"
#include "Process/ChildReaper.h"
#include "Process/ExitWatcher.h"
#include "Utility/Threading/AttachedThread.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/ScopedLock.h"
#include "Utility/Lifetime/WeakMethod.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <signal.h>

namespace Tavrin {
namespace Process {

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
        process->m_watcher = boost::make_shared<ExitWatcher>(
            ioService, pid, Utility::MakeWeakMethod(process, &ProcessUnix::OnExit), process->m_logPrefix);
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
    : m_pid(pid),
      m_exitHandler(exitHandler),
      m_logPrefix("[Process " + std::to_string(pid) + "] "),
      m_mutex(TAVRIN_SOURCE_LOCATION, ProcessLockLevel(0))
{
}

ProcessUnix::~ProcessUnix()
{
    if (m_watcher)
        m_watcher->Stop();
    m_watcherThread.reset();
}

bool ProcessUnix::IsRunningImpl() const
{
    Threading::ScopedLock lock(m_mutex);
    return !m_exited;
}

int ProcessUnix::GetExitStatusImpl(boost::system::error_code& error) const
{
    Threading::ScopedLock lock(m_mutex);
    error = m_exitError;
    return m_exitCode.get_value_or(0);
}

void ProcessUnix::TerminateImpl(int exitCode, boost::system::error_code& error)
{
    Threading::ScopedLock lock(m_mutex);
    error = boost::system::error_code(0, boost::system::system_category());
    if (m_exited || m_terminationCode)
        return;
    m_terminationCode = exitCode;
    m_watcher->Signal(SIGKILL);
    if (const Utility::LogAt log{Utility::LogLevel::Info})
        log(m_logPrefix + "Terminated");
}

void ProcessUnix::OnExit(const boost::system::error_code& error, const boost::optional<int>& code)
{
    boost::system::error_code reportedError;
    boost::optional<int> reportedCode;
    {
        Threading::ScopedLock lock(m_mutex);
        m_exited = true;
        m_exitError = error;
        m_exitCode = code;
        // Our own kill ends the child by SIGKILL; any other end (an exit of its
        // own that came first) stays as it was.
        if (m_terminationCode && (!m_exitCode || *m_exitCode == -SIGKILL))
        {
            m_exitCode = m_terminationCode;
            m_exitError = boost::system::error_code(0, boost::system::system_category());
        }
        reportedError = m_exitError;
        reportedCode = m_exitCode;
    }
    if (m_exitHandler)
        m_exitHandler(reportedError, reportedCode);
}

std::int64_t ProcessUnix::GetProcessIdImpl() const
{
    return m_pid;
}

} // namespace Process
} // namespace Tavrin
