/*
 * Checks a 64-bit counter that keeps its description and returns the new value from every update.
 * The fixture gives each test a fresh counter, which starts at zero. Updates must wrap at the
 * limits and stay atomic across threads, so that no two increments return the same value.
 */
#include "Utility/Counters/PerformanceCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <thread>
#include <vector>

using Tavrin::PerformanceCounters::IPerformanceCounter;
using Tavrin::PerformanceCounters::PerformanceCounter;

namespace {

class PerformanceCounterTest : public testing::Test
{
protected:
    PerformanceCounter counter{L"Tavrin.Net.Stun", L"Bad Request Errors / Second",
                               L"Number of bad requests per second. (STUN)", 2};
};

} // namespace

TEST_F(PerformanceCounterTest, KeepsItsDescriptionAsGiven)
{
    // Read through the interface, which is const here, so the getters must not need a changeable
    // counter.
    const IPerformanceCounter& c = counter;
    EXPECT_EQ(c.GetCategory(), L"Tavrin.Net.Stun");
    EXPECT_EQ(c.GetName(), L"Bad Request Errors / Second");
    EXPECT_EQ(c.GetHelp(), L"Number of bad requests per second. (STUN)");
    EXPECT_EQ(c.GetType(), 2);
}

TEST_F(PerformanceCounterTest, UpdatesReturnTheNewValue)
{
    EXPECT_EQ(counter.Increment(), 1);
    EXPECT_EQ(counter.Decrement(), 0);
    EXPECT_EQ(counter.Decrement(), -1);
    // Starts from -1, so adding 1001 gives 1000. The counter may be negative.
    EXPECT_EQ(counter.IncrementBy(1001), 1000);
    EXPECT_EQ(counter.Increment(), 1001);
    counter.SetRawValue(42);
    EXPECT_EQ(counter.IncrementBy(-2), 40);
}

TEST_F(PerformanceCounterTest, WrapsAroundAtTheSigned64BitLimits)
{
    counter.SetRawValue(std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(counter.Increment(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(counter.Decrement(), std::numeric_limits<std::int64_t>::max());
    // The counter is back at the maximum, and 2^63 - 1 plus -2^63 is -1.
    EXPECT_EQ(counter.IncrementBy(std::numeric_limits<std::int64_t>::min()), -1);
}

TEST_F(PerformanceCounterTest, ConcurrentIncrementsEachReturnADistinctValue)
{
    constexpr int threads = 8;
    constexpr int perThread = 5000;
    // Sized before the threads start. Each thread then appends only to its own inner list, so no
    // lock is needed.
    std::vector<std::vector<std::int64_t>> seen(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([this, &seen, t] {
            seen[t].reserve(perThread);
            for (int i = 0; i < perThread; ++i)
                seen[t].push_back(counter.Increment());
        });
    // The lists may be read only after all threads have ended.
    for (auto& w : workers)
        w.join();

    std::vector<std::int64_t> all;
    for (const auto& s : seen)
        all.insert(all.end(), s.begin(), s.end());
    // Once sorted, the 40000 results must be exactly 1 to 40000. A lost update would show as a
    // repeated number.
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(threads * perThread));
    for (std::size_t i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], static_cast<std::int64_t>(i + 1));
    // Adding zero reads the total without changing it.
    EXPECT_EQ(counter.IncrementBy(0), threads * perThread);
}
