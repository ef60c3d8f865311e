#pragma once

#include "IO/IActorQueue.h"
#include "IO/IOService.h"
#include "IO/UserIOWorkItemQueue.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace IO {

// The actor queue of the runtime, over a UserIOWorkItemQueue. Made with
// boost::make_shared. Dropping the last owner reference does not discard queued
// items: they still run, in order. An owner ends its actor by handing the last
// reference to the actor's state to PostFinal, so the state goes after every
// earlier item and later completions find the queue closed.
class ActorQueue : public IActorQueue
{
public:
    explicit ActorQueue(IO::io_service& service);
    ~ActorQueue() override;

    IO::io_service& GetIOService() const { return m_items->GetIOService(); }

    // Whether the calling thread is inside an item of this queue.
    bool IsRunningInThisThread() const { return m_items->IsRunningInThisThread(); }

private:
    void PostImpl(boost::function<void()>&& item) override;
    void PostFinalImpl(boost::function<void()>&& item) override;

    // Never locked: the closed flag and the items share the work item queue's lock.
    // A post still passes this mutex's order check, so that a caller holding a lock
    // at the runtime's level or below is refused as before.
    Utility::HierarchicalMutex m_mutex;
    const boost::shared_ptr<UserIOWorkItemQueue> m_items;
};

typedef boost::shared_ptr<ActorQueue> ActorQueuePtr;

} // namespace IO
} // namespace Tavrin
