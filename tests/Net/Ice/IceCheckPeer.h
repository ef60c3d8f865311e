/*
 * Lets a test act as the remote ICE agent: it opens a UDP socket, sends single Binding requests to
 * the agent and turns the outcome into a number. The constructor sets up the credentials, the
 * serializers and the socket, and picks by Signing which of two STUN clients will send. Send then
 * builds a request from its arguments and blocks until the result arrives or five seconds pass.
 * The io_service must therefore be run by another thread during Send, or the callback cannot fire
 * and each request ends as unanswered.
 */
#pragma once

// The peer's side of connectivity checks for agent tests: ICE STUN stacks of its own on
// one UDP socket, which send Binding requests to an agent signed with its credentials
// (or unsigned, or signed wrongly) and report the answer.

#include "Net/Ice/IceAgent.h"
#include "Net/Ice/IceStunStackAssembly.h"
#include "Net/Stun/IPEndPoint.h"
#include "Net/Stun/IStunTransportProtocolFactory.h"
#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerIceControlled.h"
#include "Net/Stun/StunAttributeSerializerIceControlling.h"
#include "Net/Stun/StunAttributeSerializerPriority.h"
#include "Net/Stun/StunAttributeSerializerUseCandidate.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunRequestResult.h"

#include <boost/make_shared.hpp>

#include <chrono>
#include <future>
#include <memory>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace Testing {

// How requests are authenticated. WrongPassword keeps the right user name, so only the integrity
// check can reject the request; None sends through the client that does not sign.
enum class Signing
{
    Right,
    WrongPassword,
    None,
};

// Which role the request claims. None leaves both attributes out, and the tie-breaker passed to
// Send is then ignored.
enum class RoleAttribute
{
    None,
    Controlling,
    Controlled,
};

// The peer: ICE stacks of its own on one socket of the given address.
struct Peer
{
    Peer(IO::io_service& service, const IceAgentPtr& agent, Signing signing, const char* address = "127.0.0.1")
        : credentials(boost::make_shared<IceCredentialsManager>("pfrg", "peerpasswordof24chars012")),
          stacks(IceStunStackAssembly(service, credentials))
    {
        // The agent's local user name and password are the remote ones from here, since ICE
        // requests are signed with the credentials of the side that receives them.
        credentials->SetRemoteCredentials(agent->GetLocalUserName(), signing == Signing::WrongPassword
                                                                         ? "wrongpasswordof24chars01"
                                                                         : agent->GetLocalPassword());
        stacks.stunAgent->AddRequestMethod(Stun::StunMessageMethod::Binding, 1);
        stacks.stunClient->AddRequestMethod(Stun::StunMessageMethod::Binding, 0);
        // Both clients get the same attributes, so a request differs only in its signing,
        // whichever client sends it. XOR-MAPPED-ADDRESS is for the answers, the others are for the
        // requests.
        for (const Stun::IStunClientPtr& client : {Stun::IStunClientPtr(stacks.stunAgent), stacks.stunClient})
        {
            client->AddAttribute(boost::make_shared<Stun::StunAttributeSerializerFactory<StunAttributeSerializerPriority>>());
            client->AddAttribute(
                boost::make_shared<Stun::StunAttributeSerializerFactory<StunAttributeSerializerIceControlling>>());
            client->AddAttribute(
                boost::make_shared<Stun::StunAttributeSerializerFactory<StunAttributeSerializerIceControlled>>());
            client->AddAttribute(
                boost::make_shared<Stun::StunAttributeSerializerFactory<StunAttributeSerializerUseCandidate>>());
            client->AddAttribute(boost::make_shared<
                                 Stun::StunAttributeSerializerFactory<Stun::StunAttributeSerializerXorMappedAddress>>());
        }
        stacks.stunAgent->Start();
        stacks.stunClient->Start();
        boost::system::error_code error;
        const Stun::IStunTransportProtocolPtr transport = stacks.stunAgent->GetTransportProtocolFactory()->CreateUdpTransport(
            Stun::StunAddress(boost::asio::ip::make_address(address)), error);
        if (error)
            throw boost::system::system_error(error);
        // No port was asked for, so the endpoint is read back from the open transport. Send uses
        // it as the source of its requests.
        local = transport->GetLocalEndPoint();
        stacks.stunAgent->AddUdpTransport(transport);
        stacks.stunAgent->AddHalfRoute(local, Stun::StunRouteOptions());
        // Chosen once here, so every request of a Peer is signed in the same way; a test that
        // needs another way makes another Peer.
        client = signing == Signing::None ? stacks.stunClient : Stun::IStunClientPtr(stacks.stunAgent);
    }
    ~Peer()
    {
        stacks.stunClient->Stop();
        stacks.stunAgent->Stop();
    }

    // The error code of the answer, 0 for a success, -1 for no answer.
    int Send(const Stun::StunEndPoint& to, const boost::optional<std::uint32_t>& priority, RoleAttribute role,
             std::uint64_t tieBreaker, Stun::StunEndPoint* mapped = nullptr, bool useCandidate = false)
    {
        // Attributes go in only when asked for, and no combination is refused. A test can thus
        // send requests a correct peer would not, such as one without a priority or a controlled
        // peer nominating with USE-CANDIDATE.
        const Stun::IStunMessagePtr request =
            Stun::CreateStunMessage(Stun::StunMessageClass::Request, Stun::StunMessageMethod::Binding);
        if (priority)
        {
            StunAttributeSerializerPriority& attribute = *StunAttributeSerializerPriority::Instance();
            // The serializer is a shared instance that carries the value, so it has to be set
            // right before the attribute is added to the request.
            attribute.SetValue(*priority);
            request->AddAttribute(attribute);
        }
        if (role == RoleAttribute::Controlling)
        {
            StunAttributeSerializerIceControlling& attribute = *StunAttributeSerializerIceControlling::Instance();
            attribute.SetValue(tieBreaker);
            request->AddAttribute(attribute);
        }
        else if (role == RoleAttribute::Controlled)
        {
            StunAttributeSerializerIceControlled& attribute = *StunAttributeSerializerIceControlled::Instance();
            attribute.SetValue(tieBreaker);
            request->AddAttribute(attribute);
        }
        if (useCandidate)
            request->AddAttribute(*StunAttributeSerializerUseCandidate::Instance());
        // Held by a shared pointer that the callback copies: after a timeout Send has returned,
        // and a late result still needs a live promise to write to.
        auto promise = std::make_shared<std::promise<Stun::StunRequestResult>>();
        std::future<Stun::StunRequestResult> future = promise->get_future();
        client->SendRequest(Stun::StunTransportId(local, to), request,
                            [promise](const Stun::StunRequestResult& result) { promise->set_value(result); });
        if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
            return -1;
        const Stun::StunRequestResult result = future.get();
        if (result.kind == Stun::StunRequestResultKind::Success)
        {
            Stun::StunAttributeSerializerXorMappedAddress& attribute =
                *Stun::StunAttributeSerializerXorMappedAddress::Instance();
            // The mapped address is written only on success, if the caller wants it and the answer
            // carries the attribute; otherwise the caller's endpoint keeps its old value.
            if (mapped != nullptr && result.response->GetAttribute(attribute))
                *mapped = Stun::StunEndPoint(Stun::StunProtocolType::Udp, attribute.GetIPEndPoint().GetAddress(),
                                             attribute.GetIPEndPoint().GetPort());
            return 0;
        }
        if (result.kind == Stun::StunRequestResultKind::ErrorResponse)
            return static_cast<int>(result.errorCode);
        // The request ended with neither a success nor an error response, which callers see in the
        // same way as the timeout above.
        return -1;
    }

    // Declared ahead of the stacks because members are initialised in this order and the stacks
    // are built from the credentials.
    IceCredentialsManagerPtr credentials;
    IceStunStacks stacks;
    Stun::StunEndPoint local;
    Stun::IStunClientPtr client;
};

} // namespace Testing
} // namespace Ice
} // namespace Net
} // namespace Tavrin
