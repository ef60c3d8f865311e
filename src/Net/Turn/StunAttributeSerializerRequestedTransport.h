#pragma once

#include "Net/Turn/StunAttributeSerializerLeadingByte.h"
#include "Utility/Lifetime/Singleton.h"

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Net {
namespace Turn {

// REQUESTED-TRANSPORT: the IP protocol number of the relay asked for (17 UDP, 6 TCP).
class StunAttributeSerializerRequestedTransport
    : public StunAttributeSerializerLeadingByte,
      public Utility::ThreadLocalSingleton<StunAttributeSerializerRequestedTransport,
                                           Utility::CreationPolicyNew<StunAttributeSerializerRequestedTransport>>
{
public:
    // Stores the byte unchecked and makes the value valid.
    void SetProtocol(std::uint8_t protocol) { SetByte(protocol); }

    Stun::StunAttributeType GetType() const override { return Stun::StunAttributeType::RequestedTransport; }
    std::string ToString() const override;
};

} // namespace Turn
} // namespace Net
} // namespace Tavrin
