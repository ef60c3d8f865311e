#pragma once

// Four threads running the process-wide I/O service for the benchmarks that drive the
// HTTP client: started by the first Start(), joined by Stop() once nothing is pending.

#include "IO/IOServiceSingleton.h"
#include "IO/IOThread.h"
#include "IO/IOWorkGuard.h"

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <memory>
#include <vector>

namespace Tavrin {
namespace Bench {

class BenchIOThreads
{
public:
    static void Start()
    {
        BenchIOThreads& self = Instance();
        if (self.m_guard)
            return;
        IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
        self.m_guard.reset(new IO::IOWorkGuard(service));
        for (int i = 0; i < 4; ++i)
        {
            self.m_threads.push_back(boost::make_shared<IO::IOThread>(service));
            self.m_threads.back()->Start();
        }
    }

    static void Stop()
    {
        BenchIOThreads& self = Instance();
        self.m_guard.reset();
        for (const boost::shared_ptr<IO::IOThread>& thread : self.m_threads)
            thread->Join();
        self.m_threads.clear();
    }

private:
    static BenchIOThreads& Instance()
    {
        static BenchIOThreads threads;
        return threads;
    }

    std::unique_ptr<IO::IOWorkGuard> m_guard;
    std::vector<boost::shared_ptr<IO::IOThread>> m_threads;
};

} // namespace Bench
} // namespace Tavrin
