#pragma once

#include "Net/Stun/StunAttributeSerializerLimitedString.h"

namespace Tavrin {
namespace Net {
namespace Stun {

// A UTF-8 text limited in characters (REALM, NONCE, SOFTWARE): 127 characters may
// take up to 508 bytes. A value that is not well-formed UTF-8 is refused.
class StunAttributeSerializerCharLimitedString : public StunAttributeSerializerLimitedString
{
protected:
    explicit StunAttributeSerializerCharLimitedString(std::size_t maximum)
        : StunAttributeSerializerLimitedString(maximum)
    {
    }

    bool IsWithinLimit(const std::string& value, std::size_t maximum) const override;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
