#include "IO/UserIOWorkItemQueue.h"

#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>

#include <utility>

namespace Tavrin {
namespace IO {

namespace {

// Items whose room a drained queue keeps: a steady flow reuses it, a burst past it is
// freed once it has run.
const std::size_t RetainedItems = 4096;

// The queue whose item the calling thread is running. A drain can nest inside
// another (a synchronous call inside an item lends a worker that runs the
// service), so each drain restores what it found.
thread_local const UserIOWorkItemQueue* t_runningQueue = nullptr;

class RunningQueueScope
{
public:
    explicit RunningQueueScope(const UserIOWorkItemQueue* queue) : m_previous(t_runningQueue) { t_runningQueue = queue; }
    ~RunningQueueScope() { t_runningQueue = m_previous; }

private:
    const UserIOWorkItemQueue* m_previous;
};

} // namespace

boost::shared_ptr<UserIOWorkItemQueue> UserIOWorkItemQueue::Create(IO::io_service& service)
{
    return boost::shared_ptr<UserIOWorkItemQueue>(new UserIOWorkItemQueue(service));
}

UserIOWorkItemQueue::UserIOWorkItemQueue(IO::io_service& service)
    : m_mutex(TAVRIN_SOURCE_LOCATION, 0), m_service(service), m_next(0), m_drainCount(0), m_closed(false)
{
}

UserIOWorkItemQueue::~UserIOWorkItemQueue() = default;

void UserIOWorkItemQueue::Enqueue(const WorkItem& item)
{
    if (Append(WorkItem(item)))
        ScheduleDrain();
}

bool UserIOWorkItemQueue::Append(WorkItem&& item)
{
    // Only an ActorQueue ever closes its work item queue.
    return AppendUnlessClosed(std::move(item), false);
}

bool UserIOWorkItemQueue::AppendUnlessClosed(WorkItem&& item, bool close)
{
    Threading::ScopedLock lock(m_mutex);
    if (m_closed)
        return false;
    m_items.push_back(std::move(item));
    m_closed = close;
    if (m_drainCount != 0)
        return false;
    m_drainCount = 1;
    return true;
}

void UserIOWorkItemQueue::ScheduleDrain()
{
    m_service.post(boost::bind(&UserIOWorkItemQueue::Drain, shared_from_this()));
}

bool UserIOWorkItemQueue::IsRunningInThisThread() const
{
    return t_runningQueue == this;
}

void UserIOWorkItemQueue::Drain()
{
    RunningQueueScope running(this);
    // Everything queued so far is taken in one step, so that the lock is not
    // taken again for each item while producers keep appending.
    {
        Threading::ScopedLock lock(m_mutex);
        m_running.swap(m_items);
    }
    for (;;)
    {
        while (m_next < m_running.size())
        {
            m_running[m_next]();
            // Destroyed outside the lock: an item's bound state may hold the last
            // reference to an object whose destructor posts here again.
            m_running[m_next++].clear();
        }
        m_running.clear();
        m_next = 0;
        // The room of a rare burst is given back rather than kept for good; the
        // vectors trade places, so each passes here in turn.
        if (m_running.capacity() > RetainedItems)
            std::vector<WorkItem>().swap(m_running);
        Threading::ScopedLock lock(m_mutex);
        if (m_items.empty())
        {
            m_drainCount = 0;
            return;
        }
        m_running.swap(m_items);
    }
}

} // namespace IO
} // namespace Tavrin
