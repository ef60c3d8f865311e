#pragma once

#include "Runner/IApplication.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace Tavrin {
namespace Application {

// The process entry behind main: installs the fatal-error handlers, answers the version
// switch, then creates the application and runs it between the start-up and shutdown
// actions. An exception that reaches the runner is logged at Fatal and aborts the
// process.
class ApplicationRunnerBase : private boost::noncopyable
{
public:
    // Installs the fatal-error handlers before anything else, then keeps every argument
    // after the program name except the version switch: "-" or "/" followed by
    // "version" in any letter case.
    ApplicationRunnerBase(int argc, char** argv);
    virtual ~ApplicationRunnerBase();

    // The whole run; the result is the process exit code. Does not return after an
    // exception escaped the application: the process aborts.
    int Run();

    const std::vector<std::string>& GetArgs() const { return m_args; }
    bool ShowVersion() const { return m_showVersion; }

    // True for the version switch ("-version", "/VERSION", ...).
    static bool IsVersionSwitch(const char* argument);

protected:
    virtual boost::shared_ptr<IApplication> CreateApplication() = 0;

private:
    int DoRun();

    std::vector<std::string> m_args;
    bool m_showVersion;
};

} // namespace Application
} // namespace Tavrin
