/*
 * Checks that the process shares one I/O service and that stopping it keeps posted work queued.
 * Both tests use that same live service, so the second restarts and drains it before it ends.
 */
#include "IO/IOServiceSingleton.h"

#include <boost/asio/io_service.hpp>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using Tavrin::IO::IOServiceSingleton;

TEST(IOServiceSingleton, GetIOServiceIsTheSameObjectOnEveryCallAndThread)
{
    std::vector<Tavrin::IO::io_service*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the vector needs no lock.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = &IOServiceSingleton::Instance()->GetIOService(); });
    for (std::thread& thread : threads)
        thread.join();
    for (Tavrin::IO::io_service* service : seen)
        EXPECT_EQ(service, &IOServiceSingleton::Instance()->GetIOService());
}

TEST(IOServiceSingleton, StopStopsTheSharedService)
{
    Tavrin::IO::io_service& service = IOServiceSingleton::Instance()->GetIOService();
    bool ran = false;
    service.post([&] { ran = true; });
    IOServiceSingleton::Instance()->Stop();
    EXPECT_TRUE(service.stopped());
    EXPECT_EQ(service.run(), 0u);
    EXPECT_FALSE(ran);
    // Only for the tests that may share this process.
    service.restart();
    // The queued handler refers to the local ran, so it must run before this test returns.
    service.run();
    EXPECT_TRUE(ran);
}
