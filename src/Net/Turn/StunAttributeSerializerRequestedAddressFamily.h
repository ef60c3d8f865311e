#pragma once

#include "Net/Turn/StunAttributeSerializerLeadingByte.h"
#include "Utility/Lifetime/Singleton.h"

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Net {
namespace Turn {

// REQUESTED-ADDRESS-FAMILY: the address family of the relay asked for (1 IPv4, 2 IPv6).
class StunAttributeSerializerRequestedAddressFamily
    : public StunAttributeSerializerLeadingByte,
      public Utility::ThreadLocalSingleton<StunAttributeSerializerRequestedAddressFamily,
                                           Utility::CreationPolicyNew<StunAttributeSerializerRequestedAddressFamily>>
{
public:
    // Stores the byte unchecked and makes the value valid.
    void SetFamily(std::uint8_t family) { SetByte(family); }

    Stun::StunAttributeType GetType() const override { return Stun::StunAttributeType::RequestedAddressFamily; }
    std::string ToString() const override;
};

} // namespace Turn
} // namespace Net
} // namespace Tavrin
