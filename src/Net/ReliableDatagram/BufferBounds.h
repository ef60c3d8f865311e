#pragma once

#include <cstddef>
#include <cstdint>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// Whether length bytes from offset lie within a buffer of size bytes, without the sum
// overflowing.
inline bool IsWithinBuffer(std::uint64_t offset, std::uint64_t length, std::size_t size)
{
    return offset <= size && length <= size - offset;
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
