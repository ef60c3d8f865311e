#pragma once

// Steps of an I/O service that a test runs on its own thread, for tests that drive
// the manual clock: what is due by now fires, and nothing later can.

#include "IO/IOService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace Tavrin {
namespace Testing {

// Runs the service for a moment of real time; a manual clock stands still meanwhile,
// so only what is due by now may fire. The moment alone is not enough on a busy
// machine: the thread may get no processor for all of it, and a timer already due
// would then look as if it had not fired. So the ready handlers and due timers are
// then run to the end (polling reads the clock), bounded against a handler that
// keeps posting itself.
inline void RunAWhile(IO::io_service& service)
{
    service.restart();
    service.run_for(std::chrono::milliseconds(20));
    for (int i = 0; i < 10000; ++i)
    {
        service.restart();
        if (service.poll() == 0)
            break;
    }
}

// Runs the service until done() holds (bounded, so a lost timer fails the test).
inline void RunUntil(IO::io_service& service, const std::function<bool()>& done)
{
    for (int i = 0; i < 500 && !done(); ++i)
    {
        service.restart();
        service.run_one_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(done());
}

// Runs the service until done() holds or the time is up; whether it holds. For a
// test that waits longer than the bound above, or ends otherwise when it does not.
inline bool RunUntil(IO::io_service& service, const std::function<bool()>& done, std::chrono::seconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!done())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        service.restart();
        service.run_one_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace Testing
} // namespace Tavrin
