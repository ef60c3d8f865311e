/*
 * Forwards each process operation to the wrapped process and terminates that process on
 * destruction, so the child does not outlive this object.
 */
#include "Process/AttachedProcess.h"

#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Process {

AttachedProcess::AttachedProcess(const IProcessPtr& process) : m_process(process) {}

AttachedProcess::~AttachedProcess()
{
    // Takes the error that Terminate may report, since a destructor has no caller to pass it to.
    boost::system::error_code ignored;
    m_process->Terminate(65535, ignored);
    m_process.reset();
}

bool AttachedProcess::IsRunningImpl() const
{
    return m_process->IsRunning();
}

int AttachedProcess::GetExitStatusImpl(boost::system::error_code& error) const
{
    return m_process->GetExitStatus(error);
}

void AttachedProcess::TerminateImpl(int exitCode, boost::system::error_code& error)
{
    m_process->Terminate(exitCode, error);
}

std::int64_t AttachedProcess::GetProcessIdImpl() const
{
    return m_process->GetProcessId();
}

} // namespace Process
} // namespace Tavrin
