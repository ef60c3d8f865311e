#include "Utility/Text/CaseInsensitiveLess.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using Tavrin::Utility::CaseInsensitiveLess;

TEST(CaseInsensitiveLess, OrdersByUpperCasedBytes)
{
    const CaseInsensitiveLess less;
    EXPECT_TRUE(less("Abc", "abd"));
    EXPECT_FALSE(less("abd", "Abc"));
    EXPECT_FALSE(less("HOST", "host"));
    EXPECT_FALSE(less("host", "HOST"));
    EXPECT_TRUE(less("host", "Host-Name"));  // a prefix comes first
    EXPECT_FALSE(less("Host-Name", "host"));
    EXPECT_TRUE(less("", "a"));
    EXPECT_FALSE(less("", ""));
    // "_" (0x5F) lies between the upper- and lower-case letters: folding to upper
    // case puts it after every letter.
    EXPECT_TRUE(less("z", "_"));
    // Bytes compare unsigned; no folding beyond ASCII.
    EXPECT_TRUE(less("z", "\xC3\xA9"));
    EXPECT_TRUE(less("\xC3\x89", "\xC3\xA9"));
}

TEST(CaseInsensitiveLess, MapHoldsOneEntryForNamesThatDifferInCase)
{
    std::map<std::string, std::string, CaseInsensitiveLess> headers;
    headers["Accept-Ranges"] = "bytes";
    headers["accept-ranges"] = "none";
    headers["Content-Length"] = "5";
    ASSERT_EQ(2u, headers.size());
    EXPECT_EQ("none", headers.at("ACCEPT-RANGES"));
    EXPECT_EQ("Accept-Ranges", headers.begin()->first);
}
