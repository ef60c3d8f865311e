/*
 * Draws 1000 GUIDs and checks their fixed version and variant digits and that none repeats.
 */
#include "Utility/Random/NewGuid.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using Tavrin::Utility::GuidToString;
using Tavrin::Utility::NewGuid;

TEST(NewGuid, IsAlwaysVersion4WithVariantBits10)
{
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i)
    {
        const std::string text = GuidToString(NewGuid());
        ASSERT_EQ(text.size(), 36u);
        // xxxxxxxx-xxxx-4xxx-Vxxx-xxxxxxxxxxxx with V one of 8, 9, A, B.
        ASSERT_EQ(text[14], '4') << text;
        // The top bits 10 leave two free bits, 1000 to 1011, hence 8 to B.
        ASSERT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 1000u);
}
