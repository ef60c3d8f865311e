#pragma once

#include "Process/IProcess.h"

namespace Tavrin {
namespace Process {

// Ties a child's life to its owner: dropping the AttachedProcess kills the child
// (Terminate(65535)) unless it has ended or been terminated already.
class AttachedProcess : public IProcess
{
public:
    // process must not be empty.
    explicit AttachedProcess(const IProcessPtr& process);
    ~AttachedProcess() override;

private:
    bool IsRunningImpl() const override;
    int GetExitStatusImpl(boost::system::error_code& error) const override;
    void TerminateImpl(int exitCode, boost::system::error_code& error) override;
    std::int64_t GetProcessIdImpl() const override;

    IProcessPtr m_process;
};

} // namespace Process
} // namespace Tavrin
