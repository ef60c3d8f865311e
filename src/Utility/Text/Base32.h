#pragma once

// Base32 of RFC 4648 (alphabet A-Z, 2-7), used for the 8-character object ids of log
// prefixes. There is no decoder: nothing reads Base32 back.

#include <cstddef>
#include <string>

namespace Tavrin {
namespace Utility {

// Padded with "=" to a multiple of 8 characters; the empty input gives the empty text.
std::string Base32Encode(const void* data, std::size_t size);

// How many bytes encode to at least characters characters: ((n + 7) / 8) * 5.
std::size_t Base32BytesForLength(std::size_t characters);

} // namespace Utility
} // namespace Tavrin
