#pragma once

#include "IO/IOService.h"
#include "Process/IProcess.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

#include <sys/types.h>

namespace Tavrin {
namespace Threading {
class AttachedThread;
}

namespace Process {

class ExitWatcher;

// A running child of this process, watched by a thread of its own that reports
// the child's end on the I/O service. Dropping the last reference does not kill the
// child, and its end is still reaped and reported, with the code of an earlier
// Terminate: the watch goes on in ChildReaper.
class ProcessUnix : public IProcess, public boost::enable_shared_from_this<ProcessUnix>
{
public:
    // Starts watching pid, a child of this process that nothing else reaps, and
    // reports its end on the process-wide I/O service (or the given one, which must
    // outlive the report). If the watcher cannot be started, the child is killed and
    // the error is thrown.
    static boost::shared_ptr<ProcessUnix> Create(pid_t pid, const ExitHandler& exitHandler);
    static boost::shared_ptr<ProcessUnix> Create(IO::io_service& ioService, pid_t pid,
                                                 const ExitHandler& exitHandler);

    // Stops the watcher's thread, which hands the watch to ChildReaper, and waits
    // for it; that ends at once.
    ~ProcessUnix() override;

    pid_t GetPid() const { return m_pid; }

private:
    ProcessUnix(pid_t pid, const ExitHandler& exitHandler);

    bool IsRunningImpl() const override;
    int GetExitStatusImpl(boost::system::error_code& error) const override;
    void TerminateImpl(int exitCode, boost::system::error_code& error) override;
    std::int64_t GetProcessIdImpl() const override;

    // The child's recorded end, shared with the watch, which outlives this handle.
    struct Record;

    const pid_t m_pid;
    const std::string m_logPrefix;
    const boost::shared_ptr<Record> m_record;
    boost::shared_ptr<ExitWatcher> m_watcher;
    boost::shared_ptr<Threading::AttachedThread> m_watcherThread;
};

} // namespace Process
} // namespace Tavrin
