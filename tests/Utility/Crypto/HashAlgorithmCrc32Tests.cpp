/*
 * Checks the CRC-32 digest against known values, as a one-shot call and as a running value fed by
 * Update. The running value is usable from construction, survives Final and a Compute in between,
 * and goes back to the start only with Init.
 */
#include "Utility/Crypto/HashAlgorithmCrc32.h"

#include "Utility/Text/HexEncoding.h"

#include <gtest/gtest.h>

#include <string>

using Tavrin::Utility::HashAlgorithmCrc32;
using Tavrin::Utility::ToHexString;

namespace {

const std::string kCheck = "123456789";

std::string OneShot(const std::string& bytes)
{
    HashAlgorithmCrc32 crc;
    return ToHexString(crc.Compute(bytes.data(), bytes.size()));
}

} // namespace

TEST(HashAlgorithmCrc32, MatchesTheStandardCheckValues)
{
    EXPECT_EQ(OneShot(kCheck), "CBF43926");
    // With no input the start value and the final inversion cancel out, which leaves zero.
    EXPECT_EQ(OneShot(""), "00000000");
    EXPECT_EQ(OneShot("a"), "E8B7BE43");
    EXPECT_EQ(OneShot("The quick brown fox jumps over the lazy dog"), "414FA339");
    EXPECT_EQ(HashAlgorithmCrc32().GetHashLength(), 4u);
}

TEST(HashAlgorithmCrc32, IncrementalEqualsOneShotForEverySplit)
{
    // The bounds include 0 and 9, so the first or the second update is empty at the two ends.
    for (std::size_t split = 0; split <= kCheck.size(); ++split)
    {
        HashAlgorithmCrc32 crc;
        // Ready at once: no Init before the first Update.
        crc.Update(kCheck.data(), split);
        crc.Update(kCheck.data() + split, kCheck.size() - split);
        EXPECT_EQ(ToHexString(crc.Final()), "CBF43926") << "split at " << split;
    }
}

TEST(HashAlgorithmCrc32, FinalReportsTheValueSoFarAndInitStartsOver)
{
    HashAlgorithmCrc32 crc;
    crc.Update(kCheck.data(), 4);
    crc.Update(kCheck.data() + 4, 5);
    EXPECT_EQ(ToHexString(crc.Final()), "CBF43926");
    EXPECT_EQ(ToHexString(crc.Final()), "CBF43926");

    // An empty update (even with no buffer at all) changes nothing.
    crc.Update(nullptr, 0);
    EXPECT_EQ(ToHexString(crc.Final()), "CBF43926");

    // A one-shot value in between leaves the running value alone.
    EXPECT_EQ(OneShot("a"), "E8B7BE43");
    // Unlike the line above, this computes on the very object that holds the running value.
    EXPECT_EQ(ToHexString(crc.Compute("a", 1)), "E8B7BE43");
    EXPECT_EQ(ToHexString(crc.Final()), "CBF43926");

    crc.Init();
    EXPECT_EQ(ToHexString(crc.Final()), "00000000");
}

TEST(HashAlgorithmCrc32, WritesMostSignificantByteFirstIntoTheCallersBuffer)
{
    HashAlgorithmCrc32 crc;
    // The two 0xAA bytes behind the four of the checksum must survive, although the size passed in
    // covers all six.
    unsigned char out[6] = {0, 0, 0, 0, 0xAA, 0xAA};
    EXPECT_EQ(crc.Compute(kCheck.data(), kCheck.size(), out, sizeof out), 4u);
    EXPECT_EQ(ToHexString(out, sizeof out), "CBF43926AAAA");
}
