/*
 * Checks that the location macro records the function, file and line where it is expanded.
 */
#include "Utility/Exceptions/SourceLocation.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(SourceLocation, NamesTheEnclosingFunctionFileAndLine)
{
    // Plus one because the macro stands on the next line; keep the two together.
    const int line = __LINE__ + 1;
    const Tavrin::Core::SourceLocation location = TAVRIN_SOURCE_LOCATION;
    EXPECT_NE(std::strstr(location.function, "TestBody"), nullptr);
    EXPECT_NE(std::strstr(location.file, "SourceLocationTests.cpp"), nullptr);
    EXPECT_EQ(location.line, line);
}
