/*
 * Swaps the assertion handler for a recording function, trips the assertion macros and compares
 * what was recorded, then puts the default back and checks what it prints. The handler is a plain
 * function pointer, so the recorder keeps its results in a global vector that has to be cleared
 * before use.
 */
#include "Utility/Fatal/AssertionHandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Failure
{
    std::string expression;
    std::string message;
    std::string function;
    long long line;
};

std::vector<Failure> g_failures;

void RecordFailure(const Tavrin::Core::SourceLocation& location, const char* expression, const char* message)
{
    // A std::string cannot be built from a null pointer, so a missing message is stored as
    // "(null)", which also keeps it apart from an empty one.
    g_failures.push_back({expression, message != nullptr ? message : "(null)", location.function,
                          static_cast<long long>(location.line)});
}

class AssertionHandler : public testing::Test
{
protected:
    // Runs even when an ASSERT_ macro leaves a test early, so the recorder does not stay installed
    // for later tests.
    ~AssertionHandler() override { Tavrin::Core::SetAssertionHandler(nullptr); }
};

} // namespace

TEST_F(AssertionHandler, FailedChecksReachTheInstalledHandlerWithTheirText)
{
    g_failures.clear();
    Tavrin::Core::SetAssertionHandler(&RecordFailure);
    const int value = 2;
    TAVRIN_ASSERT(value == 2);
    // Names the line of the next statement, so the two must stay adjacent.
    const long long firstLine = __LINE__ + 1;
    TAVRIN_ASSERT(value == 3);
    TAVRIN_ASSERT_MESSAGE(value > 5, "too small");

    // The check that holds leaves no record, and because the recorder returns, execution goes on
    // from the first failed check to the second.
    ASSERT_EQ(g_failures.size(), 2u);
    EXPECT_EQ(g_failures[0].expression, "value == 3");
    EXPECT_EQ(g_failures[0].message, "(null)");
    EXPECT_EQ(g_failures[0].line, firstLine);
    EXPECT_NE(g_failures[0].function.find("TestBody"), std::string::npos);
    EXPECT_EQ(g_failures[1].expression, "value > 5");
    EXPECT_EQ(g_failures[1].message, "too small");
}

TEST_F(AssertionHandler, NullPutsTheDefaultBackWhichWritesToStandardErrorAndReturns)
{
    Tavrin::Core::SetAssertionHandler(&RecordFailure);
    Tavrin::Core::SetAssertionHandler(nullptr);
    EXPECT_EQ(Tavrin::Core::GetAssertionHandler(), &Tavrin::Core::DefaultAssertionHandler);

    const Tavrin::Core::SourceLocation location("void f()", "dir/file.cpp", 42);
    testing::internal::CaptureStderr();
    Tavrin::Core::ReportAssertionFailure(location, "a < b", "ignored by the default handler");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Assertion failed: a < b location dir/file.cpp:42 (void f())\n");
}
