/*
 * Runs a table of texts through LogSafeText: control bytes become \x and two hex digits, and a
 * text over the bound is cut and followed by its full length in bytes.
 */
#include "Utility/Text/LogSafeText.h"

#include <gtest/gtest.h>

#include <string>

using Tavrin::Utility::LogSafeText;

namespace {

TEST(LogSafeText, ControlBytesAreEscapedAndLongTextIsCutWithItsLength)
{
    const struct
    {
        const char* name;
        std::string text;
        // Bounds the input, not the result, and a cut steps back to a whole character: in
        // "ab\xC3\xA4cd" 3 bytes would end inside the two-byte character, so 2 are kept.
        std::size_t maxBytes;
        std::string safe;
    } cases[] = {
        {"plain text", "{\"success\":true}", 100, "{\"success\":true}"},
        {"empty", "", 10, ""},
        {"line ends", "a\nb\r\nc", 100, "a\\x0Ab\\x0D\\x0Ac"},
        {"every control byte and DEL", std::string("\x00\x01\x1F\x7F ", 5), 100, "\\x00\\x01\\x1F\\x7F "},
        {"backslashes and high bytes stay", "a\\nb \xC3\xA4", 100, "a\\nb \xC3\xA4"},
        {"exactly the bound", "abcd", 4, "abcd"},
        {"one past the bound", "abcde", 4, "abcd... (5 bytes)"},
        {"the bound counts bytes before escaping", "\n\n\n\n\n", 2, "\\x0A\\x0A... (5 bytes)"},
        {"a cut never splits a UTF-8 sequence", "ab\xC3\xA4" "cd", 3, "ab... (6 bytes)"},
        {"nor a longer one", "a\xF0\x9F\x98\x80z", 4, "a... (6 bytes)"},
        {"a cut after a whole sequence", "ab\xC3\xA4" "cd", 4, "ab\xC3\xA4... (6 bytes)"},
        {"a bound of 0", "abc", 0, "... (3 bytes)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LogSafeText(c.text, c.maxBytes), c.safe) << c.name;
}

} // namespace
