/*
 * Hooks std::terminate for the life of the singleton and passes control, with a message built in
 * advance, to AbortWithStackTrace.
 */
#include "Utility/Fatal/TerminateHandler.h"

#include "Utility/Fatal/FatalErrorHandlers.h"
#include "Utility/Logging/Logger.h"
#include "Utility/Exceptions/StackTraceGenerator.h"

namespace Tavrin {
namespace Utility {

TerminateHandler::TerminateHandler()
    : m_previous(nullptr), m_message("Program terminated due to an exception handling error.")
{
    // Both exist before the hook is installed, so OnTerminate need not create them in the middle
    // of a failure.
    Logger::Instance();
    StackTraceGenerator::Instance();
    m_previous = std::set_terminate(&TerminateHandler::OnTerminate);
}

TerminateHandler::~TerminateHandler()
{
    std::set_terminate(m_previous);
}

void TerminateHandler::OnTerminate()
{
    AbortWithStackTrace(Instance()->GetMessage());
}

} // namespace Utility
} // namespace Tavrin
