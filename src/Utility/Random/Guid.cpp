/*
 * Compares GUIDs and converts them from 16 raw bytes and to text, using shifts rather than memory
 * layout for the integer fields, so the result is the same on little-endian and big-endian hosts.
 */
#include "Utility/Random/Guid.h"

#include "Utility/Text/HexEncoding.h"

#include <cstring>

namespace Tavrin {
namespace Utility {

namespace {

// Writes the low digits * 4 bits of value, most significant digit first.
char* WriteHex(char* out, std::uint64_t value, int digits)
{
    // Leading zeros are kept: 0x1A2B with 8 digits gives 00001A2B. The returned pointer is just
    // past the last digit, which lets calls be chained.
    for (int i = digits - 1; i >= 0; --i)
        *out++ = Detail::UpperHexDigits[(value >> (4 * i)) & 0x0F];
    return out;
}

// The first byte ends up highest: 12 34 with count 2 gives 0x1234. A count above 8 would shift the
// first bytes out.
std::uint64_t ReadBigEndian(const std::uint8_t* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

} // namespace

bool operator==(const Guid& a, const Guid& b)
{
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

bool operator!=(const Guid& a, const Guid& b)
{
    return !(a == b);
}

Guid GuidFromBytes(const void* bytes)
{
    const std::uint8_t* in = static_cast<const std::uint8_t*>(bytes);
    Guid guid;
    guid.data1 = static_cast<std::uint32_t>(ReadBigEndian(in, 4));
    guid.data2 = static_cast<std::uint16_t>(ReadBigEndian(in + 4, 2));
    guid.data3 = static_cast<std::uint16_t>(ReadBigEndian(in + 6, 2));
    std::memcpy(guid.data4, in + 8, sizeof guid.data4);
    return guid;
}

std::string GuidToString(const Guid& guid)
{
    // The text starts as all dashes, and the + 1 after a group steps over the one that stays, at
    // indexes 8, 13, 18 and 23.
    std::string text(36, '-');
    char* out = &text[0];
    out = WriteHex(out, guid.data1, 8) + 1;
    out = WriteHex(out, guid.data2, 4) + 1;
    out = WriteHex(out, guid.data3, 4) + 1;
    out = WriteHex(out, ReadBigEndian(guid.data4, 2), 4) + 1;
    WriteHex(out, ReadBigEndian(guid.data4 + 2, 6), 12);
    return text;
}

} // namespace Utility
} // namespace Tavrin
