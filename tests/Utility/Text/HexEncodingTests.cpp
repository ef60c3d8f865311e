/*
 * Checks that bytes become two upper-case hex digits each, that the one-byte form agrees with the
 * buffer form for all 256 values, and that digit counts round up to bytes.
 */
#include "Utility/Text/HexEncoding.h"

#include <gtest/gtest.h>

#include <string>

using namespace Tavrin::Utility;

TEST(ToHexString, TwoUpperCaseDigitsPerByte)
{
    EXPECT_EQ("0AFF", ToHexString("\x0A\xFF", 2));
    EXPECT_EQ("", ToHexString("", 0));
    EXPECT_EQ("00017F80", ToHexString(SimpleBuffer("\x00\x01\x7F\x80", 4)));
}

TEST(FormatHexByte, AlwaysTwoDigits)
{
    EXPECT_EQ("05", FormatHexByte(0x05));
    EXPECT_EQ("AB", FormatHexByte(0xAB));
    EXPECT_EQ("00", FormatHexByte(0x00));
    for (int byte = 0; byte < 256; ++byte)
    {
        const unsigned char value = static_cast<unsigned char>(byte);
        EXPECT_EQ(ToHexString(&value, 1), FormatHexByte(value));
    }
}

TEST(HexBytesForLength, RoundsUp)
{
    EXPECT_EQ(0u, HexBytesForLength(0));
    EXPECT_EQ(1u, HexBytesForLength(1));
    EXPECT_EQ(1u, HexBytesForLength(2));
    // 7 digits are 3 pairs and a lone digit, so 4 bytes.
    EXPECT_EQ(4u, HexBytesForLength(7));
}
