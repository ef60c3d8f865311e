#pragma once

// Upper-case hexadecimal text of bytes, for digests, random tokens and escapes.

#include "Utility/Buffers/SimpleBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tavrin {
namespace Utility {

// Two upper-case digits per byte, high nibble first, no separators.
std::string ToHexString(const void* data, std::size_t size);
std::string ToHexString(const SimpleBuffer& buffer);

// Exactly two upper-case digits, "0" first for values below 0x10 (0x05 gives "05").
std::string FormatHexByte(std::uint8_t byte);

// How many bytes encode to at least characters characters: (n + 1) / 2.
std::size_t HexBytesForLength(std::size_t characters);

namespace Detail {

extern const char UpperHexDigits[17];

} // namespace Detail

} // namespace Utility
} // namespace Tavrin
