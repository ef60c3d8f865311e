#pragma once

// An I/O service of the benchmark's own and the threads that run it, from
// construction until destruction (which lets them finish what is queued).

#include "IO/IOService.h"

#include <boost/asio/io_service.hpp>

#include <memory>
#include <thread>
#include <vector>

namespace Tavrin {
namespace Bench {

class ServiceThreads
{
public:
    explicit ServiceThreads(int count) : m_work(new boost::asio::io_service::work(service))
    {
        for (int i = 0; i < count; ++i)
            m_threads.emplace_back([this] { service.run(); });
    }
    ~ServiceThreads()
    {
        m_work.reset();
        for (std::thread& thread : m_threads)
            thread.join();
    }
    ServiceThreads(const ServiceThreads&) = delete;
    ServiceThreads& operator=(const ServiceThreads&) = delete;

    IO::io_service service;

private:
    std::unique_ptr<boost::asio::io_service::work> m_work;
    std::vector<std::thread> m_threads;
};

} // namespace Bench
} // namespace Tavrin
