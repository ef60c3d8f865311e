/*
 * Builds an XAssertion with and without a message and checks that the text it carries as error
 * info also stands in what(), between the type name and the stack trace.
 */
#include "Utility/Exceptions/XAssertion.h"

#include <gtest/gtest.h>

#include <string>

using Tavrin::Utility::TagErrorMessage;
using Tavrin::Utility::XAssertion;

TEST(XAssertion, MessageNamesTheExpressionAndTheOptionalText)
{
    struct Case
    {
        const char* message;
        std::string expected;
    };
    // A null message adds nothing, not even a line break; a given one follows the expression on a
    // line of its own.
    const Case cases[] = {{nullptr, "Assertion failed: size > 0"}, {"no data", "Assertion failed: size > 0\nno data"}};
    for (const Case& c : cases)
    {
        const XAssertion assertion(TAVRIN_SOURCE_LOCATION, "size > 0", c.message);
        const std::string* message = boost::get_error_info<TagErrorMessage>(assertion);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(*message, c.expected);
        EXPECT_NE(std::string(assertion.what()).find("Tavrin::Utility::XAssertion\n" + c.expected + "\nStack Trace:\n"),
                  std::string::npos);
    }
}
