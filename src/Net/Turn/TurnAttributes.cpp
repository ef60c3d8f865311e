/*
 * Hands the vocabulary one factory object per TURN attribute. The factories come from a single
 * template, so the serializer class named as its argument is what tells the entries apart; an
 * attribute is registered here only if its class is in the list. No state is kept between calls.
 */
#include "Net/Turn/TurnAttributes.h"

#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Turn/StunAttributeSerializerChannelNumber.h"
#include "Net/Turn/StunAttributeSerializerConnectionId.h"
#include "Net/Turn/StunAttributeSerializerData.h"
#include "Net/Turn/StunAttributeSerializerLifetime.h"
#include "Net/Turn/StunAttributeSerializerRequestedAddressFamily.h"
#include "Net/Turn/StunAttributeSerializerRequestedTransport.h"
#include "Net/Turn/StunAttributeSerializerXorPeerAddress.h"
#include "Net/Turn/StunAttributeSerializerXorRelayedAddress.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Turn {

void AddTurnAttributes(Stun::IStunVocabulary& vocabulary)
{
    using Stun::StunAttributeSerializerFactory;
    vocabulary.AddAttribute(boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerChannelNumber>>());
    vocabulary.AddAttribute(boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerLifetime>>());
    // This serializer and the relayed address one below construct their own IPEndPointEncoderXor,
    // so neither needs an encoder passed in here.
    vocabulary.AddAttribute(boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerXorPeerAddress>>());
    vocabulary.AddAttribute(boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerData>>());
    vocabulary.AddAttribute(
        boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerXorRelayedAddress>>());
    // This class and the next share the leading-byte base and differ in the type they report and
    // in their text.
    vocabulary.AddAttribute(
        boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerRequestedAddressFamily>>());
    vocabulary.AddAttribute(
        boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerRequestedTransport>>());
    vocabulary.AddAttribute(boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerConnectionId>>());
}

} // namespace Turn
} // namespace Net
} // namespace Tavrin
