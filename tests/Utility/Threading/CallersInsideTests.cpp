#include "Utility/Threading/CallersInside.h"

#include "Utility/Threading/Mutex.h"
#include "Utility/Threading/ScopedLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using Tavrin::Threading::CallersInside;
using Tavrin::Threading::Mutex;
using Tavrin::Threading::ScopedLock;

// A close waits for a thread that is inside until it has left, and never for itself:
// a handler that closes its own owner from inside must not wait on its own call.
TEST(CallersInside, WaitForOthersWaitsForAnotherThreadAndNeverForTheCaller)
{
    Mutex mutex;
    CallersInside inside;
    {
        ScopedLock lock(mutex);
        inside.Enter();
        inside.WaitForOthers(mutex); // only the caller is inside: returns at once
        inside.Leave();
    }

    std::atomic<bool> entered{false};
    std::atomic<bool> left{false};
    std::atomic<bool> release{false};
    std::thread other([&] {
        {
            ScopedLock lock(mutex);
            inside.Enter();
        }
        entered = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ScopedLock lock(mutex);
        left = true;
        inside.Leave();
    });
    while (!entered)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        release = true;
    });
    {
        ScopedLock lock(mutex);
        inside.WaitForOthers(mutex);
        EXPECT_TRUE(left) << "the close returned while another thread was still inside";
    }
    releaser.join();
    other.join();
}
