/*
 * Both kinds of post check the lock order first, so a refused caller queues nothing, then append
 * the item and schedule a drain only if the append returns true. The final post differs just in
 * its flag.
 */
#include "IO/ActorQueue.h"

#include "Utility/Threading/LockLevel.h"

#include <utility>

namespace Tavrin {
namespace IO {

ActorQueue::ActorQueue(IO::io_service& service)
    : m_mutex(TAVRIN_SOURCE_LOCATION, Utility::IOLockLevel(0)), m_items(UserIOWorkItemQueue::Create(service))
{
}

ActorQueue::~ActorQueue() = default;

void ActorQueue::PostImpl(boost::function<void()>&& item)
{
    m_mutex.CheckOrder();
    if (m_items->AppendUnlessClosed(std::move(item), false))
        m_items->ScheduleDrain();
}

void ActorQueue::PostFinalImpl(boost::function<void()>&& item)
{
    m_mutex.CheckOrder();
    if (m_items->AppendUnlessClosed(std::move(item), true))
        m_items->ScheduleDrain();
}

} // namespace IO
} // namespace Tavrin
