#pragma once

#include "Net/Stun/StunAttributeSerializerUInt32.h"
#include "Utility/Lifetime/Singleton.h"

#include <string>

namespace Tavrin {
namespace Net {
namespace Turn {

// CONNECTION-ID: the server's identifier of a TCP peer connection.
class StunAttributeSerializerConnectionId
    : public Utility::ThreadLocalSingleton<StunAttributeSerializerConnectionId,
                                           Utility::CreationPolicyNew<StunAttributeSerializerConnectionId>>,
      public Stun::StunAttributeSerializerUInt32
{
public:
    Stun::StunAttributeType GetType() const override { return Stun::StunAttributeType::ConnectionId; }
    std::string ToString() const override { return "ConnectionId:" + std::to_string(GetValue()); }
};

} // namespace Turn
} // namespace Net
} // namespace Tavrin
