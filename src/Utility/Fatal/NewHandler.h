#pragma once

#include "Utility/Lifetime/Singleton.h"

#include <new>
#include <string>

namespace Tavrin {
namespace Utility {

// Logs an allocation failure at Fatal and aborts. Creating the instance installs
// OnAllocationFailure as the process's new-handler; deleting it at process exit
// puts the previous one back.
class NewHandler : public Singleton<NewHandler, CreationPolicyNew<NewHandler>, LifetimePolicyAtExit<NewHandler>>
{
public:
    ~NewHandler() override;

    const std::wstring& GetMessage() const { return m_message; }

    // Logs "Program terminated due to a memory allocation failure." (no stack
    // trace: taking one allocates) and aborts.
    [[noreturn]] static void OnAllocationFailure();

private:
    friend struct CreationPolicyNew<NewHandler>;
    NewHandler();

    std::new_handler m_previous;
    const std::wstring m_message;
};

} // namespace Utility
} // namespace Tavrin
