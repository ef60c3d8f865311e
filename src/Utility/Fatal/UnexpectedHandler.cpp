/*
 * Routes a call of std::unexpected to AbortWithStackTrace, and keeps the earlier hook so that the
 * destructor can restore it.
 */
#include "Utility/Fatal/UnexpectedHandler.h"

#include "Utility/Fatal/FatalErrorHandlers.h"
#include "Utility/Logging/Logger.h"
#include "Utility/Exceptions/StackTraceGenerator.h"

#include <exception>

namespace Tavrin {
namespace Utility {

// The unexpected-exception hook is deprecated since C++11 and still provided.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

UnexpectedHandler::UnexpectedHandler()
    : m_previous(nullptr), m_message("Program terminated due to an unexpected exception being thrown.")
{
    // Create the logger and the trace generator first: once the hook is in place, OnUnexpected may
    // run and should find them ready.
    Logger::Instance();
    StackTraceGenerator::Instance();
    m_previous = std::set_unexpected(&UnexpectedHandler::OnUnexpected);
}

UnexpectedHandler::~UnexpectedHandler()
{
    std::set_unexpected(m_previous);
}

#pragma GCC diagnostic pop

void UnexpectedHandler::OnUnexpected()
{
    AbortWithStackTrace(Instance()->GetMessage());
}

} // namespace Utility
} // namespace Tavrin
