/*
 * Checks that each real is one 32-bit engine output divided by 2^32, so even the largest,
 * 4294967295, stays below 1.
 */
#include "Utility/Random/RandomRealGenerator.h"

#include <gtest/gtest.h>

#include <boost/random/mersenne_twister.hpp>

using Tavrin::Utility::RandomRealGenerator;

TEST(RandomRealGenerator, IsOneEngineOutputOverTwoToThe32)
{
    RandomRealGenerator generator(77u);
    boost::random::mt19937 engine(77u);
    for (int i = 0; i < 1000; ++i)
    {
        const double value = generator.Next();
        ASSERT_EQ(value, engine() / 4294967296.0);
        ASSERT_GE(value, 0.0);
        ASSERT_LT(value, 1.0);
    }
}
