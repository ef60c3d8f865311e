/*
 * Checks the Base32 encoder against fixed byte and text pairs, and the function that tells how
 * many bytes a text of a given length can decode to.
 */
#include "Utility/Text/Base32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tavrin::Utility;

TEST(Base32Encode, KnownVectors)
{
    struct Case
    {
        std::string bytes;
        std::string text;
    };
    // RFC 4648 section 10, and every length of the final group.
    const std::vector<Case> cases = {
        {"", ""},
        {"f", "MY======"},
        {"fo", "MZXQ===="},
        {"foo", "MZXW6==="},
        {"foob", "MZXW6YQ="},
        {"fooba", "MZXW6YTB"},
        {"foobar", "MZXW6YTBOI======"},
        {std::string(1, '\0'), "AA======"},
        {std::string(5, '\0'), "AAAAAAAA"},
        {"\xFF\xFF\xFF\xFF\xFF", "77777777"},
        {"\xFF\xFF\xFF\xFF", "777777Y="},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.text, Base32Encode(c.bytes.data(), c.bytes.size())) << c.bytes;
}

TEST(Base32BytesForLength, CountsBytesForWholeGroups)
{
    // A started group of 8 characters counts as a whole one of 5 bytes: 9 characters are 2 groups,
    // so 10 bytes.
    const std::size_t cases[][2] = {{0, 0}, {1, 5}, {8, 5}, {9, 10}, {16, 10}};
    for (const auto& c : cases)
        EXPECT_EQ(c[1], Base32BytesForLength(c[0])) << c[0];
}
