#pragma once

#include "Process/IProcessFactory.h"
#include "Utility/Lifetime/Singleton.h"

namespace Tavrin {
namespace Process {

class ProcessFactory;

// Makes the platform's factory (ProcessFactoryUnix).
struct ProcessFactoryCreator
{
    static ProcessFactory* Create();
};

// The process-wide process factory, made on first use, deleted at process exit.
class ProcessFactory : public IProcessFactory,
                       public Utility::Singleton<ProcessFactory, ProcessFactoryCreator,
                                                 Utility::LifetimePolicyAtExit<ProcessFactory>>
{
public:
    ~ProcessFactory() override;

protected:
    ProcessFactory() = default;
};

// Launches path with args through the process-wide factory: the parent's environment,
// no new session. See IProcessFactory::CreateProcess.
IProcessPtr CreateProcess(const boost::filesystem::path& path, const std::vector<std::wstring>& args,
                          const ExitHandler& exitHandler);

} // namespace Process
} // namespace Tavrin
