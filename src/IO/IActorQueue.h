#pragma once

#include "IO/WorkItemList.h"

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <utility>

namespace Tavrin {
namespace IO {

// A serial work queue of one active object: items run one at a time, in posting
// order, on the threads of the I/O service, with no lock of the queue held while
// an item runs. PostFinal queues a last item and closes the queue for good.
// Every operation may be called from any thread, including an item of the same
// queue; a caller must not hold a hierarchical mutex at an I/O runtime level
// (Utility::IOLockLevel(0)) or below.
//
// An item is any callable taking no arguments (a boost::function<void()>, a lambda,
// a bind expression); the queue keeps its own copy, or moves a temporary in.
class IActorQueue : private boost::noncopyable
{
public:
    virtual ~IActorQueue() = default;

    // Queues item; once the queue is closed the item is dropped without a trace.
    template <typename F>
    void Post(F&& item)
    {
        PostImpl(PendingWorkItem(std::forward<F>(item)));
    }

    // Queues item as the last one and closes the queue: it runs after every item
    // posted before it, and nothing posted after it ever runs. On a closed queue
    // (a second PostFinal) the item is dropped.
    template <typename F>
    void PostFinal(F&& item)
    {
        PostFinalImpl(PendingWorkItem(std::forward<F>(item)));
    }

private:
    // item refers to the caller's object, which the implementation copies (or
    // moves) into its queue before it returns, or leaves alone when it drops it.
    virtual void PostImpl(const PendingWorkItem& item) = 0;
    virtual void PostFinalImpl(const PendingWorkItem& item) = 0;
};

typedef boost::shared_ptr<IActorQueue> IActorQueuePtr;
typedef boost::weak_ptr<IActorQueue> IActorQueueWeakPtr;

} // namespace IO
} // namespace Tavrin
