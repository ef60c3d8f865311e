#include "IO/SyncOverAsync.h"

#include "IO/ThreadBody.h"
#include "Utility/Threading/AttachedThread.h"
#include "Utility/Threading/ConditionVariable.h"
#include "Utility/Logging/Logger.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <chrono>

namespace Tavrin {
namespace IO {

namespace {

// A lent worker runs its service in slices of at most this long, so that once
// it is released it goes back to idle within a slice even when that service
// has nothing to run (and so can be lent to another service at once).
const std::chrono::milliseconds kRunSlice(50);

} // namespace

class SyncOverAsync::WorkerThread : private boost::noncopyable
{
public:
    WorkerThread() : m_mutex(TAVRIN_SOURCE_LOCATION, 0), m_assigned(nullptr), m_stopping(false) {}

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

    void Release()
    {
        {
            Threading::ScopedLock lock(m_mutex);
            m_assigned = nullptr;
        }
        m_condition.NotifyOne();
    }

    void Wake() { m_condition.NotifyOne(); }

    // Tells the worker to end as soon as it is idle. True when it is idle now,
    // so that it ends within one run slice (plus the handler it may be running);
    // false when it is still lent to a blocked caller, which it goes on serving.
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

    void RunLoop()
    {
        LogThreadEvent("SyncOverAsyncThread", "Started");
        Threading::ScopedLock lock(m_mutex);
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
            m_mutex.unlock();
            try
            {
                service.run_one_for(kRunSlice);
            }
            catch (...)
            {
                // Balances the scoped lock on the way to the process's end.
                m_mutex.lock();
                throw;
            }
            m_mutex.lock();
        }
    }

    boost::shared_ptr<Threading::AttachedThread> m_thread;
    Utility::HierarchicalMutex m_mutex;
    Threading::ConditionVariable m_condition;
    // The service the worker is lent to; null while it is idle.
    IO::io_service* m_assigned;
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
    worker->Release();
}

std::size_t SyncOverAsync::GetWorkerCount() const
{
    Threading::ScopedLock lock(m_mutex);
    return m_workers.size();
}

} // namespace IO
} // namespace Tavrin
