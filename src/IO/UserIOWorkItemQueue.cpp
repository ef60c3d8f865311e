#include "IO/UserIOWorkItemQueue.h"

#include "Utility/ScopedLock.h"

#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>

namespace Tavrin {
namespace IO {

namespace {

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
    : m_mutex(TAVRIN_SOURCE_LOCATION, 0), m_service(service), m_drainCount(0)
{
}

UserIOWorkItemQueue::~UserIOWorkItemQueue() = default;

void UserIOWorkItemQueue::Enqueue(const WorkItem& item)
{
    Threading::ScopedLock lock(m_mutex);
    m_items.push_back(item);
    if (m_drainCount == 0)
    {
        m_service.post(boost::bind(&UserIOWorkItemQueue::Drain, shared_from_this()));
        m_drainCount = 1;
    }
}

bool UserIOWorkItemQueue::IsRunningInThisThread() const
{
    return t_runningQueue == this;
}

void UserIOWorkItemQueue::Drain()
{
    RunningQueueScope running(this);
    WorkItem item;
    {
        Threading::ScopedLock lock(m_mutex);
        item.swap(m_items.front());
    }
    for (;;)
    {
        item();
        // The finished item is destroyed outside the lock: its bound state may
        // be the last reference to an object whose destructor posts here again.
        WorkItem finished;
        finished.swap(item);
        {
            Threading::ScopedLock lock(m_mutex);
            m_items.pop_front();
            if (m_items.empty())
            {
                m_drainCount = 0;
                break;
            }
            item.swap(m_items.front());
        }
    }
}

} // namespace IO
} // namespace Tavrin
