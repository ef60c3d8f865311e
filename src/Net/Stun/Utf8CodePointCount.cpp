/*
 * Counts code points in one pass, decoding each sequence fully so that malformed input is refused
 * rather than miscounted. Empty input gives 0, not none.
 */
#include "Net/Stun/Utf8CodePointCount.h"

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

boost::optional<std::size_t> Utf8CodePointCount(const char* data, std::size_t size) noexcept
{
    const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(data);
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < size)
    {
        const std::uint8_t lead = bytes[i];
        std::size_t extra;
        std::uint32_t value;
        std::uint32_t minimum;
        if (lead < 0x80)
        {
            ++i;
            ++count;
            continue;
        }
        // C0 and C1 are left out because they could only start overlong forms.
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            extra = 1;
            value = lead & 0x1F;
            minimum = 0x80;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            extra = 2;
            value = lead & 0x0F;
            minimum = 0x800;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            extra = 3;
            value = lead & 0x07;
            minimum = 0x10000;
        }
        else
        {
            return boost::none;
        }
        // As i < size, the subtraction cannot wrap. With size 3, i 1 and lead E2, 1 byte remains
        // but 2 are needed: none.
        if (size - i - 1 < extra)
            return boost::none;
        for (std::size_t k = 1; k <= extra; ++k)
        {
            const std::uint8_t next = bytes[i + k];
            if ((next & 0xC0) != 0x80)
                return boost::none;
            value = value << 6 | (next & 0x3F);
        }
        // E0 80 80 decodes to 0, below 0x800; ED A0 80 gives the surrogate D800; F4 90 80 80 gives
        // 110000, above the limit.
        if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return boost::none;
        i += extra + 1;
        ++count;
    }
    return count;
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
