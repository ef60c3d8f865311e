/*
 * Runs two media streams against each other in one process, with no network and a clock moved by
 * hand. Each side's stream sends its checks through a STUN client that only records them; Deliver
 * then takes the recorded requests, reports them to the other side as incoming checks and answers
 * them through their completions, which lead back to the sending side's check handler. Both sides
 * begin as controlling, so the first delivery has to settle a role conflict before a pair can be
 * nominated. The test then compares what the two streams selected, which must be the same path
 * seen from opposite ends.
 */
#include "Net/Ice/IceMediaStream.h"

#include "Net/Ice/FakeIceCandidateManager.h"
#include "Net/Ice/FakeIceTransportManager.h"
#include "Net/Ice/IceCandidateManagerUdp.h"
#include "Net/Ice/IceFoundationManager.h"
#include "Net/Ice/PlainBindingRequestFactory.h"
#include "Net/Ice/RecordingCheckStunClient.h"
#include "Net/Stun/IPEndPoint.h"
#include "Net/Stun/StunAttributeSerializerPriority.h"
#include "Net/Stun/StunAttributeSerializerUseCandidate.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Stun/StunMessage.h"
#include "Support/ManualClock.h"

#include <gtest/gtest.h>

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace {

using namespace Testing;
using boost::chrono::milliseconds;

// One side of the connection: a media stream with one host candidate, whose checks
// go out through a STUN client that records them, and a stand-in for the agent's
// handling of check results (an error response is taken as a role conflict).
struct Side : IIceCheckHandler
{
    Side(IO::io_service& service, const char* address, std::uint16_t port, IceAgentRole role)
        : role(role), stunClient(boost::make_shared<RecordingCheckStunClient>(service)),
          local(UdpHost(address, port, 2130706431, boost::make_shared<IceCandidateManagerUdp>())),
          requests(boost::make_shared<PlainBindingRequestFactory>())
    {
        // The factory has to begin with the same role as the stream that Start creates, because
        // the two keep their roles separately.
        requests->role = role;
    }

    // Both sides must be constructed before either is started, since the peer's own candidate is
    // turned into this side's remote one with the same address, port and priority. Locals are
    // added before remotes, and both gatherings are reported complete, so no further candidates
    // are expected once checks begin.
    void Start(const IIceLocalCandidatePtr& peer)
    {
        const auto context = boost::make_shared<IceCheckContext>();
        // Not owning: the side owns the stream, which owns its context.
        context->CheckHandler = boost::shared_ptr<IIceCheckHandler>(this, [](IIceCheckHandler*) {});
        context->BindingRequestFactory = requests;
        context->StunClient = stunClient;
        context->TransportManager = boost::make_shared<FakeIceTransportManager>();
        context->LogPrefix = "[Ice " + local->GetEndPoint().ToString() + "]";
        stream = boost::make_shared<IceMediaStream>(1, 1, role, boost::make_shared<IceFoundationManager>(), context,
                                                    context->LogPrefix);
        stream->AddLocalCandidates({local});
        stream->AddRemoteCandidates({RemoteUdp(peer->GetEndPoint().ToString().c_str(), peer->GetPort(),
                                               peer->GetPriority())});
        stream->LocalCandidateGatheringComplete();
        stream->RemoteCandidateGatheringComplete();
        stream->StartChecks();
    }

    // Changes the role of the side and of its request factory only; the stream has to be told
    // separately, as OnCheckErrorResponse does.
    void SetRole(IceAgentRole newRole)
    {
        role = newRole;
        requests->SetRole(newRole);
    }

    void OnCheckSucceeded(const IIceCheckPtr& check, const Stun::StunTransportId& requestTransportId,
                          const Stun::IStunMessagePtr& request, const Stun::StunTransportId&,
                          const Stun::IStunMessagePtr& response) override
    {
        stream->OnCheckSucceeded(check, requestTransportId, request, response);
    }
    void OnCheckErrorResponse(const IIceCheckPtr& check, const Stun::StunTransportId&, const Stun::IStunMessagePtr&,
                              const Stun::StunTransportId&, const Stun::IStunMessagePtr&) override
    {
        ++roleConflicts;
        // The role is switched in the side, the factory and the stream before the check is
        // triggered again, so that the repeated check is made under the new role. Repeating it
        // under the old role would only meet the same conflict.
        SetRole(role == IceAgentRole::Controlling ? IceAgentRole::Controlled : IceAgentRole::Controlling);
        stream->SetRole(role);
        stream->TriggerCheck(check);
    }
    void OnCheckFailed(const IIceCheckPtr& check) override { stream->OnCheckFailed(check); }
    void OnTransportFailure(const Stun::StunTransportId&, Stun::StunFailureCode) override {}

    IceAgentRole role;
    boost::shared_ptr<RecordingCheckStunClient> stunClient;
    IIceLocalCandidatePtr local;
    boost::shared_ptr<PlainBindingRequestFactory> requests;
    boost::shared_ptr<IceMediaStream> stream;
    int roleConflicts = 0;
};

// The STUN stand-in between the two sides: every request that one side sent
// reaches the other as an incoming check, and comes back with a success response
// naming the sender's address (no translation between them), or, while both sides
// claim the controlling role, with a role conflict for the first side.
void Deliver(Side& from, Side& to, bool fromLosesConflicts)
{
    std::vector<RecordingCheckStunClient::Request> requests;
    // Swapping takes the batch out of the client, so no request is delivered twice. Requests sent
    // while a completion runs go into the client's fresh vector and wait for the next delivery,
    // leaving this loop's vector untouched.
    requests.swap(from.stunClient->requests);
    for (const RecordingCheckStunClient::Request& request : requests)
    {
        const Stun::IStunMessagePtr& message = request.message;
        // Roles are compared again for each request: once a conflict has flipped the sender's
        // role, the rest of the batch goes through as ordinary checks.
        if (from.role == to.role && fromLosesConflicts)
        {
            request.completion(Stun::StunRequestResult(
                request.transportId, message, request.transportId,
                Stun::CreateStunMessage(Stun::StunMessageClass::ErrorResponse, Stun::StunMessageMethod::Binding,
                                        message->GetTransactionId())));
            continue;
        }
        StunAttributeSerializerPriority& priority = *StunAttributeSerializerPriority::Instance();
        ASSERT_TRUE(message->GetAttribute(priority));
        to.stream->OnIncomingCheck(Stun::StunTransportId(request.transportId.remote, request.transportId.local),
                                   to.local, priority.GetValue(),
                                   message->HasAttribute(Stun::StunAttributeType::UseCandidate));
        const Stun::IStunMessagePtr response = Stun::CreateStunMessage(
            Stun::StunMessageClass::SuccessResponse, Stun::StunMessageMethod::Binding, message->GetTransactionId());
        Stun::StunAttributeSerializerXorMappedAddress& mapped = *Stun::StunAttributeSerializerXorMappedAddress::Instance();
        // The mapped address is the sender's own local end, so the sender recognises its host
        // candidate and learns no peer-reflexive one.
        mapped.SetIPEndPoint(
            Net::IPEndPoint(request.transportId.local.GetAddress().GetAddress(), request.transportId.local.GetPort()));
        response->AddAttribute(mapped);
        request.completion(Stun::StunRequestResult(request.transportId, message, request.transportId, response));
    }
}

// The first side loses the conflict and becomes controlled, which leaves the second side to
// nominate.
TEST(IceMediaStreamPair, BothSidesCompleteOnTheSamePairAfterARoleConflict)
{
    Tavrin::Testing::ManualClock clock;
    IO::io_service service;
    const auto a = boost::make_shared<Side>(service, "192.0.2.1", 5000, IceAgentRole::Controlling);
    const auto b = boost::make_shared<Side>(service, "198.51.100.1", 6000, IceAgentRole::Controlling);
    a->Start(b->local);
    b->Start(a->local);
    std::size_t requestsOfA = 0;
    // 300 ticks of 10 ms allow three seconds of manual time; the loop ends sooner when neither
    // stream is running any more.
    for (int tick = 0; tick < 300; ++tick)
    {
        clock.Advance(milliseconds(10));
        for (Side* side : {a.get(), b.get()})
        {
            // A side sends at most one check per tick, but Update runs in each tick so that
            // decisions depending on time are made even when nothing is sent.
            if (side->stream->GetState() == IceMediaStreamState::Running && side->stream->IsActive())
                side->stream->SendNextCheck();
            side->stream->Update();
        }
        // Counted before Deliver, which empties the list.
        requestsOfA += a->stunClient->requests.size();
        Deliver(*a, *b, true);
        // The second side is never given a conflict, so exactly one side changes its role. If both
        // did, they would end up in conflict again.
        Deliver(*b, *a, false);
        if (a->stream->GetState() != IceMediaStreamState::Running && b->stream->GetState() != IceMediaStreamState::Running)
            break;
    }
    EXPECT_EQ(a->roleConflicts, 1);
    EXPECT_EQ(a->role, IceAgentRole::Controlled);
    EXPECT_GE(requestsOfA, 2u); // the conflicting check and the one sent again
    ASSERT_EQ(a->stream->GetState(), IceMediaStreamState::Completed);
    ASSERT_EQ(b->stream->GetState(), IceMediaStreamState::Completed);
    const IceSelectedPair selectedA = a->stream->GetSelectedPair(1);
    const IceSelectedPair selectedB = b->stream->GetSelectedPair(1);
    ASSERT_TRUE(selectedA.pair && selectedB.pair);
    // One side's local end must be the other's remote end, or they would have settled on different
    // paths.
    EXPECT_EQ(selectedA.pair->GetTransportId().local, selectedB.pair->GetTransportId().remote);
    EXPECT_EQ(selectedA.pair->GetTransportId().remote, selectedB.pair->GetTransportId().local);
    EXPECT_TRUE(selectedA.applicationData);
    EXPECT_TRUE(selectedB.applicationData);
}

} // namespace
} // namespace Ice
} // namespace Net
} // namespace Tavrin
