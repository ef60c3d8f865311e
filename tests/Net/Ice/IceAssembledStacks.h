#pragma once

// The three STUN stacks of an agent as the assembly builds them, registered and
// started as the agent does it: Binding checks answered with a bare success under
// short-term credentials, Binding indications taken and dropped, the ICE attributes
// known; the plain client's Binding with the mapped addresses. The destructor stops
// the three stacks.

#include "Net/Ice/IceStunStackAssembly.h"
#include "Net/Stun/IStunTransportProtocolFactory.h"
#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerIceControlled.h"
#include "Net/Stun/StunAttributeSerializerIceControlling.h"
#include "Net/Stun/StunAttributeSerializerMappedAddress.h"
#include "Net/Stun/StunAttributeSerializerPriority.h"
#include "Net/Stun/StunAttributeSerializerUseCandidate.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Stun/StunMessage.h"

#include <boost/make_shared.hpp>
#include <boost/system/system_error.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace Testing {

struct IceAssembledStacks
{
    explicit IceAssembledStacks(IO::io_service& service)
        : credentials(boost::make_shared<IceCredentialsManager>("lfrg", "localpasswordof24chars01")),
          stacks(IceStunStackAssembly(service, credentials))
    {
        credentials->SetRemoteCredentials("rfrg", "remotepasswordof24chars2");
        stacks.stunAgent->AddRequestHandler(Stun::StunMessageMethod::Binding, 1,
                                            [](const Stun::StunTransportId&, const Stun::IStunMessagePtr& request) {
                                                return Stun::CreateStunMessage(Stun::StunMessageClass::SuccessResponse,
                                                                               request->GetMethod(),
                                                                               request->GetTransactionId());
                                            });
        stacks.stunAgent->AddIndicationHandler(Stun::StunMessageMethod::Binding, 0,
                                               [](const Stun::StunTransportId&, const Stun::IStunMessagePtr&) {});
        Add<StunAttributeSerializerPriority>(*stacks.stunAgent);
        Add<StunAttributeSerializerUseCandidate>(*stacks.stunAgent);
        Add<StunAttributeSerializerIceControlled>(*stacks.stunAgent);
        Add<StunAttributeSerializerIceControlling>(*stacks.stunAgent);
        stacks.stunAgent->SetFailureHandler(
            [](const Stun::StunEndPoint&, const boost::optional<Stun::StunEndPoint>&, Stun::StunFailureCode) {});
        stacks.stunClient->AddRequestMethod(Stun::StunMessageMethod::Binding, 0);
        Add<Stun::StunAttributeSerializerMappedAddress>(*stacks.stunClient);
        Add<Stun::StunAttributeSerializerXorMappedAddress>(*stacks.stunClient);
        stacks.stunAgent->Start();
        stacks.turnClient->Start();
        stacks.stunClient->Start();
    }
    ~IceAssembledStacks()
    {
        stacks.stunClient->Stop();
        stacks.turnClient->Stop();
        stacks.stunAgent->Stop();
    }

    // A UDP socket on the address made and held as the ICE host gatherer does it:
    // through the ICE stack's factory and handed to the STUN agent.
    Stun::StunEndPoint OpenIceSocket(const boost::asio::ip::address& address)
    {
        boost::system::error_code error;
        const Stun::IStunTransportProtocolPtr transport =
            stacks.stunAgent->GetTransportProtocolFactory()->CreateUdpTransport(Stun::StunAddress(address), error);
        if (error)
            throw boost::system::system_error(error);
        stacks.stunAgent->AddUdpTransport(transport);
        return transport->GetLocalEndPoint();
    }

    template <class Serializer, class Engine>
    static void Add(Engine& engine)
    {
        engine.AddAttribute(boost::make_shared<Stun::StunAttributeSerializerFactory<Serializer>>());
    }

    IceCredentialsManagerPtr credentials;
    IceStunStacks stacks;
};

} // namespace Testing
} // namespace Ice
} // namespace Net
} // namespace Tavrin
