#include "Utility/Threading/Mutex.h"

#include "Utility/Threading/AttachedThread.h"
#include "Utility/Threading/ScopedLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using Tavrin::Threading::AttachedThread;
using Tavrin::Threading::Mutex;
using Tavrin::Threading::ScopedLock;

// Threads that hold the mutex never overlap, and no update made under it is lost.
// Each critical section yields half-way, so a mutex that let a second thread in
// would be caught nearly at once (the check used to look right after starting the
// thread, before it could have tried the lock at all).
TEST(Mutex, ExcludesOtherThreadsWhileHeld)
{
    Mutex mutex;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    long counter = 0;
    const int threads = 4;
    const int rounds = 2000;
    {
        std::vector<std::unique_ptr<AttachedThread>> workers;
        for (int t = 0; t < threads; ++t)
            workers.push_back(std::make_unique<AttachedThread>([&] {
                for (int i = 0; i < rounds; ++i)
                {
                    ScopedLock lock(mutex);
                    if (inside.fetch_add(1) != 0)
                        overlapped = true;
                    const long seen = counter;
                    std::this_thread::yield();
                    counter = seen + 1;
                    inside.fetch_sub(1);
                }
            }));
    } // joins
    EXPECT_FALSE(overlapped.load());
    EXPECT_EQ(counter, long(threads) * rounds);
}
