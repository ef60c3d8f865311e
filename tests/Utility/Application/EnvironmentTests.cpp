/*
 * Checks that Environment writes wide values to the process environment as UTF-8 and refuses names
 * that cannot be used; getenv serves as the independent reader.
 */
#include "Utility/Application/Environment.h"

#include "Support/ScopedEnvironmentVariable.h"
#include "Utility/Exceptions/TracedException.h"

#include <gtest/gtest.h>

#include <cstdlib>

using Tavrin::Testing::ScopedEnvironmentVariable;
using Tavrin::Utility::Environment;
using Tavrin::Utility::RuntimeException;

TEST(Environment, SetVariableReplacesAndWritesUtf8)
{
    ScopedEnvironmentVariable restore("TAVRIN_TEST_VARIABLE", "old");
    Environment::SetVariable("TAVRIN_TEST_VARIABLE", L"gr\u00fc\u00dfe");
    ASSERT_NE(nullptr, std::getenv("TAVRIN_TEST_VARIABLE"));
    // The literal is split after 9f because a following e would be read as another hex digit.
    EXPECT_STREQ("gr\xc3\xbc\xc3\x9f" "e", std::getenv("TAVRIN_TEST_VARIABLE"));
    // An empty value leaves the variable set to an empty string; it does not remove it.
    Environment::SetVariable("TAVRIN_TEST_VARIABLE", L"");
    EXPECT_STREQ("", std::getenv("TAVRIN_TEST_VARIABLE"));
}

TEST(Environment, BadNamesThrowRuntimeException)
{
    EXPECT_THROW(Environment::SetVariable("", L"x"), RuntimeException);
    EXPECT_THROW(Environment::SetVariable("A=B", L"x"), RuntimeException);
}
