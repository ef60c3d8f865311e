#include "Utility/Threading/HierarchicalMutex.h"

#include "Utility/Threading/ThreadLockStack.h"

namespace Tavrin {
namespace Utility {

HierarchicalMutex::HierarchicalMutex(const Core::SourceLocation& location, int level)
    : m_location(location), m_level(level)
{
}

HierarchicalMutex::~HierarchicalMutex() = default;

void HierarchicalMutex::CheckOrder() const
{
    ThreadLockStack::Instance()->CheckOrder(m_level, false, m_location);
}

void HierarchicalMutex::LockImpl()
{
    ThreadLockStack::Instance()->Lock(m_mutex, m_level, false, m_location);
}

void HierarchicalMutex::UnlockImpl()
{
    ThreadLockStack::Instance()->Unlock(m_mutex, m_level, false, m_location);
}

} // namespace Utility
} // namespace Tavrin
