/*
 * Checks that the single factory instance maps each digest type to a working algorithm, told apart
 * by its digest of "abc", and answers an unknown type with an empty pointer.
 */
#include "Utility/Crypto/HashAlgorithmFactory.h"

#include "Utility/Text/HexEncoding.h"

#include <gtest/gtest.h>

using Tavrin::Utility::HashAlgorithmFactory;
using Tavrin::Utility::HashAlgorithmType;
using Tavrin::Utility::ToHexString;

TEST(HashAlgorithmFactory, CreatesANewDigestOfEachType)
{
    HashAlgorithmFactory* factory = HashAlgorithmFactory::Instance();
    ASSERT_EQ(factory, HashAlgorithmFactory::Instance());
    const struct
    {
        HashAlgorithmType type;
        const char* ofAbc;
    } types[] = {
        {HashAlgorithmType::Sha1, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {HashAlgorithmType::Sha256, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {HashAlgorithmType::Crc32, "352441C2"},
        {HashAlgorithmType::Md5, "900150983CD24FB0D6963F7D28E17F72"},
    };
    for (const auto& t : types)
    {
        auto first = factory->Create(t.type);
        auto second = factory->Create(t.type);
        ASSERT_TRUE(first);
        // Both objects are still alive here, so different addresses prove that the factory does
        // not share one digest between callers.
        EXPECT_NE(first.get(), second.get());
        EXPECT_EQ(ToHexString(first->Compute("abc", 3)), t.ofAbc);
    }
}

TEST(HashAlgorithmFactory, AnUnknownTypeGivesNoDigest)
{
    // The enumerators run from 0 to 3, so 4 and -1 are the nearest values outside on either side.
    EXPECT_FALSE(HashAlgorithmFactory::Instance()->Create(static_cast<HashAlgorithmType>(4)));
    EXPECT_FALSE(HashAlgorithmFactory::Instance()->Create(static_cast<HashAlgorithmType>(-1)));
}
