#pragma once

#include "Net/Stun/StunAttributeSerializerFixedSizeArray.h"
#include "Utility/Lifetime/Singleton.h"

#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// FINGERPRINT: the 4 CRC bytes, as a view of the message buffer.
class StunAttributeSerializerFingerprint
    : public Utility::ThreadLocalSingleton<StunAttributeSerializerFingerprint,
                                           Utility::CreationPolicyNew<StunAttributeSerializerFingerprint>>,
      public StunAttributeSerializerFixedSizeArray
{
public:
    StunAttributeSerializerFingerprint() : StunAttributeSerializerFixedSizeArray(4) {}
    StunAttributeType GetType() const override { return StunAttributeType::Fingerprint; }
    std::string ToString() const override { return "Fingerprint"; }
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
