#pragma once

#include "Net/Stun/StunAttributeSerializerUInt64.h"
#include "Utility/Lifetime/Singleton.h"

#include <string>

namespace Tavrin {
namespace Net {
namespace Ice {

// ICE-CONTROLLING: the 64-bit tie-breaker; its text never shows the value.
class StunAttributeSerializerIceControlling
    : public Utility::ThreadLocalSingleton<StunAttributeSerializerIceControlling,
                                           Utility::CreationPolicyNew<StunAttributeSerializerIceControlling>>,
      public Stun::StunAttributeSerializerUInt64
{
public:
    Stun::StunAttributeType GetType() const override { return Stun::StunAttributeType::IceControlling; }
    std::string ToString() const override { return "IceControlling"; }
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
