/*
 * Starts 16 threads that race for the first Instance() of a counting class and checks that they
 * all get one object, built once.
 */
#include "Utility/Singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

std::atomic<int> g_created{0};

class Counted : public Tavrin::Utility::Singleton<Counted, Tavrin::Utility::CreationPolicyNew<Counted>,
                                                  Tavrin::Utility::LifetimePolicyAtExit<Counted>>
{
public:
    Counted() { ++g_created; }
};

} // namespace

TEST(Singleton, ConcurrentFirstCallsCreateOnce)
{
    std::vector<std::thread> threads;
    // Sized before the threads start, so each writes its own slot without a lock.
    std::vector<Counted*> seen(16, nullptr);
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&seen, i] { seen[i] = Counted::Instance(); });
    for (auto& t : threads)
        t.join();
    for (Counted* p : seen)
        EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(g_created.load(), 1);
}
