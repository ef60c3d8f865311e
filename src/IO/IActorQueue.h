#pragma once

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
class IActorQueue : private boost::noncopyable
{
public:
    virtual ~IActorQueue() = default;

    // Queues item; once the queue is closed the item is dropped without a trace.
    // A temporary is moved into the queue rather than copied: an item too large for
    // boost::function's own buffer then costs no second allocation.
    void Post(const boost::function<void()>& item) { PostImpl(boost::function<void()>(item)); }
    void Post(boost::function<void()>&& item) { PostImpl(std::move(item)); }

    // Queues item as the last one and closes the queue: it runs after every item
    // posted before it, and nothing posted after it ever runs. On a closed queue
    // (a second PostFinal) the item is dropped.
    void PostFinal(const boost::function<void()>& item) { PostFinalImpl(boost::function<void()>(item)); }

private:
    virtual void PostImpl(boost::function<void()>&& item) = 0;
    virtual void PostFinalImpl(boost::function<void()>&& item) = 0;
};

typedef boost::shared_ptr<IActorQueue> IActorQueuePtr;
typedef boost::weak_ptr<IActorQueue> IActorQueueWeakPtr;

} // namespace IO
} // namespace Tavrin
