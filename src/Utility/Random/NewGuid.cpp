#include "Utility/Random/NewGuid.h"

#include "Utility/Random/CryptographicRandomByteGenerator.h"

#include <cstdint>

namespace Tavrin {
namespace Utility {

Guid NewGuid()
{
    std::uint8_t bytes[16];
    CryptographicRandomByteGenerator().Generate(bytes, sizeof bytes);
    // Variant 10 in the top bits of byte 8, version 4 in the top nibble of byte 6.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    return GuidFromBytes(bytes);
}

} // namespace Utility
} // namespace Tavrin
