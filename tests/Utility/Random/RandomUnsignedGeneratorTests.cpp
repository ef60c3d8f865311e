/*
 * Compares bounded integers with raw outputs of a Boost engine under the same seed, then samples
 * the bounds.
 */
#include "Utility/Random/RandomUnsignedGenerator.h"

#include <gtest/gtest.h>

#include <boost/random/mersenne_twister.hpp>

#include <type_traits>

using Tavrin::Utility::RandomNumberGenerator;
using Tavrin::Utility::RandomUnsignedGenerator;

static_assert(std::is_same<RandomNumberGenerator, RandomUnsignedGenerator>::value, "one generator, two names");

TEST(RandomUnsignedGenerator, FollowsBoostsAlgorithmOverTheSeededEngine)
{
    RandomUnsignedGenerator generator(1234u);
    boost::random::mt19937 engine(1234u);
    // Range 1: 0 without a draw. Range 0: one raw output. Range 256: 2^24-wide buckets.
    EXPECT_EQ(generator.Next(1), 0u);
    EXPECT_EQ(generator.Next(0), engine());
    EXPECT_EQ(generator.Next(256), engine() >> 24);
    // Both engines must stay in step, so a draw made here for range 1 would shift the next
    // comparison.
    EXPECT_EQ(generator.Next(1), 0u);
    // 2^32 outputs over 2^31 values make buckets two wide, hence the shift by one.
    EXPECT_EQ(generator.Next(0x80000000u), engine() >> 1);
}

TEST(RandomUnsignedGenerator, StaysBelowTheRange)
{
    RandomUnsignedGenerator generator(99u);
    for (std::uint32_t range : {2u, 3u, 7u, 1000u, 0x7FFFFFFFu, 0xFFFFFFFFu})
    {
        bool sawHighHalf = false;
        for (int i = 0; i < 2000; ++i)
        {
            const std::uint32_t value = generator.Next(range);
            ASSERT_LT(value, range);
            // Catches a generator that stays in bounds but only gives low values.
            sawHighHalf = sawHighHalf || value >= range / 2;
        }
        EXPECT_TRUE(sawHighHalf) << "range " << range;
    }
}
