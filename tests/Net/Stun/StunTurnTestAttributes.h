/*
 * Gives tests serializers for three TURN attributes and registers them, together with the
 * library's XOR-mapped address, in a STUN vocabulary. Each class takes its value handling from an
 * inherited serializer and adds the attribute type and a text form. AddTurnTestAttributes wraps
 * the classes in factories, so a test calls it on its vocabulary before it exchanges messages that
 * carry these attributes.
 */
#pragma once

#include "Net/Stun/IPEndPointEncoderXor.h"
#include "Net/Stun/IStunVocabulary.h"
#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerIPEndPoint.h"
#include "Net/Stun/StunAttributeSerializerUInt32.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Utility/Lifetime/Singleton.h"

#include <boost/make_shared.hpp>

#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace Testing {

// The TURN attributes an Allocate or Refresh exchange needs, for tests that talk TURN
// before the TURN client exists.
class TurnTestLifetime
    : public Utility::ThreadLocalSingleton<TurnTestLifetime, Utility::CreationPolicyNew<TurnTestLifetime>>,
      public StunAttributeSerializerUInt32
{
public:
    StunAttributeType GetType() const override { return StunAttributeType::Lifetime; }
    std::string ToString() const override { return "Lifetime:" + std::to_string(GetValue()); }
};

// The protocol number in the first byte, three reserved bytes.
class TurnTestRequestedTransport
    : public Utility::ThreadLocalSingleton<TurnTestRequestedTransport,
                                           Utility::CreationPolicyNew<TurnTestRequestedTransport>>,
      public StunAttributeSerializerUInt32
{
public:
    // 17 is the IP protocol number of UDP. Shifted by 24 it gives 0x11000000, so in network byte
    // order the first byte is 0x11 and the reserved ones are zero.
    static constexpr std::uint32_t Udp = 17u << 24;
    StunAttributeType GetType() const override { return StunAttributeType::RequestedTransport; }
    std::string ToString() const override { return "RequestedTransport"; }
};

class TurnTestXorRelayedAddress
    : public Utility::ThreadLocalSingleton<TurnTestXorRelayedAddress,
                                           Utility::CreationPolicyNew<TurnTestXorRelayedAddress>>,
      public StunAttributeSerializerIPEndPoint
{
public:
    // The base class leaves the address encoding to the encoder it is given. A relayed address is
    // sent XORed, so the plain form would be misread by the peer.
    TurnTestXorRelayedAddress() : StunAttributeSerializerIPEndPoint(boost::make_shared<IPEndPointEncoderXor>()) {}
    StunAttributeType GetType() const override { return StunAttributeType::XorRelayedAddress; }
    std::string ToString() const override { return "XorRelayedAddress:" + GetIPEndPoint().ToString(); }
};

// Changes the vocabulary passed in and nothing else, so each vocabulary a test uses needs its own
// call. It is inline because the header may be included in several test sources.
inline void AddTurnTestAttributes(const IStunVocabularyPtr& vocabulary)
{
    vocabulary->AddAttribute(boost::make_shared<StunAttributeSerializerFactory<TurnTestLifetime>>());
    vocabulary->AddAttribute(boost::make_shared<StunAttributeSerializerFactory<TurnTestRequestedTransport>>());
    vocabulary->AddAttribute(boost::make_shared<StunAttributeSerializerFactory<TurnTestXorRelayedAddress>>());
    vocabulary->AddAttribute(boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerXorMappedAddress>>());
}

} // namespace Testing
} // namespace Stun
} // namespace Net
} // namespace Tavrin
