#include "IO/ActorQueueProxy.h"

namespace Tavrin {
namespace IO {

void ActorQueueProxy::Post(const boost::function<void()>& item) const
{
    if (const IActorQueuePtr queue = m_queue.lock())
        queue->Post(item);
}

} // namespace IO
} // namespace Tavrin
