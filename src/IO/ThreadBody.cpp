#include "IO/ThreadBody.h"

#include "Utility/Fatal/UnixSignalHandler.h"
#include "Utility/Logging/LogAt.h"

#include <cstdlib>
#include <exception>

namespace Tavrin {
namespace IO {

void RunThreadBody(const std::string& threadName, const boost::function<void()>& body)
{
    // A stack overflow on this thread is then logged like any other crash; without a
    // stack of its own the handler would fault again on the exhausted one.
    Utility::UnixSignalHandler::PrepareCurrentThread();
    const std::string fatalText = "[" + threadName + "] An unexpected exception occurred. Program will be terminated.";
    try
    {
        body();
        return;
    }
    catch (const std::exception& e)
    {
        Utility::LogAt{Utility::LogLevel::Fatal}(e, fatalText);
    }
    catch (...)
    {
        Utility::LogAt{Utility::LogLevel::Fatal}(fatalText);
    }
    std::abort();
}

void LogThreadEvent(const std::string& threadName, const char* text)
{
    // Null once the logger is gone at process exit, which a thread may outlive.
    if (const Utility::LogAt log{Utility::LogLevel::Info})
        log("[" + threadName + "] " + text);
}

} // namespace IO
} // namespace Tavrin
