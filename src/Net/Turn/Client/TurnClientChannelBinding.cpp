/*
 * Builds the ChannelBind request for a peer and a channel number. The function is static and reads
 * no binding, so it also serves the first bind, before a TurnClientChannelBinding exists.
 */
#include "Net/Turn/Client/TurnClientChannelBinding.h"

#include "Net/Stun/IPEndPoint.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Turn/StunAttributeSerializerChannelNumber.h"
#include "Net/Turn/StunAttributeSerializerXorPeerAddress.h"

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Client {

Stun::IStunMessagePtr TurnClientChannelBinding::MakeChannelBindRequest(const Stun::StunEndPoint& peer,
                                                                       std::uint16_t number)
{
    const Stun::IStunMessagePtr request =
        Stun::CreateStunMessage(Stun::StunMessageClass::Request, Stun::StunMessageMethod::ChannelBind);
    // The serializer comes from Instance() and is not created per request, so its value must be
    // set before the AddAttribute call that takes it.
    StunAttributeSerializerXorPeerAddress& address = *StunAttributeSerializerXorPeerAddress::Instance();
    address.SetIPEndPoint(peer.ToIPEndPoint());
    request->AddAttribute(address);
    StunAttributeSerializerChannelNumber& channel = *StunAttributeSerializerChannelNumber::Instance();
    channel.SetChannelNumber(number);
    request->AddAttribute(channel);
    return request;
}

} // namespace Client
} // namespace Turn
} // namespace Net
} // namespace Tavrin
