#include "Utility/Threading/Mutex.h"

#include "Utility/Threading/AttachedThread.h"
#include "Utility/Threading/ScopedLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

using Tavrin::Threading::AttachedThread;
using Tavrin::Threading::Mutex;
using Tavrin::Threading::ScopedLock;

TEST(Mutex, ExcludesAnAttachedThreadUntilReleased)
{
    Mutex mutex;
    std::atomic<bool> entered{false};
    std::unique_ptr<AttachedThread> thread;
    {
        ScopedLock lock(mutex);
        thread = std::make_unique<AttachedThread>([&] {
            ScopedLock inner(mutex);
            entered = true;
        });
        EXPECT_FALSE(entered.load());
    }
    thread.reset(); // joins
    EXPECT_TRUE(entered.load());
}
