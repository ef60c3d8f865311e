/*
 * Checks random texts against a fake byte source that hands out 00, 01, 02 and so on and records
 * the size of each request. Both the exact text and the number of bytes drawn can thus be
 * predicted. A table covers the encodings at whole and partial groups, and the fixture tests cover
 * empty texts and successive draws.
 */
#include "Utility/Random/RandomStringGenerator.h"

#include "Support/FakeRandomByteGenerator.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

using Tavrin::Testing::FakeRandomByteGenerator;
using Tavrin::Utility::IRandomStringGenerator;
using Tavrin::Utility::RandomStringGenerator;

namespace {

struct TextCase
{
    const char* operation;
    // Points to a member of the interface, so one loop can run every encoding.
    std::string (IRandomStringGenerator::*generate)(std::size_t);
    std::size_t length;
    // Whole groups are drawn: 5 bytes for 8 Base32 characters, 3 for 4 in Base64, 1 for 2 in hex.
    // Base64 of length 10 needs three groups, so 9 bytes give 12 characters, cut to 10.
    std::size_t bytesDrawn;
    // A std::string, because the raw text starts with a zero byte that would end a C string.
    std::string expected;
};

// Texts of the fake's bytes 00 01 02 ...
const TextCase kCases[] = {
    {"Base32", &IRandomStringGenerator::GenerateBase32, 8, 5, "AAAQEAYE"},
    {"Base32", &IRandomStringGenerator::GenerateBase32, 16, 10, "AAAQEAYEAUDAOCAJ"},
    {"Base32", &IRandomStringGenerator::GenerateBase32, 3, 5, "AAA"},
    {"Hex", &IRandomStringGenerator::GenerateHex, 24, 12, "000102030405060708090A0B"},
    {"Hex", &IRandomStringGenerator::GenerateHex, 5, 3, "00010"},
    {"Base64", &IRandomStringGenerator::GenerateBase64, 10, 9, "AAECAwQFBg"},
    {"Base64", &IRandomStringGenerator::GenerateBase64, 12, 9, "AAECAwQFBgcI"},
    {"Base64", &IRandomStringGenerator::GenerateBase64, 1, 3, "A"},
    {"Raw", &IRandomStringGenerator::GenerateRaw, 4, 4, std::string("\x00\x01\x02\x03", 4)},
};

} // namespace

TEST(RandomStringGenerator, DrawsWholeEncodingGroupsAndCutsToTheLength)
{
    for (const TextCase& c : kCases)
    {
        // A new fake for each case starts again at 00 and has no earlier requests.
        const auto bytes = boost::make_shared<FakeRandomByteGenerator>();
        RandomStringGenerator generator(bytes);
        const std::string text = (generator.*c.generate)(c.length);
        EXPECT_EQ(text, c.expected) << c.operation << "(" << c.length << ")";
        EXPECT_EQ(text.size(), c.length);
        // Comparing with a one-element list also proves that the bytes came in a single request.
        EXPECT_EQ(bytes->requests, std::vector<std::size_t>{c.bytesDrawn}) << c.operation << "(" << c.length << ")";
    }
}

namespace {

class RandomStringGeneratorTest : public testing::Test
{
protected:
    const boost::shared_ptr<FakeRandomByteGenerator> bytes = boost::make_shared<FakeRandomByteGenerator>();
    RandomStringGenerator generator{bytes};
};

} // namespace

TEST_F(RandomStringGeneratorTest, LengthZeroGivesEmptyTextAndDrawsNothing)
{
    EXPECT_EQ(generator.GenerateRaw(0), "");
    EXPECT_EQ(generator.GenerateBase64(0), "");
    EXPECT_EQ(generator.GenerateBase32(0), "");
    EXPECT_EQ(generator.GenerateHex(0), "");
    EXPECT_TRUE(bytes->requests.empty());
}

// The calls use bytes 00 to 03, then 04, then 05 to 07. Leftovers of the longer first draw must
// not show up in the shorter ones.
TEST_F(RandomStringGeneratorTest, ShorterDrawsAfterALongOneUseFreshBytes)
{
    EXPECT_EQ(generator.GenerateHex(8), "00010203");
    EXPECT_EQ(generator.GenerateHex(2), "04");
    EXPECT_EQ(generator.GenerateHex(6), "050607");
    EXPECT_EQ(generator.GenerateBase32(8).find('='), std::string::npos);
}
