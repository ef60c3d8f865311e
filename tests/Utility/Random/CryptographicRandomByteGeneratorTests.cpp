#include "Utility/Random/CryptographicRandomByteGenerator.h"

#include <gtest/gtest.h>

#include <string>

using Tavrin::Utility::CryptographicRandomByteGenerator;

TEST(CryptographicRandomByteGenerator, FillsExactlyTheBytesAsked)
{
    CryptographicRandomByteGenerator generator;
    std::string buffer(66, '\0');
    generator.Generate(&buffer[1], 64);
    EXPECT_EQ(buffer.front(), '\0');
    EXPECT_EQ(buffer.back(), '\0');
    // 64 zero bytes from a working source are beyond belief.
    EXPECT_NE(buffer.substr(1, 64), std::string(64, '\0'));
    generator.Generate(nullptr, 0);

    std::string again(64, '\0');
    generator.Generate(&again[0], again.size());
    EXPECT_NE(again, buffer.substr(1, 64));
}
