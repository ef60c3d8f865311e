/*
 * Wires up the fatal-error hooks and supplies two ways for them to end the process, one for failed
 * assertions and one for the terminate and unexpected handlers. Both end in abort, whose SIGABRT
 * is not among the crash signals, so UnixSignalHandler does not report the same failure again.
 */
#include "Utility/Fatal/FatalErrorHandlers.h"

#include "Utility/Fatal/AssertionHandler.h"
#include "Utility/Logging/LogAt.h"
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
    // The exchange lets one caller, even among concurrent ones, create the handlers; another may
    // get past this before the first has finished.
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
    LogAt{LogLevel::Error}(assertion, std::string("Assertion failed:"));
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

    const LogAt log(LogLevel::Fatal);
    if (!log)
        std::abort();
    try
    {
        log(message + "\nStack Trace\n" + StackTraceGenerator::Instance()->Generate()->ToString());
    }
    catch (...)
    {
        // Reached when taking the trace, joining the text or logging it throws. A second failure
        // is swallowed so that abort still runs.
        try
        {
            log(message);
        }
        catch (...)
        {
        }
    }
    std::abort();
}

} // namespace Utility
} // namespace Tavrin
