#pragma once

#include "Net/Stun/StunAttributeSerializerIPEndPoint.h"
#include "Utility/Lifetime/Singleton.h"
#include "Net/Stun/IPEndPointEncoderXor.h"
#include <boost/make_shared.hpp>

#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// XOR-MAPPED-ADDRESS: the endpoint masked with the message header; the text shows it
// unmasked.
class StunAttributeSerializerXorMappedAddress
    : public Utility::ThreadLocalSingleton<StunAttributeSerializerXorMappedAddress,
                                           Utility::CreationPolicyNew<StunAttributeSerializerXorMappedAddress>>,
      public StunAttributeSerializerIPEndPoint
{
public:
    StunAttributeSerializerXorMappedAddress()
        : StunAttributeSerializerIPEndPoint(boost::make_shared<IPEndPointEncoderXor>())
    {
    }
    StunAttributeType GetType() const override { return StunAttributeType::XorMappedAddress; }
    std::string ToString() const override { return "XorMappedAddress:" + GetIPEndPoint().ToString(); }
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
