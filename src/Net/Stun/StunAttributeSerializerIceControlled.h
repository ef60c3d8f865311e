#pragma once

#include "Net/Stun/StunAttributeSerializerUInt64.h"
#include "Utility/Lifetime/Singleton.h"

#include <string>

namespace Tavrin {
namespace Net {
namespace Ice {

// ICE-CONTROLLED: the 64-bit tie-breaker; its text never shows the value.
class StunAttributeSerializerIceControlled
    : public Utility::ThreadLocalSingleton<StunAttributeSerializerIceControlled,
                                           Utility::CreationPolicyNew<StunAttributeSerializerIceControlled>>,
      public Stun::StunAttributeSerializerUInt64
{
public:
    Stun::StunAttributeType GetType() const override { return Stun::StunAttributeType::IceControlled; }
    std::string ToString() const override { return "IceControlled"; }
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
