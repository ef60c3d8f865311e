#pragma once

#include "Net/Stun/StunAttributeSerializerCharLimitedString.h"
#include "Utility/Lifetime/Singleton.h"

#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// NONCE: UTF-8, at most 127 characters; its text never shows the value.
class StunAttributeSerializerNonce
    : public Utility::ThreadLocalSingleton<StunAttributeSerializerNonce,
                                           Utility::CreationPolicyNew<StunAttributeSerializerNonce>>,
      public StunAttributeSerializerCharLimitedString
{
public:
    StunAttributeSerializerNonce() : StunAttributeSerializerCharLimitedString(127) {}
    StunAttributeType GetType() const override { return StunAttributeType::Nonce; }
    std::string ToString() const override { return "Nonce"; }
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
