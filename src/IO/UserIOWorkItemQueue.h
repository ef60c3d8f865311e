#pragma once

#include "IO/IOService.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <cstddef>
#include <vector>

namespace Tavrin {
namespace IO {

// A first-in-first-out queue of work items drained on an I/O service: items run
// one at a time, in the order of Enqueue, on whichever thread of the service
// takes the drain job, each with no lock of the queue held. One drain job serves
// every item queued while it runs, so a burst costs one post to the service; an
// empty queue posts nothing. The drain job holds the queue, so items queued
// before its owner lets go still run.
class UserIOWorkItemQueue : public boost::enable_shared_from_this<UserIOWorkItemQueue>, private boost::noncopyable
{
public:
    typedef boost::function<void()> WorkItem;

    // The only way to make a queue (Enqueue needs the queue to be shared).
    static boost::shared_ptr<UserIOWorkItemQueue> Create(IO::io_service& service);

    ~UserIOWorkItemQueue();

    // Appends a copy of item and schedules a drain job when none is scheduled;
    // never runs the item inside the call. Any thread may call it, also an item
    // of this queue (the new item runs after everything queued before it). The
    // caller must not hold a hierarchical mutex of level 0.
    void Enqueue(const WorkItem& item);

    IO::io_service& GetIOService() const { return m_service; }

    // Whether the calling thread is inside an item of this queue: state owned by
    // the queue's items can assert that it is touched only there.
    bool IsRunningInThisThread() const;

private:
    friend class ActorQueue;

    explicit UserIOWorkItemQueue(IO::io_service& service);

    // Appends item (moved in); true when no drain job is scheduled, in which case
    // the caller must call ScheduleDrain once, after it has released its locks:
    // the post to the service wakes a thread, which is slow enough that doing it
    // under the queue's lock stalls every other poster of the queue.
    bool Append(WorkItem&& item);
    // For ActorQueue, whose closed flag lives under this queue's lock so that a post
    // takes one lock: appends item unless the queue is closed (then drops it and
    // returns false), closes the queue when close is set; the result as Append's.
    bool AppendUnlessClosed(WorkItem&& item, bool close);
    void ScheduleDrain();

    void Drain();

    Utility::HierarchicalMutex m_mutex;
    IO::io_service& m_service;
    // Items queued and not yet taken by the drain job. Vectors, not deques: the two
    // trade places at every drain and keep their room, where a deque takes and frees
    // a block of its own every few items.
    std::vector<WorkItem> m_items;
    // The items the drain job has taken and m_next, the next to run; touched only
    // by the drain job (there is at most one).
    std::vector<WorkItem> m_running;
    std::size_t m_next;
    // Drain jobs posted and not yet finished: 0 or 1.
    std::uint32_t m_drainCount;
    // Set by ActorQueue's PostFinal; nothing is appended through it afterwards.
    bool m_closed;
};

typedef boost::shared_ptr<UserIOWorkItemQueue> UserIOWorkItemQueuePtr;

} // namespace IO
} // namespace Tavrin
