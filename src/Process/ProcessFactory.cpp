/*
 * Binds the process-wide factory to its Unix implementation, which the singleton owns once Create
 * has returned it; the free CreateProcess launches through that one instance.
 */
#include "Process/ProcessFactory.h"

#include "Process/ProcessFactoryUnix.h"

namespace Tavrin {
namespace Process {

ProcessFactory* ProcessFactoryCreator::Create()
{
    return new ProcessFactoryUnix("[Process] ");
}

ProcessFactory::~ProcessFactory() = default;

IProcessPtr CreateProcess(const boost::filesystem::path& path, const std::vector<std::wstring>& args,
                          const ExitHandler& exitHandler)
{
    return ProcessFactory::Instance()->CreateProcess(path, args, exitHandler);
}

} // namespace Process
} // namespace Tavrin
