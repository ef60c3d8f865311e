#pragma once

#include "IO/IOService.h"
#include "Utility/Threading/HierarchicalMutex.h"
#include "Utility/Lifetime/Singleton.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <vector>

namespace Tavrin {
namespace IO {

// Blocking waits for asynchronous operations, safe on I/O threads. A thread that
// blocks runs no handlers, and the operation it waits for may need one; so for
// the length of each wait the caller is lent a worker thread of this pool, which
// runs the operation's I/O service one handler at a time. Every blocked caller
// has a worker of its own, so a wait completes even while every I/O thread is
// blocked in one. The pool grows by one worker whenever all are lent out and
// never shrinks; workers live until the process ends. There is no time-out: a
// wait for an operation that never completes blocks for good.
//
// The pool lock is at level 1 and the worker locks at 0: a caller may hold any
// hierarchical mutex above level 1.
class SyncOverAsync : public Utility::Singleton<SyncOverAsync, Utility::CreationPolicyNew<SyncOverAsync>,
                                                Utility::LifetimePolicyAtExit<SyncOverAsync>>
{
public:
    class WorkerThread;

    SyncOverAsync();
    // Ends the idle workers and waits for them. A worker still lent to a blocked
    // caller is not waited for: it goes on serving that caller and ends when it is
    // released.
    ~SyncOverAsync() override;

    // Lends a worker for service, blocks until future is ready, takes the
    // worker back; the caller then reads the future. Future is a boost.thread
    // (or standard) future: anything with wait().
    template <typename Future>
    void Wait(IO::io_service& service, Future& future)
    {
        const boost::shared_ptr<WorkerThread> worker = AcquireWorker(service);
        WorkerLoan loan(*this, worker);
        future.wait();
    }

    // Picks the first idle worker, or makes a new one, and assigns it service.
    boost::shared_ptr<WorkerThread> AcquireWorker(IO::io_service& service);

    // Clears the worker's assignment and returns once the worker has left the
    // service (after the handler it may be running): from then on it runs nothing
    // of that service, and the caller may destroy the service. An idle worker
    // sleeps until it is lent again.
    void ReleaseWorker(const boost::shared_ptr<WorkerThread>& worker);

    // Workers made so far: the most waits that were ever in progress at once.
    std::size_t GetWorkerCount() const;

private:
    // Gives the worker back also when the wait throws (an interrupted thread).
    class WorkerLoan
    {
    public:
        WorkerLoan(SyncOverAsync& pool, const boost::shared_ptr<WorkerThread>& worker) : m_pool(pool), m_worker(worker)
        {
        }
        ~WorkerLoan() { m_pool.ReleaseWorker(m_worker); }
        WorkerLoan(const WorkerLoan&) = delete;
        WorkerLoan& operator=(const WorkerLoan&) = delete;

    private:
        SyncOverAsync& m_pool;
        const boost::shared_ptr<WorkerThread>& m_worker;
    };

    mutable Utility::HierarchicalMutex m_mutex;
    std::vector<boost::shared_ptr<WorkerThread>> m_workers;
};

} // namespace IO
} // namespace Tavrin
