/*
 * Converts between UTF-8 and wide text, and checks UTF-8. Both UTF-8 directions work in two
 * passes: the first validates and measures, so that bad input throws before the result is
 * allocated, and the second writes into a string of exactly that size without checking again. The
 * second pass is therefore correct only for input that the first has accepted. The plain ASCII
 * conversion needs one pass, as each byte becomes one wide character.
 */
#include "Utility/Text/StringConversion.h"

#include "Utility/Exceptions/TracedException.h"

#include <boost/system/error_code.hpp>

#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <cstring>
#include <type_traits>

namespace Tavrin {
namespace Utility {

namespace {

// With a 16-bit wchar_t the decoder's cast would cut off values above U+FFFF, so such a build
// stops here.
static_assert(sizeof(wchar_t) == 4, "wide text holds one code point per wchar_t");

// The system category reads the number as an errno value: EILSEQ for ill-formed text, EINVAL for a
// null pointer.
[[noreturn]] void ThrowConversionFailure(const Core::SourceLocation& location, int error = EILSEQ)
{
    throw StringConversionException(location)
        << Core::TagErrorCode(boost::system::error_code(error, boost::system::system_category()));
}

bool IsContinuation(std::uint8_t byte)
{
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed sequence that starts with lead, given the bytes
// that follow (at most 3 are looked at, never past end); 0 for an ill-formed one.
// The ranges of the second byte are those of the Unicode standard's table of
// well-formed UTF-8: they shut out overlong forms (C0, C1, E0 80-9F, F0 80-8F),
// surrogates (ED A0-BF) and values above U+10FFFF (F4 90-BF, F5-FF).
std::size_t SequenceLength(const std::uint8_t* in, const std::uint8_t* end)
{
    const std::uint8_t lead = in[0];
    std::size_t length;
    // The ordinary continuation range; the lead bytes E0, ED, F0 and F4 narrow it at one end
    // below.
    std::uint8_t secondLow = 0x80;
    std::uint8_t secondHigh = 0xBF;
    if (lead < 0x80)
        return 1;
    // 80 to BF are continuation bytes without a lead, and C0 and C1 could only start overlong
    // forms.
    if (lead < 0xC2)
        return 0;
    if (lead < 0xE0)
        length = 2;
    else if (lead < 0xF0)
    {
        length = 3;
        if (lead == 0xE0)
            secondLow = 0xA0;
        else if (lead == 0xED)
            secondHigh = 0x9F;
    }
    else if (lead < 0xF5)
    {
        length = 4;
        if (lead == 0xF0)
            secondLow = 0x90;
        else if (lead == 0xF4)
            secondHigh = 0x8F;
    }
    else
        return 0;
    // Must come before in[1] is read. A sequence cut short by the end is ill-formed: E2 82 alone
    // gives 0.
    if (static_cast<std::size_t>(end - in) < length)
        return 0;
    if (in[1] < secondLow || in[1] > secondHigh)
        return 0;
    // The second byte has already passed its own range test, so this starts with the third.
    for (std::size_t i = 2; i < length; ++i)
        if (!IsContinuation(in[i]))
            return 0;
    return length;
}

// No real count reaches the largest size_t, since each character takes at least one byte of the
// input.
const std::size_t NotUtf8 = static_cast<std::size_t>(-1);

// The number of characters in [begin, end), or NotUtf8 when the bytes are not
// well-formed UTF-8.
std::size_t CountCharacters(const std::uint8_t* begin, const std::uint8_t* end)
{
    std::size_t characters = 0;
    for (const std::uint8_t* in = begin; in != end; ++characters)
    {
        const std::size_t length = SequenceLength(in, end);
        // A length of 0 has to leave the loop, because adding it would never move in forward.
        if (length == 0)
            return NotUtf8;
        in += length;
    }
    return characters;
}

std::wstring DecodeUtf8(const char* text, std::size_t size)
{
    const std::uint8_t* const begin = reinterpret_cast<const std::uint8_t*>(text);
    const std::uint8_t* const end = begin + size;

    // First pass: validate and count, so that the result is allocated once, exactly.
    const std::size_t characters = CountCharacters(begin, end);
    if (characters == NotUtf8)
        ThrowConversionFailure(TAVRIN_SOURCE_LOCATION);

    std::wstring result(characters, L'\0');
    wchar_t* out = &result[0];
    // The lead byte alone decides how many bytes follow, with no test against end, because the
    // first pass has proved the sequences complete. For E2 82 AC the lead gives 2 with two
    // continuations; adding 02 makes 0x82, and adding 2C makes 0x20AC.
    for (const std::uint8_t* in = begin; in != end; ++out)
    {
        const std::uint8_t lead = *in++;
        std::uint32_t value;
        std::size_t continuations;
        if (lead < 0x80)
        {
            value = lead;
            continuations = 0;
        }
        else if (lead < 0xE0)
        {
            value = lead & 0x1F;
            continuations = 1;
        }
        else if (lead < 0xF0)
        {
            value = lead & 0x0F;
            continuations = 2;
        }
        else
        {
            value = lead & 0x07;
            continuations = 3;
        }
        for (; continuations != 0; --continuations)
            value = (value << 6) | (*in++ & 0x3F);
        *out = static_cast<wchar_t>(value);
    }
    return result;
}

// The scalar value of a wide character, or a value above U+10FFFF for one that is
// none (wchar_t is signed here; negative values land above the range too).
std::uint32_t ScalarValue(wchar_t character)
{
    const std::uint32_t value = static_cast<std::uint32_t>(static_cast<std::make_unsigned<wchar_t>::type>(character));
    // Surrogates are halves of UTF-16 pairs and have no UTF-8 form. Mapping them above the range
    // lets the caller refuse them with the same test as values that are too large.
    if (value >= 0xD800 && value <= 0xDFFF)
        return 0xFFFFFFFF;
    return value;
}

std::string EncodeUtf8(const wchar_t* text, std::size_t size)
{
    // The limits in this loop must match those in the writing loop; if they differed, the writes
    // would overrun the result or leave zeros at its end.
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < size; ++i)
    {
        const std::uint32_t value = ScalarValue(text[i]);
        if (value < 0x80)
            bytes += 1;
        else if (value < 0x800)
            bytes += 2;
        else if (value < 0x10000)
            bytes += 3;
        else if (value <= 0x10FFFF)
            bytes += 4;
        else
            ThrowConversionFailure(TAVRIN_SOURCE_LOCATION);
    }

    std::string result(bytes, '\0');
    char* out = &result[0];
    for (std::size_t i = 0; i < size; ++i)
    {
        // Needs no range test here, as the first loop has thrown for bad values. U+00E9 takes the
        // two-byte branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
        const std::uint32_t value = ScalarValue(text[i]);
        if (value < 0x80)
            *out++ = static_cast<char>(value);
        else if (value < 0x800)
        {
            *out++ = static_cast<char>(0xC0 | (value >> 6));
            *out++ = static_cast<char>(0x80 | (value & 0x3F));
        }
        else if (value < 0x10000)
        {
            *out++ = static_cast<char>(0xE0 | (value >> 12));
            *out++ = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (value & 0x3F));
        }
        else
        {
            *out++ = static_cast<char>(0xF0 | (value >> 18));
            *out++ = static_cast<char>(0x80 | ((value >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((value >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (value & 0x3F));
        }
    }
    return result;
}

} // namespace

std::string WideToMultiByte(const std::wstring& text)
{
    // Passing the size converts embedded zeros too, while the pointer overload stops at the first
    // zero.
    return EncodeUtf8(text.data(), text.size());
}

std::string WideToMultiByte(const wchar_t* text)
{
    // Refused before wcslen, which would read through the null pointer.
    if (text == nullptr)
        ThrowConversionFailure(TAVRIN_SOURCE_LOCATION, EINVAL);
    return EncodeUtf8(text, std::wcslen(text));
}

std::wstring MultiByteToWide(const std::string& text)
{
    return DecodeUtf8(text.data(), text.size());
}

std::wstring MultiByteToWide(const char* text)
{
    if (text == nullptr)
        ThrowConversionFailure(TAVRIN_SOURCE_LOCATION, EINVAL);
    return DecodeUtf8(text, std::strlen(text));
}

std::wstring Utf8ToWide(const Utf8String& text)
{
    return MultiByteToWide(text);
}

std::wstring Utf8ToWide(const char* text)
{
    return MultiByteToWide(text);
}

bool IsWellFormedUtf8(const char* text, std::size_t size)
{
    const std::uint8_t* const begin = reinterpret_cast<const std::uint8_t*>(text);
    // For a size of 0 the answer is true without text being read.
    return size == 0 || CountCharacters(begin, begin + size) != NotUtf8;
}

std::wstring AsciiToWide(const std::string& text)
{
    std::wstring result(text.size(), L'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        // Bytes from 0x80 up are refused, not widened, because ASCII gives them no meaning. Unlike
        // the UTF-8 conversions, this exception carries no error code.
        if (byte >= 0x80)
            throw StringConversionException(TAVRIN_SOURCE_LOCATION);
        result[i] = static_cast<wchar_t>(byte);
    }
    return result;
}

} // namespace Utility
} // namespace Tavrin
