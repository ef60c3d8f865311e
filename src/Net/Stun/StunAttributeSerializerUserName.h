/*
 * Supplies the limit, type and log text for the USERNAME attribute over the byte-limited string
 * base.
 */
#pragma once

#include "Net/Stun/StunAttributeSerializerByteLimitedString.h"
#include "Utility/Lifetime/Singleton.h"

#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// USERNAME: at most 512 bytes.
class StunAttributeSerializerUserName
    : public Utility::ThreadLocalSingleton<StunAttributeSerializerUserName,
                                           Utility::CreationPolicyNew<StunAttributeSerializerUserName>>,
      public StunAttributeSerializerByteLimitedString
{
public:
    // Counted in bytes, where Realm, Nonce and Software count characters: of 3-byte UTF-8
    // characters 170 fit, taking 510 bytes.
    StunAttributeSerializerUserName() : StunAttributeSerializerByteLimitedString(512) {}
    StunAttributeType GetType() const override { return StunAttributeType::UserName; }
    std::string ToString() const override { return "UserName:" + GetValue(); }
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
