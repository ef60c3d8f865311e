#include "IO/ThreadBody.h"

#include "Utility/Logging/Logger.h"

#include <cstdlib>
#include <exception>

namespace Tavrin {
namespace IO {

void RunThreadBody(const std::string& threadName, const boost::function<void()>& body)
{
    const std::string fatalText = "[" + threadName + "] An unexpected exception occurred. Program will be terminated.";
    try
    {
        body();
        return;
    }
    catch (const std::exception& e)
    {
        Utility::Logger* logger = Utility::Logger::Instance();
        if (logger != nullptr && logger->IsEnabled(Utility::LogLevel::Fatal))
            logger->Log(Utility::LogLevel::Fatal, e, fatalText);
    }
    catch (...)
    {
        Utility::Logger* logger = Utility::Logger::Instance();
        if (logger != nullptr && logger->IsEnabled(Utility::LogLevel::Fatal))
            logger->Log(Utility::LogLevel::Fatal, fatalText);
    }
    std::abort();
}

void LogThreadEvent(const std::string& threadName, const char* text)
{
    // Null once the logger is gone at process exit, which a thread may outlive.
    Utility::Logger* logger = Utility::Logger::Instance();
    if (logger != nullptr && logger->IsEnabled(Utility::LogLevel::Info))
        logger->Log(Utility::LogLevel::Info, "[" + threadName + "] " + text);
}

} // namespace IO
} // namespace Tavrin
