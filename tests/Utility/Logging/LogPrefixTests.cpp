/*
 * Checks two kinds of bracketed log prefix, both ending in a space: one holds a name and a random
 * part, the other just the name.
 */
#include "Utility/Logging/LogPrefix.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

using Tavrin::Utility::MakeObjectLogPrefix;
using Tavrin::Utility::MakeSingleLogPrefix;

TEST(LogPrefix, ObjectPrefixCarriesTheClassAndEightBase32Characters)
{
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i)
    {
        const std::string prefix = MakeObjectLogPrefix("IceAgent");
        // Each of the eight characters carries 5 bits, 40 in all.
        EXPECT_TRUE(std::regex_match(prefix, std::regex(R"(\[IceAgent [A-Z2-7]{8}\] )"))) << prefix;
        seen.insert(prefix);
    }
    // 40 random bits each: a repeat among 100 would be a broken generator.
    EXPECT_EQ(100u, seen.size());
    EXPECT_EQ("[IOThread] ", MakeSingleLogPrefix("IOThread"));
}
