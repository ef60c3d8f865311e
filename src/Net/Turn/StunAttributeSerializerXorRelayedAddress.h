#pragma once

#include "Net/Stun/IPEndPointEncoderXor.h"
#include "Net/Stun/StunAttributeSerializerIPEndPoint.h"
#include "Utility/Lifetime/Singleton.h"

#include <boost/make_shared.hpp>

#include <string>

namespace Tavrin {
namespace Net {
namespace Turn {

// XOR-RELAYED-ADDRESS: the relayed endpoint the server allocated, masked with the message
// header; the text shows it unmasked.
class StunAttributeSerializerXorRelayedAddress
    : public Utility::ThreadLocalSingleton<StunAttributeSerializerXorRelayedAddress,
                                           Utility::CreationPolicyNew<StunAttributeSerializerXorRelayedAddress>>,
      public Stun::StunAttributeSerializerIPEndPoint
{
public:
    StunAttributeSerializerXorRelayedAddress()
        : Stun::StunAttributeSerializerIPEndPoint(boost::make_shared<Stun::IPEndPointEncoderXor>())
    {
    }
    Stun::StunAttributeType GetType() const override { return Stun::StunAttributeType::XorRelayedAddress; }
    std::string ToString() const override { return "RelayedAddress:" + GetIPEndPoint().ToString(); }
};

} // namespace Turn
} // namespace Net
} // namespace Tavrin
