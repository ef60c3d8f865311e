#include "Utility/Threading/AttachedThread.h"

#include "Utility/Threading/Mutex.h"
#include "Utility/Threading/ScopedLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using Tavrin::Threading::AttachedThread;
using Tavrin::Threading::Mutex;
using Tavrin::Threading::ScopedLock;

TEST(AttachedThread, DestructorWaitsForTheBody)
{
    std::atomic<int> steps{0};
    {
        AttachedThread thread([&] {
            for (int i = 0; i < 1000; ++i)
                ++steps;
        });
        EXPECT_FALSE(thread.IsCurrentThread());
    }
    EXPECT_EQ(steps.load(), 1000);
}

// Regression: dropping the last owner on the thread itself joined it with itself,
// which boost refuses from inside a destructor and so ended the process.
TEST(AttachedThread, DestroyedOnItsOwnThreadDetaches)
{
    std::atomic<bool> done{false};
    std::shared_ptr<AttachedThread> self;
    Mutex mutex;
    {
        ScopedLock lock(mutex);
        self = std::make_shared<AttachedThread>([&] {
            std::shared_ptr<AttachedThread> last;
            {
                ScopedLock inner(mutex);
                last.swap(self);
            }
            EXPECT_TRUE(last->IsCurrentThread());
            last.reset();
            done = true;
        });
    }
    while (!done.load())
        std::this_thread::yield();
}
