#pragma once

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/optional/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace boost {
namespace system {
class error_code;
}
} // namespace boost

namespace Tavrin {
namespace Process {

// Reports the end of a child, once, on an I/O thread of the process-wide I/O service.
// The error is value 0 in the system category when the child's end could be read;
// the code is then the child's exit status (0 to 255) when it exited, or the NEGATED
// signal number when a signal ended it (-15 for SIGTERM), so that an exit with status
// 15 and a death by signal 15 stay apart. A child ended by Terminate(code) reports
// that code instead. A failed wait reports its errno and no code.
typedef boost::function<void(const boost::system::error_code&, const boost::optional<int>&)> ExitHandler;
typedef ExitHandler ProcessExitHandler;

// A launched child program.
class IProcess : private boost::noncopyable
{
public:
    virtual ~IProcess();

    // True until the child's end has been recorded, which happens on the I/O service
    // just before the exit handler runs.
    bool IsRunning() const;

    // The recorded end: sets error to the recorded error (value 0 in the system
    // category while none) and returns the recorded code, or 0 when none is recorded.
    int GetExitStatus(boost::system::error_code& error) const;

    // Kills the child (SIGKILL) unless its end is already recorded or it was
    // terminated before; if the kill is what ends it, the exit report carries
    // exitCode. error is always set to success.
    void Terminate(int exitCode, boost::system::error_code& error);

    // The child's process id, for telling its connections from other processes'.
    // It stays the same after the child's end, when the id may be reused: compare
    // it only while IsRunning().
    std::int64_t GetProcessId() const;

protected:
    IProcess() = default;

private:
    virtual bool IsRunningImpl() const = 0;
    virtual int GetExitStatusImpl(boost::system::error_code& error) const = 0;
    virtual void TerminateImpl(int exitCode, boost::system::error_code& error) = 0;
    virtual std::int64_t GetProcessIdImpl() const = 0;
};

typedef boost::shared_ptr<IProcess> IProcessPtr;

} // namespace Process
} // namespace Tavrin
