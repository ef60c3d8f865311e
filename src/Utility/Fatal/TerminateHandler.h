#pragma once

#include "Utility/Lifetime/Singleton.h"

#include <exception>
#include <string>

namespace Tavrin {
namespace Utility {

// Logs a terminate (an exception that nothing caught, or std::terminate) at Fatal
// with a stack trace and aborts. Creating the instance installs OnTerminate as the
// terminate handler; deleting it at process exit puts the previous one back.
class TerminateHandler
    : public Singleton<TerminateHandler, CreationPolicyNew<TerminateHandler>, LifetimePolicyAtExit<TerminateHandler>>
{
public:
    ~TerminateHandler() override;

    const std::string& GetMessage() const { return m_message; }

    // Logs "Program terminated due to an exception handling error." + "\nStack
    // Trace\n" + the stack trace, and aborts.
    [[noreturn]] static void OnTerminate();

private:
    friend struct CreationPolicyNew<TerminateHandler>;
    TerminateHandler();

    std::terminate_handler m_previous;
    const std::string m_message;
};

} // namespace Utility
} // namespace Tavrin
