/*
 * Keeps two queues of callbacks behind one mutex: adding appends under the lock, and reading hands
 * out a whole copy, so a caller can run the actions without holding it.
 */
#include "Utility/Application/StartupActionRegistry.h"

#include "Utility/Threading/ScopedLock.h"

namespace Tavrin {
namespace Utility {

StartupActionRegistry::StartupActionRegistry() = default;

StartupActionRegistry::~StartupActionRegistry() = default;

void StartupActionRegistry::AddStartupAction(const Action& action)
{
    Threading::ScopedLock lock(m_mutex);
    m_startupActions.push_back(action);
}

void StartupActionRegistry::AddShutdownAction(const Action& action)
{
    Threading::ScopedLock lock(m_mutex);
    m_shutdownActions.push_back(action);
}

StartupActionRegistry::ActionQueue StartupActionRegistry::GetStartupActions() const
{
    Threading::ScopedLock lock(m_mutex);
    // The return value is copied before the lock is destroyed, so no add can interleave.
    return m_startupActions;
}

StartupActionRegistry::ActionQueue StartupActionRegistry::GetShutdownActions() const
{
    Threading::ScopedLock lock(m_mutex);
    return m_shutdownActions;
}

} // namespace Utility
} // namespace Tavrin
