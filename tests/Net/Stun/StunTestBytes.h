/*
 * Converts between raw bytes and hexadecimal text, for packets written as strings and results
 * compared as strings. HexBytes reads digits of either letter case, while both ToHex forms write
 * two lower-case digits for each byte, with no blanks.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

// Bytes written as hexadecimal pairs, blanks and new lines ignored: "00 01 a1 47".
inline std::vector<std::uint8_t> HexBytes(const std::string& text)
{
    std::vector<std::uint8_t> bytes;
    // The first digit of a pair waits here, and -1 means that none waits: "a1" stores 10, then
    // pushes 10 << 4 | 1 = 161. A last digit without a partner adds no byte.
    int high = -1;
    for (char c : text)
    {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            continue;
        if (high < 0)
        {
            high = digit;
        }
        else
        {
            bytes.push_back(static_cast<std::uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    return bytes;
}

inline std::string ToHex(const std::uint8_t* data, std::size_t size)
{
    static const char Digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i)
    {
        text.push_back(Digits[data[i] >> 4]);
        text.push_back(Digits[data[i] & 0xF]);
    }
    return text;
}

inline std::string ToHex(const std::vector<std::uint8_t>& bytes)
{
    return ToHex(bytes.data(), bytes.size());
}

} // namespace Testing
} // namespace Tavrin
