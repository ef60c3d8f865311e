#pragma once

#include "Net/Stun/IPEndPointEncoderXor.h"
#include "Net/Stun/StunAttributeSerializerIPEndPoint.h"
#include "Utility/Lifetime/Singleton.h"

#include <boost/make_shared.hpp>

#include <string>

namespace Tavrin {
namespace Net {
namespace Turn {

// XOR-PEER-ADDRESS: a peer of the relay, masked with the message header; the text shows it
// unmasked.
class StunAttributeSerializerXorPeerAddress
    : public Utility::ThreadLocalSingleton<StunAttributeSerializerXorPeerAddress,
                                           Utility::CreationPolicyNew<StunAttributeSerializerXorPeerAddress>>,
      public Stun::StunAttributeSerializerIPEndPoint
{
public:
    StunAttributeSerializerXorPeerAddress()
        : Stun::StunAttributeSerializerIPEndPoint(boost::make_shared<Stun::IPEndPointEncoderXor>())
    {
    }
    Stun::StunAttributeType GetType() const override { return Stun::StunAttributeType::XorPeerAddress; }
    std::string ToString() const override { return "PeerAddress:" + GetIPEndPoint().ToString(); }
};

} // namespace Turn
} // namespace Net
} // namespace Tavrin
