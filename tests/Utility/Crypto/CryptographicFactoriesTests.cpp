/*
 * Checks what the shared factories object hands out: an HMAC-SHA256 that is already keyed when it
 * is returned, and two kinds of random byte generator. The HMAC is judged by a published digest,
 * the generators by their dynamic type and by two outputs that must differ.
 */
#include "Utility/Crypto/CryptographicFactories.h"

#include "Utility/Random/CryptographicRandomByteGenerator.h"
#include "Utility/Text/HexEncoding.h"
#include "Utility/Random/RandomByteGeneratorMT19937.h"

#include <gtest/gtest.h>

#include <boost/pointer_cast.hpp>

#include <string>

using Tavrin::Utility::CryptographicFactories;
using Tavrin::Utility::CryptographicRandomByteGenerator;
using Tavrin::Utility::RandomByteGeneratorMT19937;
using Tavrin::Utility::ToHexString;

TEST(CryptographicFactories, CreatesKeyedHmacSha256)
{
    const std::string key = "Jefe";
    const auto hmac = CryptographicFactories::Instance()->CreateHmacSha256(key.data(), key.size());
    ASSERT_TRUE(hmac);
    EXPECT_EQ(ToHexString(hmac->Compute("what do ya want for nothing?", 28)),
              "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843");
}

TEST(CryptographicFactories, CreatesIndependentByteGeneratorsOfEachKind)
{
    auto* factories = CryptographicFactories::Instance();
    const auto first = factories->CreateRandomByteGenerator();
    const auto second = factories->CreateRandomByteGenerator();
    // The factory returns a base pointer, so the cast tells which class was really built; a null
    // result stops the test before the generator is used.
    ASSERT_TRUE(boost::dynamic_pointer_cast<RandomByteGeneratorMT19937>(first));
    unsigned char a[32], b[32];
    // Equal output here would mean that both generators started from the same state.
    first->Generate(a, sizeof a);
    second->Generate(b, sizeof b);
    EXPECT_NE(ToHexString(a, sizeof a), ToHexString(b, sizeof b));

    const auto secure = factories->CreateCryptographicRandomByteGenerator();
    ASSERT_TRUE(boost::dynamic_pointer_cast<CryptographicRandomByteGenerator>(secure));
    secure->Generate(a, sizeof a);
    secure->Generate(b, sizeof b);
    EXPECT_NE(ToHexString(a, sizeof a), ToHexString(b, sizeof b));
}
