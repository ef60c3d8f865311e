#pragma once

// Polls a condition every 2 ms of real time (or every interval given: a condition
// that reads a log file wants fewer reads) until it holds or the limit has passed;
// for what a test can only observe from outside (a socket closed by the other side,
// a registration made on an I/O thread). Answers whether the condition held.

#include <chrono>
#include <thread>

namespace Tavrin {
namespace Testing {

template <typename Condition>
bool PollUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(5000),
               std::chrono::milliseconds interval = std::chrono::milliseconds(2))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

} // namespace Testing
} // namespace Tavrin
