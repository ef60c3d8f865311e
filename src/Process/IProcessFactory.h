#pragma once

#include "Process/IProcess.h"

#include <boost/filesystem/path.hpp>
#include <boost/noncopyable.hpp>

#include <string>
#include <utility>
#include <vector>

namespace Tavrin {
namespace Process {

// Variables set in a child's environment on top of the parent's, in list order
// (a later pair for the same name wins). The parent's own environment is untouched.
typedef std::vector<std::pair<std::string, std::wstring>> EnvironmentVariableList;

// Launches child programs.
class IProcessFactory : private boost::noncopyable
{
public:
    virtual ~IProcessFactory();

    // Starts path with args (argv[0] is path itself) and returns once the program
    // image runs, or throws ProcessException with the errno of the failure (ENOENT
    // for a missing program) and the path. The child inherits descriptors 0 to 2
    // only, and runs in a session of its own when newSession is true. exitHandler
    // (may be empty) is called as ExitHandler says while the returned process exists.
    IProcessPtr CreateProcess(const boost::filesystem::path& path, const std::vector<std::wstring>& args,
                              const EnvironmentVariableList& environment, const ExitHandler& exitHandler,
                              bool newSession);

    // The same with the parent's environment unchanged and no new session.
    IProcessPtr CreateProcess(const boost::filesystem::path& path, const std::vector<std::wstring>& args,
                              const ExitHandler& exitHandler);

protected:
    IProcessFactory() = default;

private:
    virtual IProcessPtr CreateProcessImpl(const boost::filesystem::path& path, const std::vector<std::wstring>& args,
                                          const EnvironmentVariableList& environment,
                                          const ExitHandler& exitHandler, bool newSession) = 0;
};

} // namespace Process
} // namespace Tavrin
