/*
 * Drives the UDP, TCP active, TCP passive and TURN TCP candidate managers against recording fakes
 * and pins down which check each one builds for a pair and what that check reports. A test builds
 * a pair around a manager, lets the manager or the pair create the check, then finishes connects
 * and requests by hand through the completions the fakes stored. The outcome is read from shared
 * recorders: the handler's calls, the STUN client's requests and the transport manager's TCP
 * registrations. Those registrations steer the choice of check, so table tests clear them before
 * each row. A connection has to be registered before a standard check can run over it.
 */
#include "Net/Ice/IceCandidateManagerTcpActiveOpen.h"

#include "Net/Ice/FakeIceCandidateManager.h"
#include "Net/Ice/FakeIceTransportManager.h"
#include "Net/Ice/IceCandidateManagerTcpPassiveOpen.h"
#include "Net/Ice/IceCandidateManagerTcpTurnActiveOpen.h"
#include "Net/Ice/IceCandidateManagerUdp.h"
#include "Net/Ice/IceCandidatePair.h"
#include "Net/Ice/IceCheckFail.h"
#include "Net/Ice/IceCheckStandard.h"
#include "Net/Ice/IceCheckTcpActiveOpen.h"
#include "Net/Ice/IceCheckTcpTurnActiveOpen.h"
#include "Net/Ice/IceTestContext.h"
#include "Net/Ice/PlainBindingRequestFactory.h"
#include "Net/Ice/RecordingTurnClient.h"
#include "Net/Stun/FakeStunStreamTransport.h"
#include "Net/Stun/FakeStunTransportManager.h"
#include "Net/Stun/StunMessage.h"
#include "Support/ProcessLogCapture.h"

#include <gtest/gtest.h>

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/error.hpp>
#include <boost/make_shared.hpp>

#include <string>
#include <typeinfo>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace {

using namespace Testing;
// Compared as a whole, so a test using it fixes the order and the number of the calls as well as
// their text.
typedef std::vector<std::string> Calls;

const Stun::StunProtocolType Udp = Stun::StunProtocolType::Udp;
const Stun::StunProtocolType Tcp = Stun::StunProtocolType::Tcp;

Stun::StunEndPoint EndPoint(Stun::StunProtocolType protocol, const char* address, std::uint16_t port)
{
    return Stun::StunEndPoint(protocol, Address(address), port);
}

// Writes the reports of a check into one ordered list, so a test can see that a transport failure
// arrives before the failed check.
struct RecordingCheckHandler : IIceCheckHandler
{
    void OnCheckSucceeded(const IIceCheckPtr& check, const Stun::StunTransportId&, const Stun::IStunMessagePtr&,
                          const Stun::StunTransportId&, const Stun::IStunMessagePtr&) override
    {
        calls.push_back("Succeeded");
        checks.push_back(check);
    }
    void OnCheckErrorResponse(const IIceCheckPtr& check, const Stun::StunTransportId&, const Stun::IStunMessagePtr&,
                              const Stun::StunTransportId&, const Stun::IStunMessagePtr&) override
    {
        calls.push_back("ErrorResponse");
        checks.push_back(check);
    }
    void OnCheckFailed(const IIceCheckPtr& check) override
    {
        calls.push_back("Failed");
        checks.push_back(check);
    }
    // Gets no check to store, so checks can be shorter than calls: a timed-out request adds two
    // calls, TransportFailure and Failed, but one check.
    void OnTransportFailure(const Stun::StunTransportId& transportId, Stun::StunFailureCode) override
    {
        calls.push_back("TransportFailure " + transportId.local.ToString());
    }
    Calls calls;
    std::vector<IIceCheckPtr> checks;
};

// A factory whose TCP connects wait for the test.
struct ConnectingFactory : Stun::Testing::FakeStunTransportProtocolFactory
{
    using FakeStunTransportProtocolFactory::FakeStunTransportProtocolFactory;
    // Keeps the completion instead of calling it, which leaves the connect pending. A test can
    // change the pair in between and then finish the connect with an error or a transport.
    void AsyncCreateTcpTransport(const Stun::StunAddress& local, const Stun::StunEndPoint& remote,
                                 const Stun::StunTransportConnectCompletion& completion) override
    {
        connects.push_back(local.ToString() + " " + remote.ToString());
        completions.push_back(completion);
    }
    Calls connects;
    std::vector<Stun::StunTransportConnectCompletion> completions;
};

// Wires the recording fakes into one check context. The tests derive their expectations from what
// these fakes hold after each step.
class IceCandidateManagersTest : public ::testing::Test
{
protected:
    IceCandidateManagersTest()
        : handler(boost::make_shared<RecordingCheckHandler>()),
          transportManager(boost::make_shared<FakeIceTransportManager>()),
          factory(boost::make_shared<ConnectingFactory>(ice.service)),
          turnClient(boost::make_shared<RecordingTurnClient>(ice.service))
    {
        // The context is filled here, before a test creates a check from it, so the checks report
        // to this handler and reach these fakes.
        ice.context->CheckHandler = handler;
        ice.context->TurnClient = turnClient;
        ice.context->TransportManager = transportManager;
        ice.context->BindingRequestFactory = boost::make_shared<PlainBindingRequestFactory>();
        // Direct TCP connects go through this factory and therefore wait for the test. Connects
        // through a TURN server go to turnClient instead.
        ice.stunClient->transportFactory = factory;
    }

    // Builds a host pair in component 1 of stream 1 and keeps a reference to it in pairs. For UDP,
    // localType is none and the remote type stays none too.
    IIceCandidatePairPtr Pair(const IIceCandidateManagerPtr& manager, Stun::StunProtocolType transport,
                              boost::optional<IceTcpType> localType, const char* localAddress, std::uint16_t localPort,
                              const char* remoteAddress, std::uint16_t remotePort)
    {
        // The remote type is the counterpart of the local one: Active faces Passive, Passive faces
        // Active, and Simultaneous faces Simultaneous.
        boost::optional<IceTcpType> remoteType;
        if (localType)
            remoteType = *localType == IceTcpType::Active ? IceTcpType::Passive
                         : *localType == IceTcpType::Passive ? IceTcpType::Active
                                                               : IceTcpType::Simultaneous;
        // The local candidate carries the manager. StartCheck on the pair is given nothing but the
        // context, so this is how the pair comes to the right kind of check.
        const IIceLocalCandidatePtr local = boost::make_shared<IceLocalCandidate>(
            1, 1, "L", transport, IceCandidateType::Host, IceCandidateType::Host, localType, 100,
            Address(localAddress), localPort, manager);
        const IIceCandidatePtr remote = boost::make_shared<IceCandidate>(
            1, 1, "R", transport, IceCandidateType::Host, remoteType, 100, Address(remoteAddress), remotePort,
            Address(remoteAddress), remotePort);
        pairs.push_back(boost::make_shared<IceCandidatePair>(local, remote, 100, IceAgentRole::Controlling));
        return pairs.back();
    }

    // Declared first because members are built in declaration order and the initializers of
    // factory and turnClient use ice.service.
    IceTestContext ice;
    boost::shared_ptr<RecordingCheckHandler> handler;
    boost::shared_ptr<FakeIceTransportManager> transportManager;
    boost::shared_ptr<ConnectingFactory> factory;
    boost::shared_ptr<RecordingTurnClient> turnClient;
    // Keeps the pairs alive while a test runs, since a check does not own its pair. A test that
    // wants a pair to go away has to clear this list as well as its own pointer.
    std::vector<IIceCandidatePairPtr> pairs;
};

// Creates a check for each row and compares its class, the registrations it added and the
// transport id the pair then maps to.
TEST_F(IceCandidateManagersTest, CreateCheckByManagerPortAndRegistration)
{
    const IIceCandidateManagerPtr udp = boost::make_shared<IceCandidateManagerUdp>();
    const IIceCandidateManagerPtr active = boost::make_shared<IceCandidateManagerTcpActiveOpen>();
    const IIceCandidateManagerPtr passive = boost::make_shared<IceCandidateManagerTcpPassiveOpen>();
    struct Case
    {
        const char* name;
        IIceCandidateManagerPtr manager;
        Stun::StunProtocolType transport;
        boost::optional<IceTcpType> tcpType;
        std::uint16_t localPort;
        std::uint16_t remotePort;
        // A connection between the two addresses, registered before: its ports.
        std::uint16_t registeredLocal;
        // Zero ports mean that nothing is registered before the check is created.
        std::uint16_t registeredRemote;
        // A reference, because type_info cannot be copied; the object that typeid yields lives
        // until the program ends.
        const std::type_info& check;
        // Counts what CreateCheck itself registers, without the connection the row registered
        // beforehand.
        std::size_t newRegistrations;
        // The ports expected in the mapped id. They differ from the pair's ports when a registered
        // connection supplies the real one: 9 becomes 50000 in ActivePort9Connected, and the
        // remote 9 becomes 50001 in PassiveAccepted.
        std::uint16_t liveLocal;
        std::uint16_t liveRemote;
    };
    // Port 9 fills in for a port not known yet: the local one of an active candidate, the remote
    // one of a passive pair. With no connection registered, the active manager then opens one and
    // the passive manager gives a failing check, as it has to wait for the peer. An active
    // candidate with a real port, 5000, gets a standard check at once and is registered by
    // CreateCheck.
    const Case cases[] = {
        {"Udp", udp, Udp, boost::none, 5000, 6000, 0, 0, typeid(IceCheckStandard), 0, 5000, 6000},
        {"ActivePort9", active, Tcp, IceTcpType::Active, 9, 6000, 0, 0, typeid(IceCheckTcpActiveOpen), 0, 9, 6000},
        {"ActivePort9Connected", active, Tcp, IceTcpType::Active, 9, 6000, 50000, 6000, typeid(IceCheckStandard), 0,
         50000, 6000},
        {"ActiveBoundPort", active, Tcp, IceTcpType::Active, 5000, 6000, 0, 0, typeid(IceCheckStandard), 1, 5000, 6000},
        {"SimultaneousBoundPortRegistered", active, Tcp, IceTcpType::Simultaneous, 5000, 6000, 5000, 6000,
         typeid(IceCheckStandard), 0, 5000, 6000},
        {"PassiveNotYetConnected", passive, Tcp, IceTcpType::Passive, 5000, 9, 0, 0, typeid(IceCheckFail), 0, 5000, 9},
        {"PassiveAccepted", passive, Tcp, IceTcpType::Passive, 5000, 9, 5000, 50001, typeid(IceCheckStandard), 0, 5000,
         50001},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The rows share the same two addresses, so a connection left from an earlier row could be
        // taken for this row's. A leftover 5000 to 6000 would make PassiveNotYetConnected look
        // accepted.
        transportManager->tcpRegistrations.clear();
        if (c.registeredLocal != 0)
            transportManager->RegisterTcpTransport(EndPoint(Tcp, "192.0.2.1", c.registeredLocal),
                                                   EndPoint(Tcp, "198.51.100.1", c.registeredRemote),
                                                   IIceLocalCandidatePtr());
        // Taken after the row's own registration, so that the difference shows what CreateCheck
        // added.
        const std::size_t before = transportManager->tcpRegistrations.size();
        const IIceCandidatePairPtr pair =
            Pair(c.manager, c.transport, c.tcpType, "192.0.2.1", c.localPort, "198.51.100.1", c.remotePort);
        const IIceCheckPtr check = c.manager->CreateCheck(ice.context, pair);
        ASSERT_TRUE(check);
        // Dereferencing makes typeid give the dynamic class, which must match exactly; a class
        // derived from the expected one would fail.
        EXPECT_EQ(typeid(*check), c.check);
        EXPECT_EQ(check->GetPair(), pair);
        EXPECT_EQ(transportManager->tcpRegistrations.size(), before + c.newRegistrations);
        if (c.newRegistrations != 0)
        {
            // A registration made by CreateCheck names the pair's local candidate, unlike the one
            // above, which was made with a null candidate.
            EXPECT_EQ(transportManager->tcpRegistrations.back().candidate, pair->GetLocalCandidate());
        }
        // The way back, tested below, depends on the manager and not on the row's ports. UDP
        // returns the id unchanged, the active manager puts 9 in the local port even for the rows
        // bound to 5000, and the passive manager puts 9 in the remote port.
        const Stun::StunTransportId live = pair->GetMappedTransportId(transportManager);
        EXPECT_EQ(live, Stun::StunTransportId(EndPoint(c.transport, "192.0.2.1", c.liveLocal),
                                              EndPoint(c.transport, "198.51.100.1", c.liveRemote)));
        EXPECT_EQ(c.manager->GetProtocolType(), c.transport);
        // Back to the pair's form.
        EXPECT_EQ(c.manager->GetPairTransportId(transportManager, live),
                  c.manager == udp || c.tcpType != IceTcpType::Passive
                      ? (c.manager == udp ? live : Stun::StunTransportId(EndPoint(Tcp, "192.0.2.1", 9), live.remote))
                      : Stun::StunTransportId(live.local, EndPoint(Tcp, "198.51.100.1", 9)));
        // Creating a check sends nothing; the request goes out on Start.
        EXPECT_TRUE(ice.stunClient->requests.empty());
    }
}

// Feeds one check a success, an error response and a timeout in turn, by calling the same stored
// completion three times.
TEST_F(IceCandidateManagersTest, StandardCheckReportsEachResultKindAndTheTransportFailureFirst)
{
    const IIceCandidateManagerPtr udp = boost::make_shared<IceCandidateManagerUdp>();
    const IIceCandidatePairPtr pair = Pair(udp, Udp, boost::none, "192.0.2.1", 5000, "198.51.100.1", 6000);
    const IIceCheckPtr check = udp->CreateCheck(ice.context, pair);
    check->Start();
    ASSERT_EQ(ice.stunClient->requests.size(), 1u);
    const RecordingCheckStunClient::Request request = ice.stunClient->requests[0];
    EXPECT_EQ(request.transportId, pair->GetTransportId());
    EXPECT_EQ(request.message->GetMethod(), Stun::StunMessageMethod::Binding);
    // A retransmission must carry the same message object, and with it the same transaction id, or
    // a response could not be matched to the first request.
    check->Retransmit();
    ASSERT_EQ(ice.stunClient->retransmissions.size(), 1u);
    EXPECT_EQ(ice.stunClient->retransmissions[0].message, request.message);

    // Both responses reuse the request's transaction id, as a real server's would.
    const Stun::IStunMessagePtr success = Stun::CreateStunMessage(
        Stun::StunMessageClass::SuccessResponse, Stun::StunMessageMethod::Binding, request.message->GetTransactionId());
    const Stun::IStunMessagePtr error = Stun::CreateStunMessage(
        Stun::StunMessageClass::ErrorResponse, Stun::StunMessageMethod::Binding, request.message->GetTransactionId());
    request.completion(Stun::StunRequestResult(request.transportId, request.message, request.transportId, success));
    request.completion(Stun::StunRequestResult(request.transportId, request.message, request.transportId, error));
    request.completion(Stun::StunRequestResult(request.transportId, request.message, Stun::StunFailureCode::TimedOut));
    // Three results give four calls: the timeout is reported first as a failure of the transport,
    // with its local end point, and then as a failure of the check.
    EXPECT_EQ(handler->calls, (Calls{"Succeeded", "ErrorResponse", "TransportFailure " + request.transportId.local.ToString(),
                                     "Failed"}));
    for (const IIceCheckPtr& reported : handler->checks)
        EXPECT_EQ(reported, check);
}

// Runs twice, dropping the context in the first pass and the pair in the second, and expects a
// late result to reach no handler.
TEST_F(IceCandidateManagersTest, ResultsAfterTheContextOrThePairIsGoneAreDropped)
{
    const IIceCandidateManagerPtr udp = boost::make_shared<IceCandidateManagerUdp>();
    for (int gone = 0; gone < 2; ++gone)
    {
        SCOPED_TRACE(gone ? "pair" : "context");
        // A copy, because the fixture holds ice.context for the whole test and that object could
        // not be made to go away. The copy points to the same handler and STUN client, so a stray
        // report would still be seen.
        IceCheckContextPtr context = boost::make_shared<IceCheckContext>(*ice.context);
        IIceCandidatePairPtr pair = Pair(udp, Udp, boost::none, "192.0.2.1", 5000, "198.51.100.1", 6000);
        // Without this the fixture's reference would keep the pair alive after the reset below.
        pairs.clear();
        const IIceCheckPtr check = udp->CreateCheck(context, pair);
        check->Start();
        // The last request, since those of the first pass are still in the list.
        const RecordingCheckStunClient::Request request = ice.stunClient->requests.back();
        if (gone)
            pair.reset();
        else
            context.reset();
        request.completion(Stun::StunRequestResult(request.transportId, request.message, Stun::StunFailureCode::TimedOut));
        check->Retransmit();
        EXPECT_TRUE(handler->calls.empty());
    }
    EXPECT_EQ(ice.stunClient->retransmissions.size(), 1u); // the pair's check still had its context
}

// Finishes a pending connect for the four combinations of success or failure with a check that is
// current or superseded.
TEST_F(IceCandidateManagersTest, ActiveOpenConnectsRegistersAndRunsItsStandardCheckWhileCurrent)
{
    const IIceCandidateManagerPtr active = boost::make_shared<IceCandidateManagerTcpActiveOpen>();
    struct Case
    {
        const char* name;
        bool fails;
        // Whether the check is still the pair's current one when the connect finishes.
        bool current;
        // The handler calls expected straight after the connect finishes, before a request gets
        // its result.
        Calls reports;
        std::size_t requests;
    };
    const Case cases[] = {
        {"ConnectedCurrent", false, true, Calls(), 1},
        {"ConnectedNotCurrent", false, false, Calls(), 0},
        {"FailedCurrent", true, true, Calls{"Failed"}, 0},
        {"FailedNotCurrent", true, false, Calls(), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        handler->calls.clear();
        ice.stunClient->requests.clear();
        ice.stunClient->tcpTransports.clear();
        transportManager->tcpRegistrations.clear();
        factory->completions.clear();
        factory->connects.clear();
        // The stream transport's ends are 10.0.0.1:5000 and 192.0.2.1:3478.
        const IIceCandidatePairPtr pair = Pair(active, Tcp, IceTcpType::Active, "10.0.0.1", 9, "192.0.2.1", 3478);
        pair->StartCheck(ice.context);
        EXPECT_EQ(factory->connects, (Calls{"10.0.0.1 " + EndPoint(Tcp, "192.0.2.1", 3478).ToString()}));
        // The check just started is the last in the pair's list, which is read through the
        // concrete pair class.
        const IIceCheckPtr check = boost::static_pointer_cast<IceCandidatePair>(pair)->GetChecks().back();
        // Rescheduling before the connect finishes makes the check outdated, so its result must
        // not count for the pair any more.
        if (!c.current)
            pair->Reschedule();
        ASSERT_EQ(factory->completions.size(), 1u);
        if (c.fails)
            factory->completions[0](boost::asio::error::connection_refused, Stun::IStunTransportProtocolPtr());
        else
            factory->completions[0](boost::system::error_code(),
                                    boost::make_shared<Stun::Testing::FakeStunStreamTransport>(ice.service));
        EXPECT_EQ(handler->calls, c.reports);
        EXPECT_EQ(ice.stunClient->requests.size(), c.requests);
        // A connection that succeeds is registered and handed to the STUN client even if the check
        // is no longer current; just the binding request and the reports depend on that.
        EXPECT_EQ(transportManager->tcpRegistrations.size(), c.fails ? 0u : 1u);
        EXPECT_EQ(ice.stunClient->tcpTransports.size(), c.fails ? 0u : 1u);
        if (c.requests != 0)
        {
            // The standard check finds the connection's port and answers for it.
            EXPECT_EQ(ice.stunClient->requests[0].transportId,
                      Stun::StunTransportId(EndPoint(Tcp, "10.0.0.1", 5000), EndPoint(Tcp, "192.0.2.1", 3478)));
            ice.stunClient->requests[0].completion(Stun::StunRequestResult(
                ice.stunClient->requests[0].transportId, ice.stunClient->requests[0].message, Stun::StunFailureCode::TimedOut));
            // One check, although the timeout makes two calls, because the transport failure names
            // none.
            ASSERT_EQ(handler->checks.size(), 1u);
            // The report comes from the standard check inside the active-open one, so the pair and
            // the outer check must both recognise it as theirs. A foreign check on the same pair
            // must not be recognised.
            EXPECT_TRUE(pair->IsCurrentCheck(handler->checks.back()));
            EXPECT_TRUE(check->IsTransaction(handler->checks.back()));
            EXPECT_TRUE(check->IsTransaction(check));
            EXPECT_FALSE(check->IsTransaction(boost::make_shared<FakeIceCheck>(pair, Chrono::steady_clock::time_point())));
        }
        handler->checks.clear();
    }
}

// Lines of the running test that start with text.
std::size_t LinesStartingWith(const std::string& text)
{
    std::size_t count = 0;
    // Comparing the start alone lets a caller leave out whatever follows in the line, such as
    // details of the error.
    for (const std::string& line : Tavrin::Testing::ProcessLogCapture::Instance().Lines())
        count += boost::starts_with(line, text) ? 1 : 0;
    return count;
}

// A relayed Active candidate 198.51.100.20:49152 of a TURN TCP allocation on
// 10.0.0.1:40000 at the server 198.51.100.1:3478, paired with the peer 203.0.113.5:40000.
class IceCheckTcpTurnActiveOpenTest : public IceCandidateManagersTest
{
protected:
    // The base fixture is complete by now, so Pair can be called from the initializer list.
    IceCheckTcpTurnActiveOpenTest()
        : manager(boost::make_shared<IceCandidateManagerTcpTurnActiveOpen>()),
          route(EndPoint(Tcp, "10.0.0.1", 40000), EndPoint(Tcp, "198.51.100.1", 3478)),
          relayed(EndPoint(Tcp, "198.51.100.20", 49152)), peer(EndPoint(Tcp, "203.0.113.5", 40000)),
          pair(Pair(manager, Tcp, IceTcpType::Active, "198.51.100.20", 49152, "203.0.113.5", 40000))
    {
    }

    // Has to stay above pair, whose initializer passes it on.
    const IIceCandidateManagerPtr manager;
    // The client's own connection to the TURN server. It is distinct from the relayed and peer end
    // points, which make up the id that checks use.
    const Stun::StunTransportId route;
    const Stun::StunEndPoint relayed;
    const Stun::StunEndPoint peer;
    const IIceCandidatePairPtr pair;
};

// Registering the connection between the two CreateCheck calls is what changes the result, from a
// check that opens a TURN connection to a standard one.
TEST_F(IceCheckTcpTurnActiveOpenTest, ARegisteredConnectionThroughTheServerGetsAStandardCheck)
{
    EXPECT_EQ(Tcp, manager->GetProtocolType());
    const Stun::StunTransportId id(relayed, peer);
    // Both mappings leave the id as it is, even with no connection registered: the relayed
    // candidate has a real port, so there is no 9 to replace.
    EXPECT_EQ(id, manager->GetTransportId(transportManager, id));
    EXPECT_EQ(id, manager->GetPairTransportId(transportManager, id));
    const IIceCheckPtr before = manager->CreateCheck(ice.context, pair);
    EXPECT_EQ(typeid(IceCheckTcpTurnActiveOpen), typeid(*before));
    transportManager->RegisterTcpTransport(relayed, peer, pair->GetLocalCandidate());
    const IIceCheckPtr after = manager->CreateCheck(ice.context, pair);
    EXPECT_EQ(typeid(IceCheckStandard), typeid(*after));
    EXPECT_EQ(pair, after->GetPair());
    // Neither CreateCheck call touched the TURN client; it is contacted on Start.
    EXPECT_TRUE(turnClient->ownLog.empty());
}

// Covers the two ways to fail before a connection exists: no route for the relayed address, found
// during Start, and a connect that the server side refuses later.
TEST_F(IceCheckTcpTurnActiveOpenTest, NoAllocationOrAFailedConnectFailsTheCheckAndSendsNothing)
{
    struct Case
    {
        const char* name;
        bool allocation;
        Calls turnCalls;
        const char* errorLine;
    };
    const Case cases[] = {
        {"NoAllocation", false, Calls(), "E [Ice TESTTEST] TURN allocation no longer exists"},
        {"ConnectFails", true, Calls{"Connect " + route.text + " " + peer.ToString()},
         "E [Ice TESTTEST] Failed to create TURN connection"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        handler->calls.clear();
        handler->checks.clear();
        turnClient->ownLog.clear();
        turnClient->connects.clear();
        // Otherwise a route left by another row would give the NoAllocation case an allocation.
        turnClient->routes.clear();
        // This entry is how the check finds the server connection that belongs to the relayed end
        // point.
        if (c.allocation)
            turnClient->routes[relayed] = route;
        // Counted first, so that the comparison below sees one new line whatever was logged
        // before.
        const std::size_t before = LinesStartingWith(c.errorLine);
        const IIceCheckPtr check = manager->CreateCheck(ice.context, pair);
        check->Start();
        // Without an allocation there is no connect to finish, as the check has already failed
        // inside Start.
        if (c.allocation)
        {
            ASSERT_EQ(1u, turnClient->connects.size());
            turnClient->connects[0].completion(boost::asio::error::connection_refused, route, peer);
        }
        EXPECT_EQ(Calls{"Failed"}, handler->calls);
        // at throws if no check was reported, where an index on the empty vector would be
        // undefined behaviour.
        EXPECT_EQ(check, handler->checks.at(0));
        EXPECT_EQ(c.turnCalls, turnClient->ownLog);
        EXPECT_EQ(before + 1, LinesStartingWith(c.errorLine));
        EXPECT_TRUE(ice.stunClient->requests.empty());
        EXPECT_TRUE(ice.stunClient->tcpTransports.empty());
        EXPECT_TRUE(transportManager->tcpRegistrations.empty());
    }
}

// Follows a TURN connect that succeeds, from Start to the result of the binding request, and
// checks the order of the steps between them.
TEST_F(IceCheckTcpTurnActiveOpenTest, AConnectionMadeThroughTheServerIsRegisteredBeforeTheBindingRequest)
{
    // Notes how many transports were registered when each request went out.
    struct OrderingStunClient : RecordingCheckStunClient
    {
        OrderingStunClient(IO::io_service& service, const boost::shared_ptr<FakeIceTransportManager>& manager)
            : RecordingCheckStunClient(service), manager(manager)
        {
        }
        void SendRequest(const Stun::StunTransportId& transportId, const Stun::IStunMessagePtr& request,
                         const Stun::StunRequestCompletion& completion) override
        {
            // Read before the request is passed on, so the number shows the state at the moment of
            // sending. The final lists could not show which of the two came first.
            registeredAtRequest.push_back(manager->tcpRegistrations.size());
            RecordingCheckStunClient::SendRequest(transportId, request, completion);
        }
        boost::shared_ptr<FakeIceTransportManager> manager;
        std::vector<std::size_t> registeredAtRequest;
    };
    const auto stunClient = boost::make_shared<OrderingStunClient>(ice.service, transportManager);
    // Must replace the fixture's client before StartCheck, or the request would go to the other
    // one and the order would not be noted.
    ice.context->StunClient = stunClient;
    turnClient->routes[relayed] = route;
    pair->StartCheck(ice.context);
    const IIceCheckPtr check = boost::static_pointer_cast<IceCandidatePair>(pair)->GetChecks().back();
    EXPECT_EQ(typeid(IceCheckTcpTurnActiveOpen), typeid(*check));
    ASSERT_EQ(1u, turnClient->connects.size());
    EXPECT_EQ(route, turnClient->connects[0].route);
    EXPECT_EQ(peer, turnClient->connects[0].peer);
    // While the connect is pending there is nothing to send the binding request over.
    EXPECT_TRUE(stunClient->requests.empty());

    // The service is not run here: registration, transport and request all follow within this
    // call.
    turnClient->connects[0].completion(boost::system::error_code(), route, peer);
    ASSERT_EQ(1u, transportManager->tcpRegistrations.size());
    EXPECT_EQ(relayed, transportManager->tcpRegistrations[0].local);
    EXPECT_EQ(peer, transportManager->tcpRegistrations[0].remote);
    EXPECT_EQ(pair->GetLocalCandidate(), transportManager->tcpRegistrations[0].candidate);
    ASSERT_EQ(1u, stunClient->tcpTransports.size());
    // The transport describes itself by the relayed and peer end points, not by the route to the
    // server on which the connection was made.
    EXPECT_EQ("[StunTransportIceTcpViaTurn 198.51.100.20:49152 203.0.113.5:40000]",
              stunClient->tcpTransports[0]->GetDescription());
    // One entry for one request, with value 1: the connection was already registered. A request
    // sent too early would have noted 0.
    EXPECT_EQ((std::vector<std::size_t>{1}), stunClient->registeredAtRequest);
    ASSERT_EQ(1u, stunClient->requests.size());
    EXPECT_EQ(Stun::StunTransportId(relayed, peer), stunClient->requests[0].transportId);

    // Nothing of its own to retransmit.
    check->Retransmit();
    EXPECT_TRUE(stunClient->retransmissions.empty());
    EXPECT_EQ(1u, stunClient->requests.size());

    // The result names the inner standard check, which the outer one owns.
    stunClient->requests[0].completion(Stun::StunRequestResult(stunClient->requests[0].transportId,
                                                               stunClient->requests[0].message,
                                                               Stun::StunFailureCode::TimedOut));
    ASSERT_EQ(1u, handler->checks.size());
    // The handler gets a different object from the one the pair started, so code that matches a
    // report to its check has to use IsTransaction and not compare pointers.
    EXPECT_NE(check, handler->checks[0]);
    EXPECT_TRUE(check->IsTransaction(handler->checks[0]));
    EXPECT_TRUE(check->IsTransaction(check));
    EXPECT_FALSE(check->IsTransaction(boost::make_shared<FakeIceCheck>(pair, Chrono::steady_clock::time_point())));
    stunClient->tcpTransports.clear();
}

} // namespace
} // namespace Ice
} // namespace Net
} // namespace Tavrin
