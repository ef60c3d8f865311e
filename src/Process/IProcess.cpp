/*
 * Forwards each public call on a process handle to the private virtual that the platform's class
 * implements, so callers depend on the interface alone.
 */
#include "Process/IProcess.h"

namespace Tavrin {
namespace Process {

IProcess::~IProcess() = default;

bool IProcess::IsRunning() const
{
    return IsRunningImpl();
}

int IProcess::GetExitStatus(boost::system::error_code& error) const
{
    return GetExitStatusImpl(error);
}

void IProcess::Terminate(int exitCode, boost::system::error_code& error)
{
    TerminateImpl(exitCode, error);
}

std::int64_t IProcess::GetProcessId() const
{
    return GetProcessIdImpl();
}

} // namespace Process
} // namespace Tavrin
