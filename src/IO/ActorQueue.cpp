#include "IO/ActorQueue.h"

#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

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
    bool schedule;
    {
        Threading::ScopedLock lock(m_mutex);
        if (m_closed)
            return;
        schedule = m_items->Append(item);
    }
    if (schedule)
        m_items->ScheduleDrain();
}

void ActorQueue::PostFinalImpl(const boost::function<void()>& item)
{
    bool schedule;
    {
        Threading::ScopedLock lock(m_mutex);
        if (m_closed)
            return;
        schedule = m_items->Append(item);
        m_closed = true;
    }
    if (schedule)
        m_items->ScheduleDrain();
}

} // namespace IO
} // namespace Tavrin
