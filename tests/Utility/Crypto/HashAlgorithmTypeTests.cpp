/*
 * Checks the mapping between digest types and their names in both directions. Names are written in
 * one fixed spelling and read without regard to case, and whatever has no mapping yields an empty
 * result.
 */
#include "Utility/Crypto/HashAlgorithmType.h"

#include <gtest/gtest.h>

using Tavrin::Utility::HashAlgorithmType;
using Tavrin::Utility::HashAlgorithmTypeToString;
using Tavrin::Utility::ParseHashAlgorithmType;

TEST(HashAlgorithmType, NamesRoundTripWithoutRegardToCase)
{
    const struct
    {
        HashAlgorithmType type;
        const char* name;
        const char* otherCase;
    } named[] = {
        {HashAlgorithmType::Sha1, "SHA-1", "sha-1"},
        {HashAlgorithmType::Sha256, "SHA-256", "sha-256"},
        {HashAlgorithmType::Md5, "MD5", "Md5"},
    };
    for (const auto& n : named)
    {
        EXPECT_EQ(HashAlgorithmTypeToString(n.type).value_or(""), n.name);
        // The parser's result compares equal only if it holds a value and that value is the type.
        EXPECT_TRUE(ParseHashAlgorithmType(n.name) == n.type) << n.name;
        EXPECT_TRUE(ParseHashAlgorithmType(n.otherCase) == n.type) << n.otherCase;
    }
    // Pins the numbers, so that inserting or reordering an enumerator fails here.
    EXPECT_EQ(static_cast<int>(HashAlgorithmType::Sha1), 0);
    EXPECT_EQ(static_cast<int>(HashAlgorithmType::Sha256), 1);
    EXPECT_EQ(static_cast<int>(HashAlgorithmType::Crc32), 2);
    EXPECT_EQ(static_cast<int>(HashAlgorithmType::Md5), 3);
}

TEST(HashAlgorithmType, Crc32AndUnknownNamesHaveNoMapping)
{
    EXPECT_FALSE(HashAlgorithmTypeToString(HashAlgorithmType::Crc32));
    EXPECT_FALSE(HashAlgorithmTypeToString(static_cast<HashAlgorithmType>(4)));
    // Near misses: a missing or extra hyphen, a cut or lengthened name and stray spaces. The whole
    // string has to match, not just a part.
    for (const char* name : {"SHA256", "SHA-2", "CRC32", "CRC-32", "", "SHA-1 ", " MD5", "SHA-2566", "MD"})
        EXPECT_FALSE(ParseHashAlgorithmType(name)) << '"' << name << '"';
}
