/*
 * Checks PercentEncode on chosen texts and then on each single byte, where the test works out the
 * expected result by its own rule.
 */
#include "Utility/Text/PercentEncoding.h"

#include <gtest/gtest.h>

#include <string>

using Tavrin::Utility::PercentEncode;

TEST(PercentEncode, EncodesEverythingOutsideTheUnreservedSet)
{
    EXPECT_EQ("a%20b%2Fc", PercentEncode("a b/c"));
    EXPECT_EQ("%C3%A9", PercentEncode("\xC3\xA9"));
    EXPECT_EQ("%00%1F%7F%80%FF", PercentEncode(std::string("\x00\x1F\x7F\x80\xFF", 5)));
    EXPECT_EQ("%25%3F%23%2B%3D%26%3A%40", PercentEncode("%?#+=&:@"));
    EXPECT_EQ("", PercentEncode(""));
}

TEST(PercentEncode, UnreservedTextComesBackUnchanged)
{
    const std::string unreserved = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    EXPECT_EQ(unreserved, PercentEncode(unreserved));
}

TEST(PercentEncode, EveryByteKeepsOrEncodesByTheRule)
{
    for (int byte = 0; byte < 256; ++byte)
    {
        // Where char is signed, bytes from 0x80 turn negative and so fall outside the ranges
        // below, as they must.
        const char c = static_cast<char>(byte);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        const std::string encoded = PercentEncode(std::string(1, c));
        if (unreserved)
            EXPECT_EQ(std::string(1, c), encoded);
        else
        {
            static const char digits[] = "0123456789ABCDEF";
            // Indexes with byte, as c may be negative: 0x2F gives digits 2 and F, so %2F. The
            // outer parentheses keep the macro from splitting at the commas.
            EXPECT_EQ((std::string{'%', digits[byte >> 4], digits[byte & 15]}), encoded) << byte;
        }
    }
}
