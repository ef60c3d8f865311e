#pragma once

// Base64 of RFC 4648: the standard alphabet (message ids in logs, byte values in
// JSON) and the URL-safe one (identifiers in URL paths). Both encoders pad with "=".

#include "Utility/Buffers/SimpleBuffer.h"

#include <cstddef>
#include <string>

namespace Tavrin {
namespace Utility {

// Standard alphabet, padded; the empty input gives the empty text.
std::string Base64Encode(const void* data, std::size_t size);
std::string Base64Encode(const SimpleBuffer& buffer);

// URL-safe alphabet ("-" and "_" for "+" and "/"), padded with "=" as well.
std::string Base64UrlEncode(const void* data, std::size_t size);

// Decodes standard padded Base64 in canonical form. Anything else throws
// FormatException: a length that is not a multiple of 4, a character outside the
// alphabet (white space and line breaks included), misplaced or excess padding,
// text after a padded group, and a final group whose unused low bits are not zero
// (so that every byte sequence has exactly one accepted text).
SimpleBuffer Base64Decode(const std::string& text);

// How many bytes encode to at least characters characters: ((n + 3) / 4) * 3. Also
// the most bytes a text of that many characters decodes to.
std::size_t Base64BytesForLength(std::size_t characters);

} // namespace Utility
} // namespace Tavrin
