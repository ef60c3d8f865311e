#pragma once

#include "Net/Stun/StunAttributeSerializerLimitedString.h"

namespace Tavrin {
namespace Net {
namespace Stun {

// A text limited in bytes (USERNAME); any bytes are accepted.
class StunAttributeSerializerByteLimitedString : public StunAttributeSerializerLimitedString
{
protected:
    explicit StunAttributeSerializerByteLimitedString(std::size_t maximum)
        : StunAttributeSerializerLimitedString(maximum)
    {
    }

    bool IsWithinLimit(const std::string& value, std::size_t maximum) const override { return value.size() <= maximum; }
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
