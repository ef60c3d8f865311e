/*
 * Samples bounded integers from the cryptographic generator; its output can't be predicted, so the
 * checks are on bounds and coverage.
 */
#include "Utility/Random/CryptographicRandomGenerator.h"

#include <gtest/gtest.h>

#include <vector>

using Tavrin::Utility::CryptographicRandomGenerator;

TEST(CryptographicRandomGenerator, NextUnsignedStaysBelowTheRangeAndCoversIt)
{
    CryptographicRandomGenerator& generator = *CryptographicRandomGenerator::Instance();
    EXPECT_EQ(generator.NextUnsigned(1), 0u);
    for (std::uint32_t range : {2u, 3u, 6u, 0x7FFFFFFFu, 0x80000001u})
    {
        for (int i = 0; i < 2000; ++i)
            ASSERT_LT(generator.NextUnsigned(range), range);
    }
    // Every value of a small range turns up.
    std::vector<int> seen(6);
    // Each value is expected about 100 times; the chance of missing one altogether is below
    // 10^-46.
    for (int i = 0; i < 600; ++i)
        ++seen[generator.NextUnsigned(6)];
    for (int count : seen)
        EXPECT_GT(count, 0);
    // Range 0 is the full 32-bit range.
    bool aboveRangeMaximum = false;
    // Nearly half of all 32-bit values pass, so 200 misses in a row won't happen by chance.
    for (int i = 0; i < 200 && !aboveRangeMaximum; ++i)
        aboveRangeMaximum = generator.NextUnsigned(0) > 0x80000001u;
    EXPECT_TRUE(aboveRangeMaximum);
}
