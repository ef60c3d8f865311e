/*
 * Hands STUN activities from producers to the agent in first-in, first-out order: Push appends at
 * the back, Pop takes from the front, both under one mutex.
 */
#include "Net/Ice/IceStunActivityQueue.h"

#include "Utility/Exceptions/TracedException.h"
#include "Utility/Threading/ScopedLock.h"

namespace Tavrin {
namespace Net {
namespace Ice {

IceStunActivityQueue::IceStunActivityQueue() : m_mutex(TAVRIN_SOURCE_LOCATION, 0) {}

std::uint32_t IceStunActivityQueue::GetSize() const
{
    Threading::ScopedLock lock(m_mutex);
    return static_cast<std::uint32_t>(m_activities.size());
}

void IceStunActivityQueue::Push(const StunActivity& activity)
{
    Threading::ScopedLock lock(m_mutex);
    m_activities.push_back(activity);
}

StunActivity IceStunActivityQueue::Pop()
{
    Threading::ScopedLock lock(m_mutex);
    // GetSize and Pop lock separately, so a size read earlier promises an element here only while
    // one thread does the popping.
    if (m_activities.empty())
        Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "STUN activity taken from an empty queue");
    StunActivity activity;
    activity.swap(m_activities.front());
    m_activities.pop_front();
    return activity;
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
