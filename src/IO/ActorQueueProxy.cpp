/*
 * Each post holds a strong reference to the queue until it returns, so the queue cannot vanish
 * midway.
 */
#include "IO/ActorQueueProxy.h"

#include <utility>

namespace Tavrin {
namespace IO {

void ActorQueueProxy::Post(const boost::function<void()>& item) const
{
    if (const IActorQueuePtr queue = m_queue.lock())
        queue->Post(item);
}

void ActorQueueProxy::Post(boost::function<void()>&& item) const
{
    if (const IActorQueuePtr queue = m_queue.lock())
        queue->Post(std::move(item));
}

} // namespace IO
} // namespace Tavrin
