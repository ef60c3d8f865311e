#pragma once

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Utility {

// A 16-byte identifier; default-constructed, it is the nil GUID (all zero).
struct Guid
{
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};
};

bool operator==(const Guid& a, const Guid& b);
bool operator!=(const Guid& a, const Guid& b);

// From the 16 bytes at bytes, in network order: data1, data2 and data3 read
// big-endian, data4 copied in order.
Guid GuidFromBytes(const void* bytes);

// 36 characters, upper-case digits grouped 8-4-4-4-12, no braces; a Guid made by
// GuidFromBytes prints its 16 bytes in order.
std::string GuidToString(const Guid& guid);

} // namespace Utility
} // namespace Tavrin
