#include "Utility/Random/RandomSeed.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

using Tavrin::Utility::MakeRandomSeed;

TEST(MakeRandomSeed, ConcurrentCallsAllGetDifferentSeeds)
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
    std::set<std::uint64_t> all;
    for (const auto& s : seeds)
        all.insert(s.begin(), s.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(threads * perThread));
}
