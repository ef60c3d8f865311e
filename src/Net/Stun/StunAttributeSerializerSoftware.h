/*
 * Supplies the limit, type and log text for the SOFTWARE attribute, which StunClient fills with
 * its software name for each request it sends.
 */
#pragma once

#include "Net/Stun/StunAttributeSerializerCharLimitedString.h"
#include "Utility/Lifetime/Singleton.h"

#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// SOFTWARE: UTF-8, at most 127 characters.
class StunAttributeSerializerSoftware
    : public Utility::ThreadLocalSingleton<StunAttributeSerializerSoftware,
                                           Utility::CreationPolicyNew<StunAttributeSerializerSoftware>>,
      public StunAttributeSerializerCharLimitedString
{
public:
    // The limit counts characters, not bytes: 127 UTF-8 characters of 4 bytes each take 508 bytes.
    StunAttributeSerializerSoftware() : StunAttributeSerializerCharLimitedString(127) {}
    StunAttributeType GetType() const override { return StunAttributeType::Software; }
    std::string ToString() const override { return "Software:" + GetValue(); }
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
