#pragma once

#include "Net/Stun/StunAttributeSerializerUInt32.h"
#include "Utility/Lifetime/Singleton.h"

#include <string>

namespace Tavrin {
namespace Net {
namespace Turn {

// LIFETIME: the seconds an allocation is asked for or granted; 0 releases it.
class StunAttributeSerializerLifetime
    : public Utility::ThreadLocalSingleton<StunAttributeSerializerLifetime,
                                           Utility::CreationPolicyNew<StunAttributeSerializerLifetime>>,
      public Stun::StunAttributeSerializerUInt32
{
public:
    Stun::StunAttributeType GetType() const override { return Stun::StunAttributeType::Lifetime; }
    std::string ToString() const override { return "Lifetime:" + std::to_string(GetValue()); }
};

} // namespace Turn
} // namespace Net
} // namespace Tavrin
