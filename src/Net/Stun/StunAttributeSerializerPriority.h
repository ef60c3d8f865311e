#pragma once

#include "Net/Stun/StunAttributeSerializerUInt32.h"
#include "Utility/Lifetime/Singleton.h"

#include <string>

namespace Tavrin {
namespace Net {
namespace Ice {

// PRIORITY: the candidate priority, 32 bits.
class StunAttributeSerializerPriority
    : public Utility::ThreadLocalSingleton<StunAttributeSerializerPriority,
                                           Utility::CreationPolicyNew<StunAttributeSerializerPriority>>,
      public Stun::StunAttributeSerializerUInt32
{
public:
    Stun::StunAttributeType GetType() const override { return Stun::StunAttributeType::Priority; }
    // Priority: and the value in upper-case hexadecimal, right-aligned in 8 characters.
    std::string ToString() const override;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
