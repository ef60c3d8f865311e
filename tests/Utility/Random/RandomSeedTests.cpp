#include "Utility/Random/RandomSeed.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

using Tavrin::Utility::MakeRandomSeed;

namespace {

// What the seed is before the process id is mixed in: the clock plus the counter
// plus one. The clock never goes back and the counter grows by one on every call,
// so on any one thread this grows strictly from call to call; two threads may well
// meet on the same value (the clock of one can lag the other's by exactly the
// counter's difference), so distinct seeds across threads are not promised.
std::uint64_t Unmixed(std::uint64_t seed) { return seed ^ static_cast<std::uint64_t>(getpid()); }

void ExpectStrictlyGrowing(const std::vector<std::uint64_t>& seeds)
{
    for (std::size_t i = 1; i < seeds.size(); ++i)
        ASSERT_LT(Unmixed(seeds[i - 1]), Unmixed(seeds[i])) << "call " << i;
}

} // namespace

// The counter makes two seeds taken within one clock tick differ.
TEST(MakeRandomSeed, SuccessiveCallsOnOneThreadAllDiffer)
{
    std::vector<std::uint64_t> seeds;
    for (int i = 0; i < 10000; ++i)
        seeds.push_back(MakeRandomSeed());
    ExpectStrictlyGrowing(seeds);
}

// The counter is shared and atomic: with every thread calling at once, each
// thread's own seeds still differ from one another.
TEST(MakeRandomSeed, ConcurrentCallsDifferOnEachThread)
{
    constexpr int threads = 8;
    constexpr int perThread = 1000;
    std::vector<std::vector<std::uint64_t>> seeds(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&seeds, t] {
            for (int i = 0; i < perThread; ++i)
                seeds[t].push_back(MakeRandomSeed());
        });
    for (auto& w : workers)
        w.join();
    for (const auto& s : seeds)
        ExpectStrictlyGrowing(s);
}
