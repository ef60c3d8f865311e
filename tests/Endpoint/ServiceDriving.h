#pragma once

// Drives a test's own I/O service on the test thread.

#include <boost/asio/io_service.hpp>
#include <gtest/gtest.h>

#include <chrono>

namespace Tavrin {
namespace Testing {

// Runs what is ready until nothing is (timers still pending do not count).
inline void DrainService(boost::asio::io_service& service)
{
    for (int i = 0; i < 10000; ++i)
    {
        service.restart();
        if (service.poll() == 0)
            return;
    }
    ADD_FAILURE() << "the service does not come to rest";
}

// Runs the service until the predicate holds, bounded: a timer whose expiry the
// manual clock has passed fires within a few milliseconds; then drains it.
template <typename Predicate>
void RunServiceUntil(boost::asio::io_service& service, Predicate predicate)
{
    for (int i = 0; i < 100 && !predicate(); ++i)
    {
        service.restart();
        service.run_one_for(std::chrono::milliseconds(5));
    }
    DrainService(service);
}

} // namespace Testing
} // namespace Tavrin
