#pragma once

#include "Process/ProcessFactory.h"

#include <string>

namespace Tavrin {
namespace Process {

// Launches children with posix_spawn. The child runs none of our code between the
// spawn and its new image (a forked child of a multithreaded process could deadlock
// in any lock another thread held: the allocator, the logger, the environment), and
// gets only descriptors 0 to 2, an empty signal mask and default signal actions.
class ProcessFactoryUnix : public ProcessFactory
{
public:
    explicit ProcessFactoryUnix(const std::string& logPrefix);
    ~ProcessFactoryUnix() override;

private:
    IProcessPtr CreateProcessImpl(const boost::filesystem::path& path, const std::vector<std::wstring>& args,
                                  const EnvironmentVariableList& environment, const ExitHandler& exitHandler,
                                  bool newSession) override;

    const std::string m_logPrefix;
};

} // namespace Process
} // namespace Tavrin
