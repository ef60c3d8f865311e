// The ICE transport over a scripted agent: when the checks start, what goes to the
// agent and to the session, the connected component's channel, how Close and Abort
// end the agent.
#include "Endpoint/PeerToPeer/PeerToPeerTransportIce.h"

#include "Endpoint/PeerToPeer/IPeerToPeerTransportHandler.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportFactoryIce.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportIceCandidateRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoIceRecord.h"
#include "Endpoint/PeerToPeer/RecordBytes.h"
#include "Endpoint/PeerToPeer/RecordingTransportHandler.h"
#include "Endpoint/PeerToPeer/ScriptedIceAgent.h"
#include "IO/FakeMessageChannel.h"
#include "IO/FakeStreamChannel.h"
#include "IO/IOServiceSingleton.h"
#include "Net/Ice/IceCandidate.h"
#include "Support/IOServiceRunner.h"
#include "Support/ManualClock.h"
#include "Support/PollUntil.h"
#include "Support/ServiceSteps.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {
namespace {

using Net::Ice::IceCandidateType;
using Net::Ice::IIceCandidatePtr;
using Net::Stun::StunProtocolType;
using Testing::RecordingTransportHandler;
using Testing::RunAWhile;
using Testing::ScriptedIceAgent;
using Testing::View;
using Testing::Written;

// These two texts feed both the information that PeerInfo writes and the call expected in
// kCredentials, so the lists below prove that the peer's credentials reach the agent unchanged.
const char* const kPeerUser = "peer";
const char* const kPeerPassword = "peerpasswordof24chars000";

// The text must be a well-formed numeric address: make_address throws on anything else and does no
// name lookup.
Net::Stun::StunAddress Address(const char* text)
{
    return Net::Stun::StunAddress(boost::asio::ip::make_address(text));
}

IIceCandidatePtr LocalCandidate(StunProtocolType transport, std::uint16_t port = 5000,
                                IceCandidateType type = IceCandidateType::Host)
{
    // The value is wrapped by hand because the two branches of the conditional need a common type,
    // and an enumerator and boost::none have none. A UDP candidate ends up with no TCP type at
    // all.
    const boost::optional<Net::Ice::IceTcpType> tcpType =
        transport == StunProtocolType::Tcp ? boost::optional<Net::Ice::IceTcpType>(Net::Ice::IceTcpType::Passive)
                                           : boost::none;
    return boost::make_shared<Net::Ice::IceCandidate>(1, 1, "H1", transport, type, tcpType, 2130706431u,
                                                      Address("10.0.0.1"), port, Address("10.0.0.9"), 7000);
}

// The peer's information with count host candidates (UDP, ports 6000 on).
std::string PeerInfo(std::size_t count, bool complete = false)
{
    // The ports tell the candidates apart: a count of 2 gives 6000 and 6001. With a count of 0 the
    // record still carries the credentials and the complete flag, which is how the cases send a
    // bare refresh or a bare end marker.
    std::vector<PeerToPeerTransportIceCandidateRecord> candidates;
    for (std::size_t i = 0; i < count; ++i)
        candidates.emplace_back(1, "P1", IceCandidateType::Host, StunProtocolType::Udp, boost::none, 2130706431u,
                                Address("10.0.0.2"), static_cast<std::uint32_t>(6000 + i));
    return Written(PeerToPeerTransportInfoIceRecord(kPeerUser, kPeerPassword, complete, candidates));
}

// A transport over a scripted agent on the process's I/O service, which the test
// runs on its own thread.
struct IceTransport
{
    // This service is shared by all the fixtures that use the singleton, so work that one leaves
    // queued runs when a later one runs the service. The scripted agent is always built on it,
    // even if the constructor is given another service for the transport.
    IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
    boost::shared_ptr<ScriptedIceAgent> agent = boost::make_shared<ScriptedIceAgent>(service);
    boost::shared_ptr<RecordingTransportHandler> handler = boost::make_shared<RecordingTransportHandler>();
    // Declared last, so it is destroyed first, while the fixture still holds the handler and the
    // agent. Cases that reset it early can go on reading the agent's calls, since the agent is
    // held separately.
    boost::shared_ptr<PeerToPeerTransportIce> transport;

    explicit IceTransport(PeerToPeerSessionRole role = PeerToPeerSessionRole::Initiator,
                          IO::io_service* own = nullptr)
    {
        // The factory captures its own shared pointer rather than the fixture, so it stays valid
        // however long the transport keeps it.
        const boost::shared_ptr<ScriptedIceAgent> scripted = agent;
        // Create runs the factory before it returns: mode, role, handler and locator are already
        // set on the agent when the constructor ends, and tests read them without starting the
        // transport.
        transport = PeerToPeerTransportIce::Create(
            own ? *own : service, 3, role, PeerToPeerTransportIce::ServerInformationProvider(),
            [scripted](IO::io_service&, std::int32_t mode, Net::Ice::IceAgentRole role,
                       const Net::Ice::IIceAgentHandlerPtr& handler, const Net::Ice::IceRemoteServersLocator& locator) {
                scripted->mode = mode;
                scripted->role = role;
                scripted->handler = handler;
                scripted->locator = locator;
                return scripted;
            });
    }

    void Start()
    {
        // Start only posts its work. Running the service here carries it out on the calling
        // thread, so afterwards the session has its gathering report and the agent its Start. A
        // case that needs the gap between the two calls transport->Start itself.
        transport->Start(handler);
        RunAWhile(service);
    }
    void LocalBatch(StunProtocolType transportType = StunProtocolType::Udp)
    {
        // Calls the transport as the agent would, straight on the calling thread, so whatever it
        // asks of the agent has been recorded when this returns.
        transport->OnLocalCandidates(1, {LocalCandidate(transportType)});
    }
    void PeerBatch(std::size_t count, bool complete = false)
    {
        const std::string info = PeerInfo(count, complete);
        // Success is expected of every batch, also of one without candidates.
        EXPECT_EQ(transport->HandleTransportInfo(View(info)), PeerToPeerTerminationReason::Success);
    }
};

// The call that creation alone makes. It heads every expected list, even for cases that never
// start the transport.
const std::vector<std::string> kCreated{"AddMediaStream 1 1"};

// The agent is stopped exactly 20 ms after now, the grace of the closed-channel
// manager, and not before.
void ExpectAgentStoppedAfterTheGrace(Testing::ManualClock& clock, IceTransport& t)
{
    // The clock must not have moved since the Close or the drop, or the two steps miss the edge:
    // the first stops at 19,999,999 ns, the second lands on 20,000,000 ns.
    clock.Advance(boost::chrono::milliseconds(20) - boost::chrono::nanoseconds(1));
    // An expired timer acts only when the service runs, so without this the count of 0 would hold
    // even if the agent were stopped too early.
    RunAWhile(t.service);
    EXPECT_EQ(t.agent->Count("Stop"), 0u);
    clock.Advance(boost::chrono::nanoseconds(1));
    RunAWhile(t.service);
    EXPECT_EQ(t.agent->Count("Stop"), 1u);
}

// The first list is taken by value and extended as a copy, so kCreated stays as it is for the next
// case.
std::vector<std::string> Then(std::vector<std::string> calls, const std::vector<std::string>& more)
{
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
}

// The transport sets the credentials again for every piece of peer information, so this entry
// appears once per PeerBatch in the lists below. The first operand is made a std::string because
// two C strings cannot be added.
const std::string kCredentials = std::string("SetRemoteCredentials ") + kPeerUser + " " + kPeerPassword;

} // namespace

// Each case drives a fresh transport and names the agent's calls that follow, in
// order; each runs many times, so that the case on two threads meets its race.
TEST(PeerToPeerTransportIce, WhatEachStepAsksOfTheAgent)
{
    // One clock serves all cases and rounds and is never set back. That works because the cases
    // measure from the moment of their own Close. It stands before the table because some steps
    // capture it by reference.
    Testing::ManualClock clock;
    const struct
    {
        const char* name;
        std::function<void(IceTransport&)> steps;
        // Compared as a whole with what the agent recorded, so a call too many, a missing one or a
        // changed order fails the case.
        std::vector<std::string> calls;
    } cases[] = {
        {"local batch, then the peer's: checks start with the peer's first batch",
         [](IceTransport& t) {
             // The first local batch asks nothing of the agent. PeerBatch(1) then gives
             // credentials, "AddRemoteCandidates 1 1" and StartChecks. PeerBatch(2) gives
             // credentials and "AddRemoteCandidates 1 2", the last number being the batch's size,
             // with no second StartChecks.
             t.Start();
             t.LocalBatch();
             t.PeerBatch(1);
             t.PeerBatch(2);
             t.LocalBatch();
         },
         Then(kCreated, {"Start", kCredentials, "AddRemoteCandidates 1 1", "StartChecks", kCredentials,
                         "AddRemoteCandidates 1 2"})},
        {"the peer's batch, then a local one: checks start with the local batch",
         [](IceTransport& t) {
             // The peer's candidates go to the agent at once even though there is no local one
             // yet; only StartChecks waits, and the first LocalBatch releases it. The later
             // batches must not start the checks again.
             t.Start();
             t.PeerBatch(1);
             t.LocalBatch();
             t.LocalBatch();
             t.PeerBatch(1);
         },
         Then(kCreated, {"Start", kCredentials, "AddRemoteCandidates 1 1", "StartChecks", kCredentials,
                         "AddRemoteCandidates 1 1"})},
        {"no candidates from the peer only refresh the credentials; its end marker reaches the agent",
         [](IceTransport& t) {
             // A local batch is there, yet PeerBatch(0) starts no checks: it takes a real
             // candidate from the peer, not just its information. The second call differs only in
             // the flag and adds the end marker after the credentials.
             t.Start();
             t.LocalBatch();
             t.PeerBatch(0);
             t.PeerBatch(0, true);
         },
         Then(kCreated, {"Start", kCredentials, kCredentials, "SetRemoteCandidatesComplete 1"})},
        {"local and peer batches on two threads at once: checks start once",
         [](IceTransport& t) {
             t.Start();
             // Either batch may come second and so be the one that starts the checks. The expected
             // list is the same both ways, because the local batch itself leaves no call and
             // StartChecks must follow AddRemoteCandidates.
             std::thread local([&t] { t.LocalBatch(); });
             t.PeerBatch(1);
             // The thread uses t by reference, so it must end before the calls are counted and
             // before t goes out of scope.
             local.join();
             EXPECT_EQ(t.agent->Count("StartChecks"), 1u);
         },
         Then(kCreated, {"Start", kCredentials, "AddRemoteCandidates 1 1", "StartChecks"})},
        {"IsConnected asks the agent up to component 256, and above it answers false itself",
         [](IceTransport& t) {
             // Asked twice about 256, the agent is called twice and its answer is passed on: false
             // first, then true once the flag is set. The question about 257 leaves no entry in
             // the list, though the agent would have said true.
             EXPECT_FALSE(t.transport->IsConnected(256));
             t.agent->connected = true;
             EXPECT_TRUE(t.transport->IsConnected(256));
             EXPECT_FALSE(t.transport->IsConnected(257));
         },
         Then(kCreated, {"IsComponentConnected 1 256", "IsComponentConnected 1 256"})},
        {"a UDP component keeps the agent's message channel",
         [](IceTransport& t) {
             t.Start();
             // The agent offers both kinds of channel, so the choice must come from the
             // candidates' protocol and not from which channel happens to exist.
             t.agent->messageChannel = boost::make_shared<Testing::FakeMessageChannel>(t.service);
             t.agent->streamChannel = boost::make_shared<Testing::FakeStreamChannel>(t.service);
             const IIceCandidatePtr local = LocalCandidate(StunProtocolType::Udp);
             t.transport->OnConnected(1, local, LocalCandidate(StunProtocolType::Udp, 6000));
             // The channel was fetched once, inside OnConnected. The getters answer from what was
             // kept, which is why the list has a single GetMessageChannel.
             EXPECT_EQ(t.transport->GetConnectedMessageChannel(1), t.agent->messageChannel);
             EXPECT_FALSE(t.transport->GetConnectedStreamChannel(1));
             EXPECT_EQ(t.transport->GetConnectedLocalCandidate(1), local);
             // Component 2 never connected, so the answer is null rather than component 1's
             // candidate.
             EXPECT_FALSE(t.transport->GetConnectedLocalCandidate(2));
             // The service is not run after OnConnected, so the connected report is made within
             // that call and not posted.
             EXPECT_EQ(t.handler->Reports(), (std::vector<std::string>{"ICE gathered", "ICE connected"}));
         },
         Then(kCreated, {"Start", "GetMessageChannel 1 1"})},
        {"a TCP component keeps the agent's byte stream",
         [](IceTransport& t) {
             // The mirror of the UDP case: again both channels are on offer, and the TCP
             // candidates must select the stream.
             t.Start();
             t.agent->messageChannel = boost::make_shared<Testing::FakeMessageChannel>(t.service);
             t.agent->streamChannel = boost::make_shared<Testing::FakeStreamChannel>(t.service);
             t.transport->OnConnected(1, LocalCandidate(StunProtocolType::Tcp),
                                      LocalCandidate(StunProtocolType::Tcp, 6000));
             EXPECT_EQ(t.transport->GetConnectedStreamChannel(1), t.agent->streamChannel);
             EXPECT_FALSE(t.transport->GetConnectedMessageChannel(1));
         },
         Then(kCreated, {"Start", "GetStreamChannel 1 1"})},
        {"Close after a UDP connection closes the channel and stops the agent 20 ms later",
         [&clock](IceTransport& t) {
             t.Start();
             const auto channel = boost::make_shared<Testing::FakeMessageChannel>(t.service);
             t.agent->messageChannel = channel;
             t.agent->connected = true;
             t.transport->OnConnected(1, LocalCandidate(StunProtocolType::Udp),
                                      LocalCandidate(StunProtocolType::Udp, 6000));
             // Close asks the agent for the channel again, hence the second GetMessageChannel in
             // the list, and closes it within the call. Only the stop of the agent is delayed.
             t.transport->Close();
             EXPECT_EQ(channel->closes, 1);
             EXPECT_EQ(channel->aborts, 0);
             ExpectAgentStoppedAfterTheGrace(clock, t);
             // Dropped before the calls are compared, so that the list also shows that dropping a
             // closed transport does not stop the agent a second time.
             t.transport.reset();
         },
         Then(kCreated, {"Start", "GetMessageChannel 1 1", "GetMessageChannel 1 1", "Stop"})},
        {"Abort aborts the TCP stream and stops the agent at once",
         [](IceTransport& t) {
             t.Start();
             const auto channel = boost::make_shared<Testing::FakeStreamChannel>(t.service);
             t.agent->streamChannel = channel;
             t.agent->connected = true;
             t.transport->OnConnected(1, LocalCandidate(StunProtocolType::Tcp),
                                      LocalCandidate(StunProtocolType::Tcp, 6000));
             // Neither the clock nor the service moves after this, so the Stop in the list was
             // made inside Abort itself, without the grace that Close gives.
             t.transport->Abort();
             EXPECT_EQ(channel->aborts, 1);
             t.transport.reset();
         },
         Then(kCreated, {"Start", "GetStreamChannel 1 1", "GetStreamChannel 1 1", "Stop"})},
        {"Abort before the posted start has run: the agent stays stopped",
         [](IceTransport& t) {
             // Starts the transport directly, not through t.Start(), so that the posted work is
             // still waiting when Abort comes. When it runs, the session still hears that
             // gathering is complete, but the agent is not started: the list holds Stop and no
             // Start.
             t.transport->Start(t.handler);
             t.transport->Abort();
             RunAWhile(t.service);
             EXPECT_EQ(t.agent->GetState(), Net::Ice::IceAgentState::Stopped);
             EXPECT_EQ(t.handler->Reports(), std::vector<std::string>{"ICE gathered"});
             t.transport.reset();
         },
         Then(kCreated, {"Stop"})},
        {"Close before any connection ends no channel and stops the agent 20 ms later",
         [&clock](IceTransport& t) {
             t.Start();
             t.transport->Close();
             // The service runs with the clock still, so a stop posted without a delay would show
             // up here. The grace thus applies even when there is no channel to close.
             RunAWhile(t.service);
             EXPECT_EQ(t.agent->Count("Stop"), 0u);
             clock.Advance(boost::chrono::milliseconds(20));
             RunAWhile(t.service);
             t.transport.reset();
         },
         Then(kCreated, {"Start", "Stop"})},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 20; ++round)
        {
            // A new agent each round keeps the lists apart: a stop still owed by a transport
            // dropped in an earlier round lands on that round's agent, not on this one.
            IceTransport t;
            c.steps(t);
            EXPECT_EQ(t.agent->Calls(), c.calls);
            // HasFailure also sees the expectations inside the steps and the helpers. Leaving at
            // the first failure keeps one broken case from being reported again in each remaining
            // round.
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

TEST(PeerToPeerTransportIce, TheInformationCarriesCredentialsAndSignalledCandidates)
{
    IceTransport t;
    t.Start();
    const Utility::SimpleBuffer first = t.transport->GetTransportInfo();
    // Read before any local candidate is known: the credentials are there already, the candidate
    // list is empty and not marked complete.
    const PeerToPeerTransportInfoIceRecord info{Utility::ConstBufferDescriptor(first)};
    EXPECT_EQ(info.GetUserName(), "ufrg");
    EXPECT_EQ(info.GetPassword(), "localpasswordof24chars00");
    EXPECT_FALSE(info.GetCandidatesComplete());
    EXPECT_TRUE(boost::empty(info.GetCandidates()));

    // A host candidate has no related address, a reflexive one has; a type that the
    // record cannot carry is left out, and the information still goes.
    t.transport->OnLocalCandidates(1, {LocalCandidate(StunProtocolType::Udp),
                                       LocalCandidate(StunProtocolType::Tcp, 5001, IceCandidateType::ServerReflexive),
                                       LocalCandidate(StunProtocolType::Udp, 5002, IceCandidateType::Tunneled)});
    // The only candidate of this batch is of a type that is left out, so the batch tests that the
    // information is sent with an empty list instead of being held back.
    t.transport->OnLocalCandidates(1, {LocalCandidate(StunProtocolType::Udp, 5003, IceCandidateType::NatAssisted)});
    t.transport->OnLocalCandidatesComplete(1);
    const std::vector<std::string> infos = t.handler->Infos();
    // Two batches and the end marker make three. This must be fatal because the lines below index
    // up to 2.
    ASSERT_EQ(infos.size(), 3u);
    const PeerToPeerTransportInfoIceRecord batch(View(infos[0]));
    // Each candidate becomes one line of text, so that one comparison covers number, order,
    // related address and TCP type.
    std::vector<std::string> shown;
    for (const PeerToPeerTransportIceCandidateRecord& candidate : batch.GetCandidates())
        shown.push_back(std::to_string(candidate.GetPort()) + (candidate.HasRelatedAddress() ? " related " +
                        candidate.GetRelatedAddress().ToString() + ":" + std::to_string(candidate.GetRelatedPort())
                        : std::string()) + (candidate.HasTcpType() ? " tcp" : ""));
    EXPECT_EQ(shown, (std::vector<std::string>{"5000", "5001 related 10.0.0.9:7000 tcp"}));
    EXPECT_TRUE(boost::empty(PeerToPeerTransportInfoIceRecord(View(infos[1])).GetCandidates()));
    // An empty batch must not pass for the end marker: only the complete flag tells the two apart.
    EXPECT_FALSE(PeerToPeerTransportInfoIceRecord(View(infos[1])).GetCandidatesComplete());
    const PeerToPeerTransportInfoIceRecord end(View(infos[2]));
    EXPECT_TRUE(end.GetCandidatesComplete());
    // The end marker does not repeat the candidates sent before; it carries the credentials and
    // the flag alone.
    EXPECT_TRUE(boost::empty(end.GetCandidates()));
    EXPECT_EQ(end.GetUserName(), "ufrg");
}

TEST(PeerToPeerTransportIce, APeerHostCandidateIsItsOwnRelatedAddressAndTheRoleFollowsTheSession)
{
    IceTransport t(PeerToPeerSessionRole::Responder);
    EXPECT_EQ(t.agent->role, Net::Ice::IceAgentRole::Controlled);
    EXPECT_EQ(t.agent->mode, 3);
    // The temporary fixture lives until the end of this statement, long enough for its agent's
    // role to be read.
    EXPECT_EQ(IceTransport(PeerToPeerSessionRole::Initiator).agent->role, Net::Ice::IceAgentRole::Controlling);
    // The transport has not been started, yet the peer's information is accepted and its candidate
    // handed to the agent.
    t.PeerBatch(1);
    ASSERT_EQ(t.agent->remoteCandidates.size(), 1u);
    const IIceCandidatePtr candidate = t.agent->remoteCandidates.front();
    EXPECT_EQ(candidate->GetStreamId(), 1);
    EXPECT_EQ(candidate->GetRelatedEndPoint().ToString(), "10.0.0.2");
    EXPECT_EQ(candidate->GetRelatedPort(), 6000);
    EXPECT_EQ(candidate->GetPort(), 6000);
    EXPECT_EQ(t.transport->GetLockLevel(), Net::NetLockLevel(5001));
}

TEST(PeerToPeerTransportIce, TheLocatorAnswersWithTheProvidersServersInOrderWhileTheTransportLives)
{
    IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
    // Both end points are kept here because the answer is compared by pointer: the locator must
    // hand on these very objects.
    const auto first = boost::make_shared<Net::Ice::IceRemoteServerEndPoint>(
        boost::make_shared<Net::TcpResolverQuery>("stun.one", "3478"));
    const auto second = boost::make_shared<Net::Ice::IceRemoteServerEndPoint>(
        boost::make_shared<Net::TcpResolverQuery>("stun.two", "3478"));
    int asked = 0;
    // The provider captures by reference, so the counter and the end points are declared before
    // the transport that calls it. It answers within the call, so the result can be checked as
    // soon as the locator returns.
    const PeerToPeerTransportIce::ServerInformationProvider provider =
        [&](const PeerToPeerTransportIce::ServerInformationCallback& callback) {
            ++asked;
            callback({boost::make_shared<Net::Ice::TurnServerInformation>(first, "u", "p", "r"),
                      boost::make_shared<Net::Ice::TurnServerInformation>(second, "", "", "")});
        };
    const auto agent = boost::make_shared<ScriptedIceAgent>(service);
    auto transport = PeerToPeerTransportIce::Create(
        service, 3, PeerToPeerSessionRole::Initiator, provider,
        [agent](IO::io_service&, std::int32_t, Net::Ice::IceAgentRole, const Net::Ice::IIceAgentHandlerPtr&,
                const Net::Ice::IceRemoteServersLocator& locator) {
            // The agent keeps the locator after the transport has gone, which makes the second
            // half of the test possible.
            agent->locator = locator;
            return agent;
        });
    std::vector<Net::Ice::IceRemoteServerEndPointPtr> answered;
    agent->locator([&](const std::vector<Net::Ice::IceRemoteServerEndPointPtr>& servers) { answered = servers; });
    EXPECT_EQ(answered, (std::vector<Net::Ice::IceRemoteServerEndPointPtr>{first, second}));
    transport.reset();
    // Without this the servers of the first answer would still be there, and the last check could
    // not tell an empty answer or none from a repeated one.
    answered.clear();
    agent->locator([&](const std::vector<Net::Ice::IceRemoteServerEndPointPtr>& servers) { answered = servers; });
    // Still 1: once the transport is gone, the locator no longer turns to the provider.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(answered.empty());
}

// A transport dropped while connected stopped its agent at once, closing the socket
// under its component's channel: the multiple-connection channel lets the transport
// go as it drops the connection's reliable stream, whose last packet (the reset or
// acknowledgement that ends the peer's stream) then failed on the closed socket, and
// the peer held its connection, its agent and its sockets for its whole close time-out
// (30 s). Dropped, a transport gives its component the grace of Close: the agent
// stops 20 ms later.
TEST(PeerToPeerTransportIce, RegressionADroppedConnectedTransportStopsItsAgentAfterTheGraceOfClose)
{
    Testing::ManualClock clock;
    // The clock runs on from one turn to the next; the second starts at 20 ms and measures its own
    // grace from there.
    for (const StunProtocolType transport : {StunProtocolType::Udp, StunProtocolType::Tcp})
    {
        SCOPED_TRACE(transport == StunProtocolType::Udp ? "UDP" : "TCP");
        IceTransport t;
        t.Start();
        const auto messageChannel = boost::make_shared<Testing::FakeMessageChannel>(t.service);
        const auto streamChannel = boost::make_shared<Testing::FakeStreamChannel>(t.service);
        t.agent->messageChannel = messageChannel;
        t.agent->streamChannel = streamChannel;
        // Set before the drop, since the grace is for a transport with a connected component.
        t.agent->connected = true;
        t.transport->OnConnected(1, LocalCandidate(transport), LocalCandidate(transport, 6000));
        t.transport.reset();
        // The clock has not moved, so this runs only what is due at once. A channel closed or a
        // stop posted by the destructor would be seen by the checks that follow.
        RunAWhile(t.service);
        // The channel is its user's to end; nothing of it is closed here.
        EXPECT_EQ(messageChannel->closes + messageChannel->aborts + streamChannel->closes + streamChannel->aborts, 0);
        ExpectAgentStoppedAfterTheGrace(clock, t);
    }
}

// Start once posted the session's CandidateGatheringComplete and the agent's Start as
// two items; with several I/O threads the agent's first batch could then reach the
// session first, and go to a peer that had not yet had the session's initiate.
TEST(PeerToPeerTransportIce, RegressionGatheringCompleteReachesTheSessionBeforeTheFirstBatch)
{
    // Several threads are needed for two posted items to overtake each other. The runner is
    // declared outside the loop so that its service outlives each round's transport.
    Testing::IOServiceRunner runner(4);
    for (int round = 0; round < 500; ++round)
    {
        IceTransport t(PeerToPeerSessionRole::Initiator, &runner.Service());
        // Must be set before Start, because the agent's Start may run on another thread right away
        // and hands this batch over from there.
        t.agent->batchOnStart = {LocalCandidate(StunProtocolType::Udp)};
        t.transport->Start(t.handler);
        // Waits for both reports, as they come from the runner's threads; the order is looked at
        // only when the two are in.
        ASSERT_TRUE(Testing::PollUntil([&] { return t.handler->Count() == 2; }));
        ASSERT_EQ(t.handler->Reports(), (std::vector<std::string>{"ICE gathered", "ICE info"})) << "round " << round;
    }
}

TEST(PeerToPeerTransportFactoryIce, MakesIndependentTransportsOfItsModeNamedIce)
{
    IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
    // One agent per Create, in the order of the calls, so that index 0 belongs to the responder
    // and index 1 to the initiator.
    std::vector<boost::shared_ptr<ScriptedIceAgent>> agents;
    // The mode 2 given here must come out again at the agent's factory.
    PeerToPeerTransportFactoryIce factory(
        2, PeerToPeerTransportIce::ServerInformationProvider(),
        [&agents](IO::io_service& s, std::int32_t mode, Net::Ice::IceAgentRole role,
                  const Net::Ice::IIceAgentHandlerPtr&, const Net::Ice::IceRemoteServersLocator&) {
            agents.push_back(boost::make_shared<ScriptedIceAgent>(s));
            agents.back()->mode = mode;
            agents.back()->role = role;
            return agents.back();
        });
    EXPECT_EQ(factory.GetName(), "ICE");
    EXPECT_EQ(factory.GetDisplayName(), "ICE");
    const IPeerToPeerTransportPtr first = factory.Create(service, PeerToPeerSessionRole::Responder);
    const IPeerToPeerTransportPtr second = factory.Create(service, PeerToPeerSessionRole::Initiator);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->GetName(), "ICE");
    // Two transports must have asked for two agents, so they share none. Fatal, because the checks
    // below index into the list.
    ASSERT_EQ(agents.size(), 2u);
    EXPECT_EQ(agents[0]->mode, 2);
    EXPECT_EQ(agents[0]->role, Net::Ice::IceAgentRole::Controlled);
    EXPECT_EQ(agents[1]->role, Net::Ice::IceAgentRole::Controlling);
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
