#pragma once

// An I/O service whose I/O threads belong to a network namespace of the test's own, so
// that several agents of one test process each live in a namespace of their own. Call
// runs a function on one of those threads and returns its result: whatever it makes
// sockets for (starting an agent, adding a candidate) makes them in the namespace,
// wherever the test thread runs.

#include "Net/NetworkNamespace.h"
#include "Support/IOServiceRunner.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>

#include <future>
#include <memory>

namespace Tavrin {
namespace Testing {

class NamespaceServiceRunner
{
public:
    NamespaceServiceRunner(const NetworkNamespace& space, std::size_t threadCount)
        : m_runner(space.Inside([threadCount] { return std::make_unique<IOServiceRunner>(threadCount); }))
    {
    }

    IO::io_service& Service() { return m_runner->Service(); }

    template <typename Function>
    auto Call(Function function) -> decltype(function())
    {
        typedef decltype(function()) Result;
        const auto task = std::make_shared<std::packaged_task<Result()>>(std::move(function));
        std::future<Result> result = task->get_future();
        boost::asio::post(Service(), [task] { (*task)(); });
        return result.get();
    }

    // Lets the threads finish what is pending and joins them.
    void Join() { m_runner->Join(); }

private:
    std::unique_ptr<IOServiceRunner> m_runner;
};

} // namespace Testing
} // namespace Tavrin
