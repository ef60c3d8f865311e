/*
 * Checks the conversions between UTF-8 and wide strings and the separate test for well-formed
 * UTF-8. Valid text must come back unchanged after a trip through both directions, and malformed
 * text must raise StringConversionException. ConversionErrno turns that exception into a number,
 * so the tests can tell EILSEQ for bad text from EINVAL for a null pointer. IsWellFormedUtf8 has
 * to give the same verdict as the converters, which fixed cases and random bytes both test. The
 * wide literals count on a wchar_t that holds any code point in one element.
 */
#include "Utility/Text/StringConversion.h"

#include "Utility/Text/HexEncoding.h"
#include "Utility/Exceptions/TracedException.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <random>
#include <string>
#include <vector>

using namespace Tavrin;
using Tavrin::Utility::StringConversionException;

namespace {

// Text of exactly the given number of UTF-8 bytes, mixing sequence lengths 1 to 4
// (U+0041, U+00E9, U+20AC, U+1F600), so that every lead byte form is exercised.
std::string MixedUtf8(std::size_t bytes)
{
    static const char* const pieces[] = {"A", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    std::string text;
    for (std::size_t i = 0; text.size() < bytes; ++i)
    {
        const std::string piece = pieces[i % 4];
        // A piece that would overshoot gives way to a one-byte A. For 255 bytes, 25 rounds of 10
        // bytes make 250, A and the 2-byte piece bring 253, and two As replace the 3- and 4-byte
        // pieces to end at 255.
        text += text.size() + piece.size() <= bytes ? piece : std::string("A");
    }
    return text;
}

// Gives the error value carried by the exception, 0 if the exception carries no error code, or -1
// with a test failure if nothing is thrown.
int ConversionErrno(const std::function<void()>& convert)
{
    try
    {
        convert();
    }
    catch (const StringConversionException& e)
    {
        const boost::system::error_code* code = Core::GetErrorCodeInfo(e);
        return code == nullptr ? 0 : code->value();
    }
    // ASSERT and FAIL return void, so a function with a result has to record the failure and go on
    // to its return.
    ADD_FAILURE() << "no StringConversionException";
    return -1;
}

} // namespace

TEST(StringConversion, KnownTextsConvertBothWays)
{
    struct Case
    {
        std::string utf8;
        std::wstring wide;
    };
    const std::vector<Case> cases = {
        {"", L""},
        {"plain ASCII", L"plain ASCII"},
        {"\xC3\xA9t\xC3\xA9", L"\u00E9t\u00E9"},
        {"\xE2\x82\xAC 5", L"\u20AC 5"},
        {"\xF0\x9F\x98\x80", L"\U0001F600"},
        {"\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
         L"\u007F\u0080\u07FF\u0800\uFFFF\U00010000\U0010FFFF"},
        {"\xED\x9F\xBF\xEE\x80\x80", L"\uD7FF\uE000"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.wide, Utility::MultiByteToWide(c.utf8)) << c.utf8;
        EXPECT_EQ(c.wide, Utility::Utf8ToWide(c.utf8.c_str())) << c.utf8;
        EXPECT_EQ(c.utf8, Utility::WideToMultiByte(c.wide)) << c.utf8;
        EXPECT_EQ(c.utf8, Utility::WideToMultiByte(c.wide.c_str())) << c.utf8;
        EXPECT_TRUE(Utility::IsWellFormedUtf8(c.utf8.data(), c.utf8.size())) << c.utf8;
    }
}

// The converter once worked in a fixed-size buffer that was regrown when a result
// filled it exactly; the sizes around that edge, and far past it, must round-trip.
TEST(StringConversion, TextsAroundAndBeyond256BytesRoundTrip)
{
    for (std::size_t bytes : {255u, 256u, 257u, 1023u, 1024u, 1025u, 70000u, 1u << 20})
    {
        const std::string utf8 = MixedUtf8(bytes);
        ASSERT_EQ(bytes, utf8.size());
        const std::wstring wide = Utility::MultiByteToWide(utf8);
        EXPECT_EQ(utf8, Utility::WideToMultiByte(wide)) << bytes;
    }
    for (std::size_t characters : {255u, 256u, 257u, 5000u})
    {
        const std::wstring wide(characters, L'\u00E9');
        EXPECT_EQ(wide, Utility::Utf8ToWide(Utility::WideToMultiByte(wide))) << characters;
        // U+00E9 takes 2 bytes, so 256 characters give 512 bytes and the two sides have different
        // lengths.
        EXPECT_EQ(2 * characters, Utility::WideToMultiByte(wide).size());
    }
}

TEST(StringConversion, EveryScalarValueRoundTrips)
{
    std::wstring all;
    // Surrogates are left out, as UTF-8 cannot carry them; NUL has its own test below. A 16-bit
    // wchar_t would wrap before 0x10FFFF and the loop would not end.
    for (wchar_t c = 1; c <= 0x10FFFF; ++c)
        if (c < 0xD800 || c > 0xDFFF)
            all.push_back(c);
    EXPECT_EQ(all, Utility::MultiByteToWide(Utility::WideToMultiByte(all)));
}

// Conversions through NUL-terminated buffers cut a string at its first NUL and
// reported success; the string forms carry the NUL and what follows.
TEST(StringConversion, EmbeddedNulIsNotTruncation)
{
    // The explicit lengths matter: built from the bare literal, both strings would stop at the
    // NUL.
    const std::string utf8("a\0\xC3\xA9", 4);
    const std::wstring wide(L"a\0\u00E9", 3);
    EXPECT_EQ(wide, Utility::MultiByteToWide(utf8));
    EXPECT_EQ(utf8, Utility::WideToMultiByte(wide));
    EXPECT_EQ(L"a", Utility::MultiByteToWide(utf8.c_str()));
}

TEST(StringConversion, IllFormedUtf8IsRefusedWithEilseq)
{
    // Some literals are split because a hex escape takes in every hex digit after it: "\xC3A"
    // would be one escape, not a byte and a letter.
    const std::vector<std::string> cases = {
        "\x80",                     // lone continuation byte
        "a\xBF" "b",                // continuation byte between characters
        "\xC0\x80",                 // overlong NUL
        "\xC1\xBF",                 // overlong U+007F
        "\xE0\x80\x80",             // overlong 3-byte form
        "\xE0\x9F\xBF",             // overlong U+07FF
        "\xF0\x80\x80\x80",         // overlong 4-byte form
        "\xF0\x8F\xBF\xBF",         // overlong U+FFFF
        "\xED\xA0\x80",             // high surrogate U+D800
        "\xED\xBF\xBF",             // low surrogate U+DFFF
        "\xED\xA0\xBD\xED\xB8\x80", // a surrogate pair spelled as two sequences
        "\xF4\x90\x80\x80",         // U+110000
        "\xF5\x80\x80\x80",         // lead byte beyond the range
        "\xF8\x88\x80\x80\x80",     // 5-byte form
        "\xFE",
        "\xFF",
        "\xC3",                     // truncated at the end
        "\xE2\x82",
        "\xF0\x9F\x98",
        "\xC3" "A",                 // continuation missing before the next character
        "\xE2\x82" "A",
        "\xF0\x9F\x98" "A",
        std::string(300, 'a') + "\xC3", // fault at the end of a long text
    };
    for (const std::string& text : cases)
    {
        EXPECT_EQ(EILSEQ, ConversionErrno([&] { Utility::MultiByteToWide(text); }))
            << Utility::ToHexString(text.data(), text.size());
        // No case holds a NUL, so the pointer form sees the same bytes.
        EXPECT_EQ(EILSEQ, ConversionErrno([&] { Utility::Utf8ToWide(text.c_str()); }));
        EXPECT_FALSE(Utility::IsWellFormedUtf8(text.data(), text.size()))
            << Utility::ToHexString(text.data(), text.size());
    }
}

TEST(StringConversion, WideCharactersThatAreNoScalarValueAreRefused)
{
    const std::vector<wchar_t> cases = {static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0xDBFF),
                                        static_cast<wchar_t>(0xDC00), static_cast<wchar_t>(0xDFFF),
                                        static_cast<wchar_t>(0x110000), static_cast<wchar_t>(0x7FFFFFFF),
                                        static_cast<wchar_t>(-1)};
    for (wchar_t c : cases)
    {
        // Good characters come first, so the fault must be found past the start of the text.
        const std::wstring text = std::wstring(L"ok") + c;
        EXPECT_EQ(EILSEQ, ConversionErrno([&] { Utility::WideToMultiByte(text); })) << static_cast<long>(c);
    }
}

TEST(StringConversion, NullPointersAreRefusedNotDereferenced)
{
    EXPECT_EQ(EINVAL, ConversionErrno([] { Utility::MultiByteToWide(static_cast<const char*>(nullptr)); }));
    EXPECT_EQ(EINVAL, ConversionErrno([] { Utility::WideToMultiByte(static_cast<const wchar_t*>(nullptr)); }));
}

TEST(StringConversion, ConversionWorksAgainAfterAFailure)
{
    // The first call ends in the middle of a sequence. Any state kept from it would spoil the next
    // one.
    EXPECT_THROW(Utility::MultiByteToWide("\xC3"), StringConversionException);
    EXPECT_EQ(L"\u00E9", Utility::MultiByteToWide("\xC3\xA9"));
}

TEST(StringConversion, SeededRandomBytesEitherRoundTripOrAreRefused)
{
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 12);
    int accepted = 0;
    for (int i = 0; i < 5000; ++i)
    {
        std::string text;
        for (int n = length(random); n > 0; --n)
            text.push_back(static_cast<char>(byte(random)));
        // Judged apart from the conversion, so the two verdicts can be compared in both branches:
        // text that converts must be well-formed, and text that is refused must not be.
        const bool wellFormed = Utility::IsWellFormedUtf8(text.data(), text.size());
        try
        {
            EXPECT_EQ(text, Utility::WideToMultiByte(Utility::MultiByteToWide(text)));
            EXPECT_TRUE(wellFormed) << Utility::ToHexString(text.data(), text.size());
            ++accepted;
        }
        catch (const StringConversionException&)
        {
            EXPECT_FALSE(wellFormed) << Utility::ToHexString(text.data(), text.size());
        }
    }
    // Fails if every text was refused, in which case the round trip was never tested.
    EXPECT_GT(accepted, 0);
}

TEST(AsciiToWide, WidensSevenBitTextAndRefusesHighBytes)
{
    EXPECT_EQ(L"", Utility::AsciiToWide(""));
    EXPECT_EQ(L"Host: a\x7F", Utility::AsciiToWide("Host: a\x7F"));
    EXPECT_EQ(std::wstring(L"a\0b", 3), Utility::AsciiToWide(std::string("a\0b", 3)));
    // 0 means that the exception carries no error code, unlike the EILSEQ of the UTF-8
    // conversions.
    EXPECT_EQ(0, ConversionErrno([] { Utility::AsciiToWide("abc\x80"); }));
    EXPECT_EQ(0, ConversionErrno([] { Utility::AsciiToWide("\xC3\xA9"); }));
}
