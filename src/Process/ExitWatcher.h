#pragma once

#include "IO/IOService.h"
#include "Process/IProcess.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/noncopyable.hpp>
#include <boost/optional/optional.hpp>
#include <boost/system/error_code.hpp>

#include <condition_variable>
#include <mutex>
#include <string>

#include <sys/types.h>

namespace Tavrin {
namespace Process {

// Watches one child from a thread of its own (Run is that thread's body) and posts
// its end, once, to the I/O service. It is the only one to reap the child while it
// runs, so it also sends the child's signals: a pid is never signalled after it was
// reaped and may belong to another process. Owned by a boost::shared_ptr.
class ExitWatcher : public boost::enable_shared_from_this<ExitWatcher>, private boost::noncopyable
{
public:
    // What a wait status means for the exit report and the log.
    struct Outcome
    {
        boost::system::error_code error;
        boost::optional<int> code;
        std::string text;   // the log line after the prefix
        bool abnormal;      // logged at Error rather than Info
    };

    // Decodes a status from waitpid: an exit gives its status, a signal death the
    // negated signal number (see ExitHandler), a stop the stop signal, a continue
    // the error state_not_recoverable and no code.
    static Outcome Decode(int status);

    ExitWatcher(IO::io_service& ioService, pid_t pid, const ExitHandler& report, const std::string& logPrefix);
    ~ExitWatcher();

    // Holds the I/O service's work for its whole run and polls the child every
    // 100 ms. Returns after posting the report, or once Stop() has been called
    // while the child still runs: the watch then goes to ChildReaper, which polls
    // on (holding the service's work as well) and posts the report when the child
    // ends. An exception that escapes is logged at Fatal and aborts the process.
    void Run();

    // Makes Run return at its next poll, which comes at once.
    void Stop();

    // Sends signal to the child unless it has been reaped already.
    void Signal(int signal);

private:
    void Watch();

    // One non-blocking wait: true once the end (or a failed wait) is reported.
    bool Poll();

    IO::io_service& m_ioService;
    const pid_t m_pid;
    const ExitHandler m_report;
    const std::string m_logPrefix;

    // A leaf lock: nothing else is locked while it is held.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_reaped = false;
};

} // namespace Process
} // namespace Tavrin
