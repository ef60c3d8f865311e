#pragma once

#include "Utility/Lifetime/Singleton.h"

#include <string>

namespace Tavrin {
namespace Utility {

// Logs an unexpected exception at Fatal with a stack trace and aborts. Creating the
// instance installs OnUnexpected as the unexpected-exception handler; deleting it at
// process exit puts the previous one back. Since C++17 has no dynamic exception
// specifications, only an explicit std::unexpected() call reaches it; an exception
// that leaves a noexcept function goes to the terminate handler.
class UnexpectedHandler : public Singleton<UnexpectedHandler, CreationPolicyNew<UnexpectedHandler>,
                                           LifetimePolicyAtExit<UnexpectedHandler>>
{
public:
    ~UnexpectedHandler() override;

    const std::string& GetMessage() const { return m_message; }

    // Logs "Program terminated due to an unexpected exception being thrown." +
    // "\nStack Trace\n" + the stack trace, and aborts.
    [[noreturn]] static void OnUnexpected();

private:
    friend struct CreationPolicyNew<UnexpectedHandler>;
    UnexpectedHandler();

    void (*m_previous)();
    const std::string m_message;
};

} // namespace Utility
} // namespace Tavrin
