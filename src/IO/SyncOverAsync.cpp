#include "IO/SyncOverAsync.h"

#include "IO/ThreadBody.h"
#include "Utility/Threading/AttachedThread.h"
#include "Utility/Threading/ConditionVariable.h"
#include "Utility/Logging/Logger.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <boost/asio/post.hpp>

#include <thread>

namespace Tavrin {
namespace IO {

class SyncOverAsync::WorkerThread : private boost::noncopyable
{
public:
    WorkerThread()
        : m_mutex(TAVRIN_SOURCE_LOCATION, 0), m_assigned(nullptr), m_inService(nullptr), m_nudgesElsewhere(0),
          m_stopping(false)
    {
    }

    ~WorkerThread()
    {
        // The thread reaches this object's lock and condition until it ends.
        if (m_thread)
            m_thread->Join();
    }

    void Start() { m_thread = boost::make_shared<Threading::AttachedThread>(boost::bind(&WorkerThread::Run, this)); }

    // Assigns service when the worker is idle; false when it is lent already.
    bool TryAssign(IO::io_service& service)
    {
        Threading::ScopedLock lock(m_mutex);
        if (m_assigned != nullptr || m_stopping)
            return false;
        m_assigned = &service;
        return true;
    }

    // Clears the assignment and returns once the worker has left the service: after
    // this the caller may destroy the service. A worker blocked in run_one() waiting
    // for a handler is woken with a no-op handler of its own; the service hands a
    // handler to any of its threads, so when another thread took the no-op, another
    // is posted. A handler the worker is running is finished first.
    static void Release(const boost::shared_ptr<WorkerThread>& self)
    {
        WorkerThread& worker = *self;
        {
            Threading::ScopedLock lock(worker.m_mutex);
            worker.m_assigned = nullptr;
            while (worker.m_inService != nullptr)
            {
                IO::io_service& service = *worker.m_inService;
                const unsigned long long nudges = worker.m_nudgesElsewhere;
                worker.m_mutex.unlock();
                try
                {
                    boost::asio::post(service, [self] { self->OnNudge(); });
                }
                catch (...)
                {
                    worker.m_mutex.lock();
                    throw;
                }
                worker.m_mutex.lock();
                while (worker.m_inService != nullptr && worker.m_nudgesElsewhere == nudges)
                    worker.m_left.Wait(worker.m_mutex);
            }
        }
        worker.m_condition.NotifyOne();
    }

    void Wake() { m_condition.NotifyOne(); }

    // Tells the worker to end as soon as it is idle. True when it is idle now, so
    // that it ends at once; false when it is still lent to a blocked caller, which
    // it goes on serving.
    bool Stop()
    {
        bool idle;
        {
            Threading::ScopedLock lock(m_mutex);
            m_stopping = true;
            idle = m_assigned == nullptr;
        }
        m_condition.NotifyOne();
        return idle;
    }

private:
    void Run() { RunThreadBody("SyncOverAsyncThread", boost::bind(&WorkerThread::RunLoop, this)); }

    void OnNudge()
    {
        {
            Threading::ScopedLock lock(m_mutex);
            // On the worker the nudge has done its job: run_one() returns.
            if (m_threadId == std::this_thread::get_id())
                return;
            ++m_nudgesElsewhere;
        }
        m_left.NotifyAll();
    }

    void RunLoop()
    {
        LogThreadEvent("SyncOverAsyncThread", "Started");
        Threading::ScopedLock lock(m_mutex);
        m_threadId = std::this_thread::get_id();
        for (;;)
        {
            // A stopped service is not run: its caller must be completed by
            // other means.
            if (m_assigned != nullptr && m_assigned->stopped())
                m_assigned = nullptr;
            if (m_assigned == nullptr)
            {
                if (m_stopping)
                    return;
                m_condition.Wait(m_mutex);
                continue;
            }
            IO::io_service& service = *m_assigned;
            m_inService = &service;
            m_mutex.unlock();
            try
            {
                // Blocks until one handler has run: the caller's completion, any
                // other handler of the service, or the nudge of a release.
                service.run_one();
            }
            catch (...)
            {
                // Balances the scoped lock on the way to the process's end.
                m_mutex.lock();
                throw;
            }
            m_mutex.lock();
            m_inService = nullptr;
            m_left.NotifyAll();
        }
    }

    boost::shared_ptr<Threading::AttachedThread> m_thread;
    Utility::HierarchicalMutex m_mutex;
    // Wakes the worker when it is assigned, released or stopped.
    Threading::ConditionVariable m_condition;
    // Wakes a release waiting for the worker to leave its service.
    Threading::ConditionVariable m_left;
    // The service the worker is lent to; null while it is idle.
    IO::io_service* m_assigned;
    // The service whose run_one() the worker is in, if any.
    IO::io_service* m_inService;
    // Nudges of releases that a thread other than the worker ran.
    unsigned long long m_nudgesElsewhere;
    std::thread::id m_threadId;
    bool m_stopping;
};

SyncOverAsync::SyncOverAsync() : m_mutex(TAVRIN_SOURCE_LOCATION, 1)
{
    // Workers log; made first, the logger is destroyed after the pool at exit,
    // so the workers the pool waits for there still find it.
    Utility::Logger::Instance();
}

SyncOverAsync::~SyncOverAsync()
{
    // Workers still lent out keep serving their callers after the pool is gone
    // and must find their objects: those are kept, reachable, for the rest of the
    // process. The idle ones end now.
    static std::vector<boost::shared_ptr<WorkerThread>>* abandoned = new std::vector<boost::shared_ptr<WorkerThread>>;
    for (const boost::shared_ptr<WorkerThread>& worker : m_workers)
    {
        if (!worker->Stop())
            abandoned->push_back(worker);
    }
    m_workers.clear();
}

boost::shared_ptr<SyncOverAsync::WorkerThread> SyncOverAsync::AcquireWorker(IO::io_service& service)
{
    boost::shared_ptr<WorkerThread> chosen;
    {
        Threading::ScopedLock lock(m_mutex);
        for (const boost::shared_ptr<WorkerThread>& worker : m_workers)
        {
            // Assigned under the pool lock, so two callers never take one worker.
            if (worker->TryAssign(service))
            {
                chosen = worker;
                break;
            }
        }
        if (!chosen)
        {
            chosen = boost::make_shared<WorkerThread>();
            chosen->TryAssign(service);
            m_workers.push_back(chosen);
            chosen->Start();
        }
    }
    chosen->Wake();
    return chosen;
}

void SyncOverAsync::ReleaseWorker(const boost::shared_ptr<WorkerThread>& worker)
{
    WorkerThread::Release(worker);
}

std::size_t SyncOverAsync::GetWorkerCount() const
{
    Threading::ScopedLock lock(m_mutex);
    return m_workers.size();
}

} // namespace IO
} // namespace Tavrin
