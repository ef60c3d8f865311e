#include "Utility/Text/Base64.h"

#include "Utility/Exceptions/TracedException.h"
#include "Support/BufferBytes.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace Tavrin::Utility;

namespace {

const std::string Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Encode(const std::string& bytes)
{
    return Base64Encode(bytes.data(), bytes.size());
}

std::string Decode(const std::string& text)
{
    return Tavrin::Testing::BufferBytes(Base64Decode(text));
}

} // namespace

TEST(Base64Encode, KnownVectors)
{
    struct Case
    {
        std::string bytes;
        std::string text;
    };
    // RFC 4648 section 10, and the edges of the final group.
    const std::vector<Case> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"abc", "YWJj"},
        {std::string(1, '\0'), "AA=="},
        {std::string(2, '\0'), "AAA="},
        {"\xFB\xFF", "+/8="},
        {"\xFF\xFF\xFF", "////"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.text, Encode(c.bytes));
        EXPECT_EQ(c.bytes, Decode(c.text)) << c.text;
    }
    EXPECT_EQ("YWJj", Base64Encode(SimpleBuffer(std::string("abc"))));
    EXPECT_EQ("", Base64Encode(SimpleBuffer()));
}

TEST(Base64UrlEncode, UsesDashAndUnderscoreAndPads)
{
    EXPECT_EQ("-_8=", Base64UrlEncode("\xFB\xFF", 2));
    EXPECT_EQ("____", Base64UrlEncode("\xFF\xFF\xFF", 3));
    EXPECT_EQ("Zg==", Base64UrlEncode("f", 1));
    EXPECT_EQ("", Base64UrlEncode("", 0));
}

TEST(Base64Decode, RefusesMalformedText)
{
    const std::vector<std::string> cases = {
        "A", "AA", "AAA", "AAAAA",        // length not a multiple of 4
        "AA=A", "A=AA", "=AAA", "A=A=",   // data after padding
        "A===", "====",                   // 3 or 4 padding marks
        "AA==AAAA", "AAA=AAAA", "AA==AA==", // padded group not last
        "AA\nA", "AAAA\nAAAA", "AAA ", "AA\r\n", // white space and line breaks
        "AA-_", "AAA*", std::string("AA\0A", 4), "\xC3\xA9==", // outside the alphabet
    };
    for (const std::string& text : cases)
        EXPECT_THROW(Base64Decode(text), FormatException) << text;
}

TEST(Base64Decode, EmptyTextGivesEmptyBuffer)
{
    const SimpleBuffer buffer = Base64Decode("");
    EXPECT_EQ(0u, buffer.GetSize());
    EXPECT_NE(nullptr, buffer.GetData());
}

TEST(Base64Decode, RoundTripsEveryLengthUpTo100)
{
    std::mt19937 random(4648);
    std::string bytes;
    for (std::size_t length = 0; length <= 100; ++length)
    {
        const std::string text = Encode(bytes);
        EXPECT_EQ((length + 2) / 3 * 4, text.size());
        EXPECT_EQ(bytes, Decode(text)) << length;
        bytes.push_back(static_cast<char>(random()));
    }
}

// The decoder used to refuse these, which texts of peers that leave the unused bits
// set rely on.
TEST(Base64Decode, RegressionFinalGroupWithNonZeroUnusedBitsDecodesToItsKeptBytes)
{
    const struct
    {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"AB==", std::string(1, '\0')}, {"AAB=", std::string(2, '\0')}, {"Zh==", "f"}, {"Zm9=", "fo"},
        {"Zm9vYr==", "foob"}, {"Zm9vYmF=", "fooba"}, {"//==", "\xFF"}, {"///=", "\xFF\xFF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.bytes, Decode(c.text)) << c.text;
}

// A text the decoder takes is the one the encoder writes for its bytes, but for the
// unused low bits of the character before the padding, which the decoder drops.
TEST(Base64Decode, AcceptedTextsDifferFromTheEncodersOnlyInDroppedBits)
{
    const auto value = [](char c) { return static_cast<int>(Alphabet.find(c)); };
    const std::string alphabet = Alphabet + "=";
    std::mt19937 random(1);
    int accepted = 0;
    for (int i = 0; i < 16000; ++i)
    {
        std::string text(i % 2 == 0 ? 4 : 8, 'A');
        for (char& c : text)
            c = alphabet[random() % alphabet.size()];
        // Padding is rare at random; put it where it is allowed half the time.
        if (i % 4 < 2)
            text[text.size() - 1] = '=';
        if (i % 4 == 0)
            text[text.size() - 2] = '=';
        try
        {
            const std::string bytes = Decode(text);
            const std::string canonical = Encode(bytes);
            ASSERT_EQ(text.size(), canonical.size());
            const std::size_t padding = text.size() - 1 - text.find_last_not_of('=');
            const std::size_t last = text.size() - 1 - padding;
            EXPECT_EQ(text.substr(0, last), canonical.substr(0, last)) << text;
            EXPECT_EQ(text.substr(last + 1), canonical.substr(last + 1)) << text;
            const int dropped = padding == 0 ? 0 : padding == 1 ? 0x3 : 0xF;
            EXPECT_EQ(value(text[last]) & ~dropped, value(canonical[last])) << text;
            ++accepted;
        }
        catch (const FormatException&)
        {
        }
    }
    EXPECT_GT(accepted, 400);
}

TEST(Base64BytesForLength, CountsBytesForWholeGroups)
{
    const std::size_t cases[][2] = {{0, 0}, {1, 3}, {4, 3}, {5, 6}, {8, 6}, {22, 18}, {24, 18}};
    for (const auto& c : cases)
        EXPECT_EQ(c[1], Base64BytesForLength(c[0])) << c[0];
}
