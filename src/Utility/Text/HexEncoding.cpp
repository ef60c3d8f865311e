/*
 * Writes bytes as upper-case hexadecimal through one digit table, which is also visible to other
 * code, and works out how many bytes fill a wanted text length.
 */
#include "Utility/Text/HexEncoding.h"

#include <stdexcept>

namespace Tavrin {
namespace Utility {

namespace Detail {

// Sixteen digits and the terminating zero.
const char UpperHexDigits[17] = "0123456789ABCDEF";

} // namespace Detail

std::string ToHexString(const void* data, std::size_t size)
{
    // Halving the limit, rather than doubling size, keeps the test from overflowing.
    if (size >= std::string().max_size() / 2)
        throw std::length_error("ToHexString: input too large");
    const std::uint8_t* in = static_cast<const std::uint8_t*>(data);
    std::string text(2 * size, '0');
    for (std::size_t i = 0; i < size; ++i)
    {
        text[2 * i] = Detail::UpperHexDigits[in[i] >> 4];
        text[2 * i + 1] = Detail::UpperHexDigits[in[i] & 0x0F];
    }
    return text;
}

std::string ToHexString(const SimpleBuffer& buffer)
{
    return ToHexString(buffer.GetData(), buffer.GetSize());
}

std::string FormatHexByte(std::uint8_t byte)
{
    const char digits[2] = {Detail::UpperHexDigits[byte >> 4], Detail::UpperHexDigits[byte & 0x0F]};
    return std::string(digits, 2);
}

std::size_t HexBytesForLength(std::size_t characters)
{
    // Rounds up without characters + 1, which would wrap at the largest size_t: 5 gives 2 + 1 = 3.
    return characters / 2 + characters % 2;
}

} // namespace Utility
} // namespace Tavrin
