/*
 * Binds the shared IP endpoint attribute to an unencoded encoder and to the MAPPED-ADDRESS type;
 * the endpoint itself and its parsing and writing are inherited.
 */
#pragma once

#include "Net/Stun/StunAttributeSerializerIPEndPoint.h"
#include "Utility/Lifetime/Singleton.h"
#include "Net/Stun/IPEndPointEncoderUnencoded.h"
#include <boost/make_shared.hpp>

#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// MAPPED-ADDRESS: the endpoint in the clear.
class StunAttributeSerializerMappedAddress
    : public Utility::ThreadLocalSingleton<StunAttributeSerializerMappedAddress,
                                           Utility::CreationPolicyNew<StunAttributeSerializerMappedAddress>>,
      public StunAttributeSerializerIPEndPoint
{
public:
    // The encoder given here is what separates this attribute's wire form from XorMappedAddress,
    // which hands IPEndPointEncoderXor to the same base.
    StunAttributeSerializerMappedAddress()
        : StunAttributeSerializerIPEndPoint(boost::make_shared<IPEndPointEncoderUnencoded>())
    {
    }
    StunAttributeType GetType() const override { return StunAttributeType::MappedAddress; }
    std::string ToString() const override { return "MappedAddress:" + GetIPEndPoint().ToString(); }
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
