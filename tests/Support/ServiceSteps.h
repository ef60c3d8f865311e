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
// so only what is due by now may fire.
inline void RunAWhile(IO::io_service& service)
{
    service.restart();
    service.run_for(std::chrono::milliseconds(20));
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

} // namespace Testing
} // namespace Tavrin
