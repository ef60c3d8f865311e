/*
 * Compares the byte generator with Boost's Mersenne Twister under the same seed, and checks that
 * generators made without a seed don't repeat each other.
 */
#include "Utility/Random/RandomByteGeneratorMT19937.h"

#include <gtest/gtest.h>

#include <boost/random/mersenne_twister.hpp>

#include <cstring>
#include <vector>

using Tavrin::Utility::RandomByteGeneratorMT19937;

TEST(RandomByteGeneratorMT19937, EachByteIsTheTopEightBitsOfOneEngineOutput)
{
    RandomByteGeneratorMT19937 generator(5489u);
    std::vector<std::uint8_t> bytes(1000);
    generator.Generate(bytes.data(), 600);
    // The second call must carry on where the first stopped: byte 600 comes from the engine's
    // 601st output, with nothing skipped or repeated.
    generator.Generate(bytes.data() + 600, 400);

    boost::random::mt19937 engine(5489u);
    // The reference engine's first output for this seed is 3499211612 (0xD091BB5C).
    EXPECT_EQ(bytes[0], 0xD0);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], engine() >> 24) << "byte " << i;
}

TEST(RandomByteGeneratorMT19937, GeneratorsMadeOneAfterAnotherDiffer)
{
    RandomByteGeneratorMT19937 first;
    RandomByteGeneratorMT19937 second;
    std::uint8_t a[32], b[32];
    first.Generate(a, sizeof a);
    second.Generate(b, sizeof b);
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}
