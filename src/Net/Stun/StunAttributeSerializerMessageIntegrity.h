#pragma once

#include "Net/Stun/StunAttributeSerializerFixedSizeArray.h"
#include "Utility/Lifetime/Singleton.h"

#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// MESSAGE-INTEGRITY: the 20 HMAC-SHA-1 bytes, as a view of the message buffer.
class StunAttributeSerializerMessageIntegrity
    : public Utility::ThreadLocalSingleton<StunAttributeSerializerMessageIntegrity,
                                           Utility::CreationPolicyNew<StunAttributeSerializerMessageIntegrity>>,
      public StunAttributeSerializerFixedSizeArray
{
public:
    StunAttributeSerializerMessageIntegrity() : StunAttributeSerializerFixedSizeArray(20) {}
    StunAttributeType GetType() const override { return StunAttributeType::MessageIntegrity; }
    std::string ToString() const override { return "MessageIntegrity"; }
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
