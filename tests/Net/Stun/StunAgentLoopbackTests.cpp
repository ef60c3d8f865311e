// STUN agents built as the ICE stack builds them (the ICE client stack and the ICE
// server stack on one protocol): what arrives on the agent's transport reaches the
// side its class calls for, two agents on loopback answer each other's Binding
// checks at the same time over the real transports (the transport manager, its UDP
// routers and raw UDP sockets), and a stopped agent neither answers nor completes.

#include "Net/Stun/StunAgent.h"

#include "FakeStunTransportManager.h"
#include "StunClientLayerFakes.h"
#include "StunRealTransports.h"
#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Stun/StunClient.h"
#include "Net/Stun/StunClientFingerprinter.h"
#include "Net/Stun/StunClientRequestRetransmitter.h"
#include "Net/Stun/StunClientResponseChecker.h"
#include "Net/Stun/StunClientShortTermAuthenticator.h"
#include "Net/Stun/StunClientTransactionManager.h"
#include "Net/Stun/StunHalfRoute.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunServer.h"
#include "Net/Stun/StunServerFingerprinter.h"
#include "Net/Stun/StunServerShortTermAuthenticator.h"
#include "Net/Stun/StunServerTestStack.h"
#include "Net/Stun/StunServerTransactionManager.h"
#include "Net/Stun/StunServerUnknownAttributeHandler.h"
#include "Net/Stun/StunVocabulary.h"
#include "Support/ManualClock.h"
#include "Support/ProcessLogCapture.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;
using Tavrin::Testing::MapStunShortTermCredentialsManager;

namespace {

// The agent the ICE stack builder makes: client layers bottom first retransmitter
// (caller-paced), fingerprinter, short-term authenticator, response checker; server
// layers fingerprinter, short-term authenticator, unknown-attribute handler; one
// vocabulary per side; the server leaves the transports up on Stop, the client
// aborts them. Binding is registered as the ICE agent does: requests with short-term
// credentials (mode 1), indications (keep-alives) without (mode 0). Routes and
// transports go to the recording fakes unless a real manager and factory are given.
struct IceAgent
{
    IceAgent(boost::asio::io_context& service, const IStunProtocolPtr& protocol,
             const boost::shared_ptr<MapStunShortTermCredentialsManager>& credentials,
             const IStunTransportManagerPtr& realManager = IStunTransportManagerPtr(),
             const IStunTransportProtocolFactoryPtr& realFactory = IStunTransportProtocolFactoryPtr())
        : transportManager(boost::make_shared<FakeStunTransportManager>())
        , factory(boost::make_shared<FakeStunTransportProtocolFactory>(service))
    {
        const IStunTransportManagerPtr usedManager = realManager ? realManager : IStunTransportManagerPtr(transportManager);
        const IStunTransportProtocolFactoryPtr usedFactory =
            realFactory ? realFactory : IStunTransportProtocolFactoryPtr(factory);
        const IStunVocabularyPtr clientVocabulary = boost::make_shared<StunVocabulary>();
        const auto clientManager = boost::make_shared<StunClientTransactionManager>(protocol, clientVocabulary);
        retransmitter = boost::make_shared<StunClientRequestRetransmitter>(service, true);
        client = boost::make_shared<StunClient>(
            std::vector<IStunClientLayerPtr>{retransmitter,
                                             boost::make_shared<StunClientFingerprinter>(clientVocabulary),
                                             boost::make_shared<StunClientShortTermAuthenticator>(credentials,
                                                                                                  clientVocabulary),
                                             boost::make_shared<StunClientResponseChecker>(clientVocabulary)},
            clientManager, retransmitter, clientManager, protocol, usedManager, usedFactory, clientVocabulary);

        const IStunVocabularyPtr serverVocabulary = boost::make_shared<StunVocabulary>();
        const auto serverManager = boost::make_shared<StunServerTransactionManager>(protocol, serverVocabulary);
        server = boost::make_shared<StunServer>(
            std::vector<IStunServerLayerPtr>{
                boost::make_shared<StunServerFingerprinter>(serverVocabulary),
                boost::make_shared<StunServerShortTermAuthenticator>(credentials, serverVocabulary),
                boost::make_shared<StunServerUnknownAttributeHandler>(serverVocabulary)},
            serverManager, serverManager, protocol, usedManager, usedFactory, serverVocabulary, false);

        agent = boost::make_shared<StunAgent>(client, server);
        agent->AddAttribute(boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerXorMappedAddress>>());
        agent->AddRequestHandler(StunMessageMethod::Binding, 1,
                                 [this](const StunTransportId& id, const IStunMessagePtr& request) {
                                     return Answer(id, request);
                                 });
        agent->AddIndicationHandler(StunMessageMethod::Binding, 0,
                                    [this](const StunTransportId& id, const IStunMessagePtr&) {
                                        indications.push_back(id);
                                    });
        agent->Start();
    }

    // Success with the address the request came from, as a connectivity check is
    // answered.
    IStunMessagePtr Answer(const StunTransportId& id, const IStunMessagePtr& request)
    {
        requests.push_back(id);
        const IStunMessagePtr response = CreateStunMessage(StunMessageClass::SuccessResponse, request->GetMethod(),
                                                           request->GetTransactionId());
        StunAttributeSerializerXorMappedAddress& mapped = *StunAttributeSerializerXorMappedAddress::Instance();
        mapped.SetIPEndPoint(id.remote.ToIPEndPoint());
        response->AddAttribute(mapped);
        return response;
    }

    IStunMessagePtr SendBinding(const StunTransportId& id)
    {
        const IStunMessagePtr request = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
        agent->SendRequest(id, request, [this](const StunRequestResult& result) { results.push_back(result); });
        return request;
    }

    boost::shared_ptr<FakeStunTransportManager> transportManager;
    boost::shared_ptr<FakeStunTransportProtocolFactory> factory;
    StunClientRequestRetransmitterPtr retransmitter;
    StunClientPtr client;
    StunServerPtr server;
    IStunAgentPtr agent;
    std::vector<StunTransportId> requests;
    std::vector<StunTransportId> indications;
    std::vector<StunRequestResult> results;
};

// Credentials of two ICE agents with fragments "A" and "B": each signs with the
// other's password and accepts the name the other one signs with.
boost::shared_ptr<MapStunShortTermCredentialsManager> Credentials(const std::string& local, const std::string& remote)
{
    auto credentials = boost::make_shared<MapStunShortTermCredentialsManager>();
    credentials->outgoing = CreateShortTermCredentials(remote + ":" + local, "password-of-" + remote);
    credentials->Accept(local + ":" + remote, "password-of-" + local);
    return credentials;
}

// An agent on its own loopback UDP transport of the real stack: the server side's half
// route, then the transport.
struct LoopbackAgent
{
    LoopbackAgent(boost::asio::io_context& service, const std::string& local, const std::string& remote)
        : transports(service)
        , protocol(transports.NewProtocol())
        , ice(service, protocol, Credentials(local, remote), transports.manager, transports.factory)
    {
        const IStunTransportProtocolPtr transport = transports.NewLoopbackUdpTransport();
        localEnd = transport->GetLocalEndPoint();
        description = transport->GetDescription();
        route = boost::make_shared<StunHalfRoute>(ice.server, localEnd, StunRouteOptions{});
        transports.manager->AddUdpTransport(transport);
    }
    ~LoopbackAgent() { transports.manager->AbortHalfRoute(localEnd); }

    StunTransportId To(const LoopbackAgent& other) const { return StunTransportId(localEnd, other.localEnd); }

    StunRealTransports transports;
    StunProtocolTapPtr protocol;
    IceAgent ice;
    StunEndPoint localEnd;
    std::string description;
    StunHalfRoutePtr route;
};

class StunAgentLoopbackTest : public ::testing::Test
{
protected:
    Tavrin::Testing::ManualClock clock;
    boost::asio::io_context service;
};

void ExpectMappedTo(const StunRequestResult& result, const StunEndPoint& expected)
{
    ASSERT_EQ(result.kind, StunRequestResultKind::Success) << result.ToErrorCode().message();
    StunAttributeSerializerXorMappedAddress& mapped = *StunAttributeSerializerXorMappedAddress::Instance();
    ASSERT_TRUE(result.response->GetAttribute(mapped));
    EXPECT_EQ(mapped.GetIPEndPoint(), expected.ToIPEndPoint());
}

// Each agent's client checks the other's server while that server's own client
// checks back: requests go to the server side, answers to the client side, on the
// one socket of each agent.
TEST_F(StunAgentLoopbackTest, TwoAgentsAnswerEachOthersChecksAtOnce)
{
    LoopbackAgent a(service, "A", "B");
    LoopbackAgent b(service, "B", "A");
    const IStunMessagePtr fromA = a.ice.SendBinding(a.To(b));
    const IStunMessagePtr fromB = b.ice.SendBinding(b.To(a));
    ASSERT_TRUE(RunUntil(service, [&] { return a.ice.results.size() == 1 && b.ice.results.size() == 1; }));

    ExpectMappedTo(a.ice.results[0], a.localEnd);
    ExpectMappedTo(b.ice.results[0], b.localEnd);
    EXPECT_EQ(a.ice.results[0].request, fromA);
    EXPECT_EQ(b.ice.results[0].request, fromB);
    EXPECT_EQ(a.ice.results[0].responseTransportId, a.To(b));
    EXPECT_EQ(b.ice.results[0].responseTransportId, b.To(a));
    EXPECT_EQ(b.ice.requests, std::vector<StunTransportId>{b.To(a)});
    EXPECT_EQ(a.ice.requests, std::vector<StunTransportId>{a.To(b)});
    for (const LoopbackAgent* agent : {&a, &b})
    {
        EXPECT_EQ(agent->ice.client->GetPendingCount(), 0u);
        EXPECT_EQ(agent->ice.retransmitter->GetTrackerCount(), 0u);
        EXPECT_EQ(agent->ice.server->GetPendingRequestCount(), 0u);
    }

    // A keep-alive indication goes from A's client to B's indication handler.
    a.ice.agent->SendIndication(a.To(b), CreateStunMessage(StunMessageClass::Indication, StunMessageMethod::Binding));
    ASSERT_TRUE(RunUntil(service, [&] { return b.ice.indications.size() == 1; }));
    EXPECT_EQ(b.ice.indications[0], b.To(a));
}

// Stop aborts the transport (in its second step): afterwards the stopped agent
// answers nothing and takes no indication; its request in flight completes once, with
// the failure of the aborted transport that the router reports, and once the agent is
// released nothing of it is left.
TEST_F(StunAgentLoopbackTest, StoppedAgentAnswersNothingAndCompletesNothing)
{
    LoopbackAgent b(service, "B", "A");
    std::unique_ptr<LoopbackAgent> a(new LoopbackAgent(service, "A", "B"));
    // Taken while A's socket is open.
    const StunTransportId bToA = b.To(*a);
    b.ice.SendBinding(bToA);
    ASSERT_TRUE(RunUntil(service, [&] { return b.ice.results.size() == 1; }));

    // A request of A's to a socket that never answers is in flight when A stops.
    boost::asio::ip::udp::socket silent(service, boost::asio::ip::udp::endpoint(
                                                     boost::asio::ip::make_address("127.0.0.1"), 0));
    // The token lives as long as the completion does.
    auto token = boost::make_shared<int>(0);
    const boost::weak_ptr<int> inFlightCompletion = token;
    std::vector<StunRequestResult> inFlight;
    a->ice.agent->SendRequest(StunTransportId(a->localEnd, StunEndPoint(silent.local_endpoint())),
                              CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding),
                              [token, &inFlight](const StunRequestResult& result) { inFlight.push_back(result); });
    token.reset();
    ASSERT_TRUE(RunUntil(service, [&] { return a->ice.client->GetPendingCount() == 1; }));

    Tavrin::Testing::ProcessLogCapture::Instance();
    Tavrin::Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Stun");
    a->ice.agent->Stop();
    EXPECT_EQ(Tavrin::Testing::ProcessLogCapture::Instance().Count("D " + a->description + " Stopped"), 1u);
    EXPECT_EQ(a->ice.retransmitter->GetTrackerCount(), 0u);

    // B checks A again and sends a keep-alive: nothing reaches A's handlers, and B's
    // check runs out its retransmissions unanswered.
    const std::size_t requestsBefore = a->ice.requests.size();
    const IStunMessagePtr check = b.ice.SendBinding(bToA);
    b.ice.agent->SendIndication(bToA, CreateStunMessage(StunMessageClass::Indication, StunMessageMethod::Binding));
    for (int step = 0; step < 20 && b.ice.results.size() == 1; ++step)
    {
        b.ice.agent->RetransmitRequest(check);
        RunBriefly(service);
    }
    ASSERT_EQ(b.ice.results.size(), 2u);
    EXPECT_EQ(b.ice.results[1].failureCode, StunFailureCode::TimedOut);
    EXPECT_EQ(a->ice.requests.size(), requestsBefore);
    EXPECT_TRUE(a->ice.indications.empty());
    ASSERT_EQ(inFlight.size(), 1u);
    EXPECT_EQ(inFlight[0].kind, StunRequestResultKind::Failure);
    EXPECT_EQ(inFlight[0].failureCode, StunFailureCode::TransportBroken);

    const boost::weak_ptr<StunClient> client = a->ice.client;
    const boost::weak_ptr<StunServer> server = a->ice.server;
    a.reset();
    RunBriefly(service);
    EXPECT_TRUE(client.expired());
    EXPECT_TRUE(server.expired());
    EXPECT_TRUE(inFlightCompletion.expired());
    EXPECT_EQ(inFlight.size(), 1u);
}

// Whichever side the protocol hands a registered indication to, the agent's handler
// gets it; the request handler put Binding into the client's vocabulary too, so the
// client side takes Binding responses.
TEST(StunAgentPairing, BothSidesOfOneProtocolReachTheAgentsHandlers)
{
    Tavrin::Testing::ManualClock clock;
    boost::asio::io_context service;
    const auto protocol = boost::make_shared<Tavrin::Testing::RecordingStunProtocol>();
    IceAgent ice(service, protocol, Credentials("A", "B"));
    const StunTransportId viaServer = Tavrin::Testing::UdpTransport(40001);
    const StunTransportId viaClient = Tavrin::Testing::UdpTransport(40002);

    ASSERT_TRUE(protocol->serverHandler.lock());
    ASSERT_TRUE(protocol->clientHandler.lock());
    EXPECT_NE(protocol->serverHandler.lock(), protocol->clientHandler.lock());
    protocol->serverHandler.lock()->OnStunMessage(
        viaServer, CreateStunMessage(StunMessageClass::Indication, StunMessageMethod::Binding));
    protocol->clientHandler.lock()->OnStunMessage(
        viaClient, CreateStunMessage(StunMessageClass::Indication, StunMessageMethod::Binding));
    EXPECT_EQ(ice.indications, (std::vector<StunTransportId>{viaServer, viaClient}));

    EXPECT_TRUE(protocol->clientVocabulary->IsMethodAllowed(StunMessageMethod::Binding, StunMessageClass::SuccessResponse));
    EXPECT_EQ(protocol->clientVocabulary->GetMethodValue(StunMessageMethod::Binding, StunMessageClass::Request), 1u);
    EXPECT_EQ(protocol->serverVocabulary->GetMethodValue(StunMessageMethod::Binding, StunMessageClass::Request), 1u);
    EXPECT_EQ(protocol->serverVocabulary->GetMethodValue(StunMessageMethod::Binding, StunMessageClass::Indication), 0u);

    // Stopping the server alone leaves the transports up; the agent's Stop aborts
    // them once, after both factories were stopped.
    ice.server->Stop();
    EXPECT_TRUE(ice.transportManager->calls.empty());
    ice.agent->Stop();
    EXPECT_EQ(ice.transportManager->calls, std::vector<std::string>{"StopDestination"});
    EXPECT_EQ(ice.transportManager->stoppedDestinations, std::vector<IStunProtocolPtr>{protocol});
    EXPECT_EQ(ice.factory->stops, 3);
}

} // namespace
