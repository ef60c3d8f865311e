/*
 * Checks that the shared version object hands out the same four numbers and text as the build's
 * version macros, so a swapped or stale field would show.
 */
#include "Runner/VersionInformation.h"
#include "Runner/VersionNumbers.h"

#include <gtest/gtest.h>

using Tavrin::Application::VersionInformation;

TEST(VersionInformation, NumbersAndText)
{
    const VersionInformation& version = *VersionInformation::Instance();
    EXPECT_EQ(version.GetMajor(), std::uint32_t{TAVRIN_VERSION_MAJOR});
    EXPECT_EQ(version.GetMinor(), std::uint32_t{TAVRIN_VERSION_MINOR});
    EXPECT_EQ(version.GetBuild(), std::uint32_t{TAVRIN_VERSION_BUILD});
    EXPECT_EQ(version.GetRevision(), std::uint32_t{TAVRIN_VERSION_REVISION});
    EXPECT_EQ(version.GetVersionText(), TAVRIN_VERSION_TEXT);
}
