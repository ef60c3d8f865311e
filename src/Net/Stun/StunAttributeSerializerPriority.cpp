#include "Net/Stun/StunAttributeSerializerPriority.h"

#include <cstdio>

namespace Tavrin {
namespace Net {
namespace Ice {

std::string StunAttributeSerializerPriority::ToString() const
{
    // %X on an unsigned value knows no locale: no grouping, no other digits.
    char digits[16];
    std::snprintf(digits, sizeof digits, "%8X", static_cast<unsigned>(GetValue()));
    return std::string("Priority:") + digits;
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
