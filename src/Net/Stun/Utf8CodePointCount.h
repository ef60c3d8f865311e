#pragma once

#include <boost/optional.hpp>

#include <cstddef>

namespace Tavrin {
namespace Net {
namespace Stun {

// The number of Unicode code points in size bytes of UTF-8, or none when the bytes
// are not well-formed UTF-8 by the same rules as the text converter (no overlong
// forms, no encoded surrogates, nothing above U+10FFFF, no stray or missing
// continuation bytes). A NUL byte counts as one character. Never throws.
boost::optional<std::size_t> Utf8CodePointCount(const char* data, std::size_t size) noexcept;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
