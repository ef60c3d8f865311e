/*
 * Both public overloads of CreateProcess end in the one virtual CreateProcessImpl, so an
 * implementation has a single launch path to write.
 */
#include "Process/IProcessFactory.h"

namespace Tavrin {
namespace Process {

IProcessFactory::~IProcessFactory() = default;

IProcessPtr IProcessFactory::CreateProcess(const boost::filesystem::path& path, const std::vector<std::wstring>& args,
                                           const EnvironmentVariableList& environment,
                                           const ExitHandler& exitHandler, bool newSession)
{
    return CreateProcessImpl(path, args, environment, exitHandler, newSession);
}

IProcessPtr IProcessFactory::CreateProcess(const boost::filesystem::path& path, const std::vector<std::wstring>& args,
                                           const ExitHandler& exitHandler)
{
    // With an empty variable list, ProcessFactoryUnix passes its own environ to the child as it
    // is.
    return CreateProcessImpl(path, args, EnvironmentVariableList(), exitHandler, false);
}

} // namespace Process
} // namespace Tavrin
