/*
 * Escapes text in two passes: the first computes the exact result length, the second fills a
 * string allocated once at that size.
 */
#include "Utility/Text/PercentEncoding.h"

#include "Utility/Text/HexEncoding.h"

namespace Tavrin {
namespace Utility {

namespace {

// Not isalnum: that would follow the global locale, and the URI syntax is ASCII.
bool IsUnreserved(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
           byte == '-' || byte == '.' || byte == '_' || byte == '~';
}

} // namespace

std::string PercentEncode(const std::string& text)
{
    std::size_t length = 0;
    for (const char character : text)
        length += IsUnreserved(static_cast<unsigned char>(character)) ? 1 : 3;
    // Each escape adds 2 characters, so an unchanged length proves that there is nothing to
    // escape.
    if (length == text.size())
        return text;

    // Prefilled with "%", so the loop writes only the two digits of an escape and steps over its
    // first position.
    std::string result(length, '%');
    std::size_t out = 0;
    for (const char character : text)
    {
        const unsigned char byte = static_cast<unsigned char>(character);
        if (IsUnreserved(byte))
            result[out++] = character;
        else
        {
            result[out + 1] = Detail::UpperHexDigits[byte >> 4];
            result[out + 2] = Detail::UpperHexDigits[byte & 0x0F];
            out += 3;
        }
    }
    return result;
}

} // namespace Utility
} // namespace Tavrin
