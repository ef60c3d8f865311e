#pragma once

// An I/O service with its own I/O threads for a test. The destructor lets the
// threads finish what is pending, joins them and destroys the service.

#include "IO/IOService.h"
#include "IO/IOThread.h"
#include "IO/IOWorkGuard.h"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <memory>
#include <vector>

namespace Tavrin {
namespace Testing {

class IOServiceRunner
{
public:
    explicit IOServiceRunner(std::size_t threadCount) : m_ownService(new IO::io_service), m_service(*m_ownService)
    {
        m_guard.reset(new IO::IOWorkGuard(m_service));
        for (std::size_t i = 0; i < threadCount; ++i)
        {
            m_threads.push_back(boost::make_shared<IO::IOThread>(m_service));
            m_threads.back()->Start();
        }
    }

    ~IOServiceRunner() { Join(); }

    IO::io_service& Service() { return m_service; }

    // Drops the work guard and waits until the threads have run everything.
    void Join()
    {
        m_guard.reset();
        for (const boost::shared_ptr<IO::IOThread>& thread : m_threads)
            thread->Join();
        m_threads.clear();
    }

private:
    std::unique_ptr<IO::io_service> m_ownService;
    IO::io_service& m_service;
    std::unique_ptr<IO::IOWorkGuard> m_guard;
    std::vector<boost::shared_ptr<IO::IOThread>> m_threads;
};

} // namespace Testing
} // namespace Tavrin
