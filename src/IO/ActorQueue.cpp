#include "IO/ActorQueue.h"

#include "Utility/LockLevel.h"
#include "Utility/ScopedLock.h"

namespace Tavrin {
namespace IO {

ActorQueue::ActorQueue(IO::io_service& service)
    : m_mutex(TAVRIN_SOURCE_LOCATION, Utility::IOLockLevel(0)), m_items(UserIOWorkItemQueue::Create(service)),
      m_closed(false)
{
}

ActorQueue::~ActorQueue() = default;

void ActorQueue::PostImpl(const boost::function<void()>& item)
{
    Threading::ScopedLock lock(m_mutex);
    if (!m_closed)
        m_items->Enqueue(item);
}

void ActorQueue::PostFinalImpl(const boost::function<void()>& item)
{
    Threading::ScopedLock lock(m_mutex);
    if (m_closed)
        return;
    m_items->Enqueue(item);
    m_closed = true;
}

} // namespace IO
} // namespace Tavrin
