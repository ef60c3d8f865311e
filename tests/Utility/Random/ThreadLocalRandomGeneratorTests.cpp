/*
 * Runs one set of tests on two generator types, each reached through its own Instance(), which
 * gives every thread its own object. The outputs are random, so the tests look at object identity,
 * length, alphabet and change between calls. Both types are also used through the byte and string
 * interfaces.
 */
#include "Utility/Random/ThreadLocalRandomGenerator.h"

#include "Utility/Random/CryptographicRandomGenerator.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using Tavrin::Utility::CryptographicRandomGenerator;
using Tavrin::Utility::IRandomByteGenerator;
using Tavrin::Utility::IRandomStringGenerator;
using Tavrin::Utility::ThreadLocalRandomGenerator;

namespace {

// Base32 has no 0, 1, 8 or 9. None of these alphabets contains '=', so padding left in a text
// fails the search below.
const char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kHex[] = "0123456789ABCDEF";

// Both per-thread generators behave alike; they differ only in their source.
template <typename Generator>
class PerThreadGeneratorTest : public testing::Test
{
};

typedef testing::Types<ThreadLocalRandomGenerator, CryptographicRandomGenerator> Generators;
TYPED_TEST_SUITE(PerThreadGeneratorTest, Generators);

} // namespace

TYPED_TEST(PerThreadGeneratorTest, OneObjectPerThread)
{
    TypeParam* mine = TypeParam::Instance();
    EXPECT_EQ(TypeParam::Instance(), mine);

    TypeParam* other = nullptr;
    std::string otherId;
    // The join ends this statement, so both results are complete before they are read. This
    // thread's object lives throughout, so the two addresses can't coincide by reuse. Afterwards
    // the other pointer is only compared, never followed, as its thread has ended.
    std::thread([&other, &otherId] {
        other = TypeParam::Instance();
        otherId = other->GenerateBase32(16);
    }).join();
    EXPECT_NE(other, mine);
    EXPECT_NE(otherId, mine->GenerateBase32(16));
}

TYPED_TEST(PerThreadGeneratorTest, TextsHaveTheLengthAndAlphabetAsked)
{
    IRandomStringGenerator& strings = *TypeParam::Instance();
    // Includes zero and lengths such as 1 and 5 that end inside an encoding group and need a cut.
    for (std::size_t length : {0u, 1u, 5u, 8u, 16u, 24u, 100u})
    {
        const std::string base32 = strings.GenerateBase32(length);
        const std::string base64 = strings.GenerateBase64(length);
        const std::string hex = strings.GenerateHex(length);
        EXPECT_EQ(base32.size(), length);
        EXPECT_EQ(base64.size(), length);
        EXPECT_EQ(hex.size(), length);
        EXPECT_EQ(strings.GenerateRaw(length).size(), length);
        EXPECT_EQ(base32.find_first_not_of(kBase32), std::string::npos) << base32;
        EXPECT_EQ(base64.find_first_not_of(kBase64), std::string::npos) << base64;
        EXPECT_EQ(hex.find_first_not_of(kHex), std::string::npos) << hex;
    }
}

TYPED_TEST(PerThreadGeneratorTest, BytesChangeFromCallToCall)
{
    // Two 16-byte draws in a row on one thread must differ, so bytes already handed out aren't
    // served again.
    IRandomByteGenerator& bytes = *TypeParam::Instance();
    std::uint8_t a[16] = {}, b[16] = {};
    bytes.Generate(a, sizeof a);
    bytes.Generate(b, sizeof b);
    EXPECT_NE(std::string(a, a + 16), std::string(b, b + 16));
}
