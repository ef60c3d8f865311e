#include "Utility/Fatal/FatalErrorHandlers.h"

#include "Utility/Fatal/AssertionHandler.h"
#include "Utility/Logging/Logger.h"
#include "Utility/Fatal/NewHandler.h"
#include "Utility/Exceptions/StackTraceGenerator.h"
#include "Utility/Fatal/TerminateHandler.h"
#include "Utility/Fatal/UnexpectedHandler.h"
#include "Utility/Fatal/UnixSignalHandler.h"
#include "Utility/Exceptions/XAssertion.h"

#include <atomic>
#include <cstdlib>

namespace Tavrin {
namespace Utility {

void InstallFatalErrorHandlers()
{
    static std::atomic<bool> installed{false};
    if (!installed.exchange(true))
    {
        TerminateHandler::Instance();
        UnexpectedHandler::Instance();
        NewHandler::Instance();
        Core::SetAssertionHandler(&AssertionFailed);
        UnixSignalHandler::Instance();
        return;
    }
    Core::SetAssertionHandler(&AssertionFailed);
}

void AssertionFailed(const Core::SourceLocation& location, const char* expression, const char* message)
{
    const XAssertion assertion(location, expression, message);
    Logger& logger = *Logger::Instance();
    if (logger.IsEnabled(LogLevel::Error))
        logger.Log(LogLevel::Error, assertion, std::string("Assertion failed:"));
    std::abort();
}

void AbortWithStackTrace(const std::string& message)
{
    // Logging can fail in ways that end here again (an exception thrown out of a
    // noexcept function inside the logger): the second time, just end.
    static thread_local bool inside = false;
    if (inside)
        std::abort();
    inside = true;

    Logger& logger = *Logger::Instance();
    if (!logger.IsEnabled(LogLevel::Fatal))
        std::abort();
    try
    {
        logger.Log(LogLevel::Fatal, message + "\nStack Trace\n" + StackTraceGenerator::Instance()->Generate()->ToString());
    }
    catch (...)
    {
        try
        {
            if (logger.IsEnabled(LogLevel::Fatal))
                logger.Log(LogLevel::Fatal, message);
        }
        catch (...)
        {
        }
    }
    std::abort();
}

} // namespace Utility
} // namespace Tavrin
