#pragma once

// Runs a test's handlers on its own thread against real peers, in real time.

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Testing {

// Runs handlers until done() holds, for at most the limit of real time; then what
// is ready at once, but not a loop of handlers that post each other for ever.
inline bool DriveInRealTime(boost::asio::io_context& service, const std::function<bool()>& done,
                            std::chrono::milliseconds limit)
{
    const std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + limit;
    while (!done())
    {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        service.restart();
        service.run_one_for(std::chrono::milliseconds(1));
    }
    service.restart();
    for (int i = 0; i < 100000 && service.poll_one() != 0; ++i)
    {
    }
    return true;
}

} // namespace Testing
} // namespace Turn
} // namespace Net
} // namespace Tavrin
