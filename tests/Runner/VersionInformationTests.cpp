#include "Runner/VersionInformation.h"

#include <gtest/gtest.h>

using Tavrin::Application::VersionInformation;

TEST(VersionInformation, NumbersAndText)
{
    const VersionInformation& version = *VersionInformation::Instance();
    EXPECT_EQ(version.GetMajor(), 9u);
    EXPECT_EQ(version.GetMinor(), 2u);
    EXPECT_EQ(version.GetBuild(), 5752u);
    EXPECT_EQ(version.GetRevision(), 37344u);
    EXPECT_EQ(version.GetVersionText(), "9.2.5752.37344");
}
