#pragma once

#include "IO/IOService.h"
#include "Process/IProcess.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/optional/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <string>

#include <sys/types.h>

namespace Tavrin {
namespace Threading {
class AttachedThread;
}

namespace Process {

class ExitWatcher;

// A running child of this process, watched by a thread of its own that reports
// the child's end on the I/O service. Dropping the last reference stops the
// watching (the exit report is not delivered then) but does not kill the child;
// the child is still reaped when it ends.
class ProcessUnix : public IProcess, public boost::enable_shared_from_this<ProcessUnix>
{
public:
    // Starts watching pid, a child of this process that nothing else reaps, and
    // reports its end on the process-wide I/O service (or the given one). If the
    // watcher cannot be started, the child is killed and the error is thrown.
    static boost::shared_ptr<ProcessUnix> Create(pid_t pid, const ExitHandler& exitHandler);
    static boost::shared_ptr<ProcessUnix> Create(IO::io_service& ioService, pid_t pid,
                                                 const ExitHandler& exitHandler);

    // Stops the watcher and waits for its thread, which ends at once.
    ~ProcessUnix() override;

    pid_t GetPid() const { return m_pid; }

private:
    ProcessUnix(pid_t pid, const ExitHandler& exitHandler);

    bool IsRunningImpl() const override;
    int GetExitStatusImpl(boost::system::error_code& error) const override;
    void TerminateImpl(int exitCode, boost::system::error_code& error) override;
    std::int64_t GetProcessIdImpl() const override;

    // The watcher's report, on an I/O thread, reached only while this object exists.
    void OnExit(const boost::system::error_code& error, const boost::optional<int>& code);

    const pid_t m_pid;
    const ExitHandler m_exitHandler;
    const std::string m_logPrefix;
    boost::shared_ptr<ExitWatcher> m_watcher;
    boost::shared_ptr<Threading::AttachedThread> m_watcherThread;

    mutable Utility::HierarchicalMutex m_mutex;
    bool m_exited = false;
    boost::system::error_code m_exitError;
    boost::optional<int> m_exitCode;
    boost::optional<int> m_terminationCode;
};

} // namespace Process
} // namespace Tavrin
