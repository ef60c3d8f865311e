#include "Utility/Text/Base32.h"

#include <cstdint>
#include <stdexcept>

namespace Tavrin {
namespace Utility {

namespace {

const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Writes the 40-bit group as 8 characters, the most significant 5 bits first.
void EncodeGroup(std::uint64_t group, char* out, std::size_t characters)
{
    for (std::size_t i = 0; i < characters; ++i)
        out[i] = Alphabet[(group >> (35 - 5 * i)) & 0x1F];
}

} // namespace

std::string Base32Encode(const void* data, std::size_t size)
{
    if (size / 5 >= std::string().max_size() / 8)
        throw std::length_error("Base32Encode: input too large");
    const std::uint8_t* in = static_cast<const std::uint8_t*>(data);
    std::string text((size + 4) / 5 * 8, '=');
    char* out = &text[0];
    std::size_t i = 0;
    for (; i + 5 <= size; i += 5, out += 8)
    {
        std::uint64_t group = 0;
        for (std::size_t j = 0; j < 5; ++j)
            group = (group << 8) | in[i + j];
        EncodeGroup(group, out, 8);
    }
    const std::size_t left = size - i;
    if (left != 0)
    {
        // The missing bytes count as zero; RFC 4648 keeps the characters that carry
        // input bits (2, 4, 5 or 7 for 1 to 4 bytes) and pads the rest.
        static const std::size_t kept[5] = {0, 2, 4, 5, 7};
        std::uint64_t group = 0;
        for (std::size_t j = 0; j < 5; ++j)
            group = (group << 8) | (j < left ? in[i + j] : 0);
        EncodeGroup(group, out, kept[left]);
    }
    return text;
}

std::size_t Base32BytesForLength(std::size_t characters)
{
    return (characters / 8 + (characters % 8 != 0)) * 5;
}

} // namespace Utility
} // namespace Tavrin
