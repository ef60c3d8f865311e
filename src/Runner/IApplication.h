#pragma once

#include <boost/noncopyable.hpp>
#include <boost/optional.hpp>

#include <string>
#include <vector>

namespace Tavrin {
namespace Application {

// What the application runner drives: one application object per process.
class IApplication : private boost::noncopyable
{
public:
    virtual ~IApplication() = default;

    // The application's name, handed to every start-up and shutdown action.
    virtual std::string GetName() = 0;

    // Prepares the application from the process arguments (without the program name
    // and the version switch). An engaged result is an exit code: stop now with it.
    virtual boost::optional<int> Initialize(const std::vector<std::string>& args) = 0;

    // The application's main operation; its result is the process exit code.
    virtual int RunApplication() = 0;
};

} // namespace Application
} // namespace Tavrin
