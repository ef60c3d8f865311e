/*
 * Supplies the limit, type and log text for the REALM attribute; the string itself is held and
 * parsed by the inherited code.
 */
#pragma once

#include "Net/Stun/StunAttributeSerializerCharLimitedString.h"
#include "Utility/Lifetime/Singleton.h"

#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// REALM: UTF-8, at most 127 characters.
class StunAttributeSerializerRealm
    : public Utility::ThreadLocalSingleton<StunAttributeSerializerRealm,
                                           Utility::CreationPolicyNew<StunAttributeSerializerRealm>>,
      public StunAttributeSerializerCharLimitedString
{
public:
    StunAttributeSerializerRealm() : StunAttributeSerializerCharLimitedString(127) {}
    StunAttributeType GetType() const override { return StunAttributeType::Realm; }
    // Unlike Nonce, the value goes into the text, so a message printed for the log can show it.
    std::string ToString() const override { return "Realm:" + GetValue(); }
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
