// The TURN-server gatherers over a TURN client that records each call and lets the
// test complete it: the server test, the two allocations per host candidate, the
// candidates made from granted ones, permissions, channel bindings and releases,
// the hand-over of a host candidate whose allocation failed to the inner STUN-server
// gatherer, and the connections peers offer to relayed TCP candidates. The activity
// queue is run by the test; timers run on the manual clock.

#include "Net/Ice/IceCandidateGathererTcpTurnServer.h"
#include "Net/Ice/IceCandidateGathererUdpTurnServer.h"

#include "Net/Ice/AnsweringStunClient.h"
#include "Net/Ice/IceCandidate.h"
#include "Net/Ice/IceCandidateManagerTcpPassiveOpen.h"
#include "Net/Ice/IceCandidateManagerTcpTurnActiveOpen.h"
#include "Net/Ice/IceCandidateManagerUdp.h"
#include "Net/Ice/IceCandidatePair.h"
#include "Net/Ice/IceCandidatePriorityCalculator.h"
#include "Net/Ice/IceCandidatePriorityLocalPreferences.h"
#include "Net/Ice/IceCandidatePriorityTypePreferences.h"
#include "Net/Ice/IceFoundationManager.h"
#include "Net/Ice/IceLocalCandidate.h"
#include "Net/Ice/IceStunActivityQueue.h"
#include "Net/Ice/IceTransportManager.h"
#include "Net/Ice/RecordingStunClient.h"
#include "Net/Ice/RunStunActivities.h"
#include "Net/Ice/RecordingTurnClient.h"
#include "Net/Sockets/AddressReuse.h"
#include "Utility/Logging/Logger.h"

#include "Support/ManualClock.h"
#include "Support/ProcessLogCapture.h"

#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <typeinfo>
#include <vector>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;

namespace {

typedef std::vector<std::string> Lines;

const Stun::StunProtocolType Udp = Stun::StunProtocolType::Udp;
const Stun::StunProtocolType Tcp = Stun::StunProtocolType::Tcp;

Stun::StunAddress Address(const std::string& text)
{
    return Stun::StunAddress(boost::asio::ip::make_address(text));
}

Stun::StunEndPoint EndPoint(Stun::StunProtocolType protocol, const std::string& address, std::uint16_t port)
{
    return Stun::StunEndPoint(protocol, Address(address), port);
}

// The capture is one per process and keeps the lines of earlier tests, so callers take a count
// before the action and compare against that count plus the expected growth.
std::size_t LogCount(const std::string& text)
{
    return Tavrin::Testing::ProcessLogCapture::Instance().Count(text);
}

// Stream and component are both 1, matching the StartGathering call of the bench. The candidate is
// its own kind of host unless a type is passed, which is how the tests build candidates that the
// gatherers must ignore.
IIceLocalCandidatePtr Host(Stun::StunProtocolType transport, const std::string& address, std::uint16_t port,
                           boost::optional<IceTcpType> tcpType = boost::none,
                           IceCandidateType type = IceCandidateType::Host)
{
    // A TCP candidate needs a TCP type, so one given without it becomes Passive. The selection
    // test relies on this: its TCP hosts name no type, and an Active one would get no permissions
    // to remove later.
    if (transport == Tcp && !tcpType)
        tcpType = IceTcpType::Passive;
    return boost::make_shared<IceLocalCandidate>(1, 1, "1", transport, type, type, tcpType, 1000, Address(address),
                                                 port, boost::make_shared<IceCandidateManagerUdp>());
}

// TCP remotes are Active, the side that opens connections towards a relayed Passive candidate; UDP
// remotes carry no TCP type.
IIceCandidatePtr Remote(Stun::StunProtocolType transport, const std::string& address, std::uint16_t port)
{
    const boost::optional<IceTcpType> tcpType =
        transport == Tcp ? boost::optional<IceTcpType>(IceTcpType::Active) : boost::none;
    return boost::make_shared<IceCandidate>(1, 1, "R", transport, IceCandidateType::Host, tcpType, 100,
                                            Address(address), port, Address(address), port);
}

// The TURN server at 198.51.100.1:3478 (IPv4 only unless said), or the address given.
IceRemoteServerEndPointPtr Server(Stun::StunProtocolType transport, const std::string& ipv4 = "198.51.100.1",
                                  bool withIpv6 = false)
{
    // The IPv6 endpoint is the same whatever IPv4 address was passed. Leaving it out makes the
    // server unusable for IPv6 hosts, which the activity cases check.
    return boost::make_shared<IceRemoteServerEndPoint>(
        EndPoint(transport, ipv4, 3478),
        withIpv6 ? boost::optional<Stun::StunEndPoint>(EndPoint(transport, "2001:db8::1", 3478)) : boost::none);
}

// Wires a gatherer to recording clients and leaves each step to the test. Run handles what was
// posted, RunActivities starts the queued allocations, and Grant or Refuse completes one of them
// by its index. Results show up in batches (candidates handed out), turn->ownLog (TURN calls) and
// agentLog (agent calls).
struct TurnGathererBench
{
    // Members are built in the order they are declared, not the order listed here, so service and
    // agentLog exist before the clients that take them, and agent before the transport manager.
    TurnGathererBench()
        : stunClient(boost::make_shared<AnsweringStunClient>(service)),
          agent(boost::make_shared<RecordingStunAgent>(service, &agentLog)),
          turn(boost::make_shared<RecordingTurnClient>(service)), queue(boost::make_shared<IceStunActivityQueue>()),
          transportManager(boost::make_shared<IceTransportManager>(agent)),
          context(boost::make_shared<IceCandidateGathererContext>())
    {
        // The returned object is not used here; the call is made so that the capture is there
        // before the namespace below starts to log.
        Tavrin::Testing::ProcessLogCapture::Instance();
        Tavrin::Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Ice");
        // The addresses of the local hosts used in the tests. The relay's addresses are not
        // listed, so a relayed candidate's expected priority is computed from its host's address.
        const IceCandidatePriorityLocalPreferencesPtr local = boost::make_shared<IceCandidatePriorityLocalPreferences>();
        local->Add(Address("192.168.1.10"), 65535);
        local->Add(Address("192.168.1.11"), 65000);
        local->Add(Address("2001:db8::10"), 60000);
        context->FoundationManager = boost::make_shared<IceFoundationManager>();
        context->PriorityCalculator = boost::make_shared<IceCandidatePriorityCalculator>(
            IceCandidatePriorityTypePreferences::CreateForMode(0), local);
        context->StunClient = stunClient;
        context->StunAgent = agent;
        context->TurnClient = turn;
        context->TransportManager = transportManager;
        context->StunActivityQueue = queue;
        // Each call is kept as a batch of its own, so a test can tell which candidates came
        // together from one granted allocation. The lambda holds this, so a bench must stay where
        // it was built.
        context->Completion = [this](const std::vector<IIceLocalCandidatePtr>& batch) { batches.push_back(batch); };
    }
    ~TurnGathererBench()
    {
        // The transports hold the TURN client; the agent holds the transports.
        agent->udpTransports.clear();
        agent->tcpTransports.clear();
    }

    void Run()
    {
        // An io_service that ran out of work stays stopped, and poll would then return at once
        // without running anything; restart clears that state. Since poll does not wait, timers
        // that are not yet due stay pending.
        service.restart();
        service.poll();
    }

    IceRemoteServersLocator Locator()
    {
        // The list is read when the gatherer asks, not when the locator is made, so servers can be
        // filled in after the gatherer is constructed. The callback runs inside the call, without
        // a turn of the service.
        return [this](const IceRemoteServersCallback& callback) { callback(servers); };
    }

    // Starts stream 1 and grants the test allocation of the located server.
    void PassServer(IIceCandidateGatherer& gatherer, const IceRemoteServerEndPointPtr& server)
    {
        // Must come before StartGathering, because the locator hands out whatever the list holds
        // when it is asked.
        servers = {server};
        gatherer.StartGathering(context, 1, 1);
        Run();
        // A failed ASSERT leaves just this function, and it needs a void return type. That is why
        // the check sits here and not in Gatherer, which returns a value.
        ASSERT_EQ(1u, turn->allocations.size());
        // The test allocation goes to the IPv4 endpoint, also when the server has an IPv6 one.
        const Stun::StunEndPoint tested = *server->GetIPv4();
        // The line names no local address, unlike the new-transport allocations made later for a
        // host candidate, which start with the host's address.
        EXPECT_EQ(Lines{"AllocateOnNewTransport " + tested.ToString() + " " + RecordingTurnClient::Text(tested.GetProtocol()) +
                        " IPv4"},
                  turn->ownLog);
        // The route is made up by the test as if the client had opened a transport on port 40000;
        // the release expected below must name this same route.
        const Stun::StunTransportId route(EndPoint(tested.GetProtocol(), "192.168.1.10", 40000), tested);
        turn->allocations[0].completion(boost::system::error_code(), route, EndPoint(Udp, "203.0.113.7", 1),
                                        EndPoint(tested.GetProtocol(), "198.51.100.20", 2));
        Run();
        // A passed test leaves no allocation behind.
        EXPECT_EQ(Lines({turn->ownLog[0], "ReleaseAllocation " + route.text}), turn->ownLog);
        // Later tests address allocations by index, and GrantedRoute and Relay derive ports from
        // it, so the numbering has to start at 0 with the first host candidate.
        turn->allocations.clear();
        turn->ownLog.clear();
    }

    Lines AgentLines(const std::string& operation) const { return OperationLines(agentLog, operation); }

    // Returns how many activities were run, which the tests compare with the number of allocations
    // they expect.
    std::size_t RunActivities() { return RunStunActivities(*queue); }

    // A gatherer of the transport that has passed its test of the server.
    IIceCandidateGathererPtr Gatherer(Stun::StunProtocolType transport, const IceRemoteServerEndPointPtr& server)
    {
        IIceCandidateGathererPtr gatherer;
        if (transport == Udp)
            gatherer = boost::make_shared<IceCandidateGathererUdpTurnServer>(service, Locator());
        else
            gatherer = boost::make_shared<IceCandidateGathererTcpTurnServer>(service, Locator());
        // The servers are set only in here, after construction, which works because the locator
        // reads them late.
        PassServer(*gatherer, server);
        return gatherer;
    }

    // The route the n-th allocation was granted on: a new transport's local port is 50100 + n.
    Stun::StunTransportId GrantedRoute(std::size_t n)
    {
        const RecordingTurnClient::Allocation& allocation = turn->allocations.at(n);
        if (!allocation.newTransport)
            return allocation.route;
        return Stun::StunTransportId(Stun::StunEndPoint(allocation.route.local.GetProtocol(),
                                                        allocation.route.local.GetAddress(),
                                                        static_cast<std::uint16_t>(50100 + n)),
                                     allocation.route.remote);
    }
    // Calls the completion directly, and the gatherer handles it within that call, so the tests
    // can look at batches and the log straight afterwards without Run.
    void Grant(std::size_t n, const Stun::StunEndPoint& mapped, const Stun::StunEndPoint& relayed)
    {
        turn->allocations.at(n).completion(boost::system::error_code(), GrantedRoute(n), mapped, relayed);
    }
    // A failed allocation brings an error and none of the route, mapped and relayed endpoints. If
    // it was the host's own family, the host then goes to the inner STUN-server gatherer.
    void Refuse(std::size_t n)
    {
        turn->allocations.at(n).completion(boost::system::errc::make_error_code(boost::system::errc::permission_denied),
                                           boost::none, boost::none, boost::none);
    }
    // Hands over the host candidates and grants both allocations of each, the
    // relayed endpoints 198.51.100.20:49152 + i (IPv4) and [2001:db8::20]:49152 + i.
    std::vector<IIceLocalCandidatePtr> Relay(IIceCandidateGatherer& gatherer,
                                             const std::vector<IIceLocalCandidatePtr>& hosts, bool ipv6Too = true)
    {
        // The host candidates are first taken in by the service, which queues the allocations;
        // only then does running the queue start them. Without the Run in between there would be
        // no activities to run.
        gatherer.OnLocalCandidates(context, hosts);
        Run();
        RunActivities();
        std::vector<IIceLocalCandidatePtr> relayed;
        // Batches delivered before this point are left out of the result.
        const std::size_t first = batches.size();
        // Goes through the whole list from 0, so it expects no earlier allocations of the bench to
        // be left there; a second call on one bench would complete the old ones again.
        for (std::size_t i = 0; i < turn->allocations.size(); ++i)
        {
            const Stun::StunProtocolType transport = turn->allocations[i].transport;
            const std::uint16_t port = static_cast<std::uint16_t>(49152 + i);
            // With ipv6Too false, each IPv4 host yields one relayed candidate: host h owns
            // allocations 2h (IPv4, granted) and 2h + 1 (IPv6, refused), so relayed[1] belongs to
            // allocation 2.
            if (turn->allocations[i].family == Stun::StunAddressFamily::IPv6 && !ipv6Too)
                Refuse(i);
            else
                Grant(i, EndPoint(transport, "203.0.113.7", static_cast<std::uint16_t>(61000 + i)),
                      turn->allocations[i].family == Stun::StunAddressFamily::IPv4
                          ? EndPoint(transport, "198.51.100.20", port)
                          : EndPoint(transport, "2001:db8::20", port));
        }
        // A batch may hold a server-reflexive candidate before the relayed one, since the mapped
        // port 61000 + i differs from the host's; the relayed candidate is the last.
        for (std::size_t i = first; i < batches.size(); ++i)
            relayed.push_back(batches[i].back());
        return relayed;
    }

    // Declared first so that it is destroyed last, after the clients that were given a reference
    // to it.
    Tavrin::IO::io_service service;
    // The agent keeps a pointer to this log, so it stands before the agent and outlives the
    // bench's own hold on it.
    std::vector<std::string> agentLog;
    boost::shared_ptr<AnsweringStunClient> stunClient;
    boost::shared_ptr<RecordingStunAgent> agent;
    boost::shared_ptr<RecordingTurnClient> turn;
    boost::shared_ptr<IceStunActivityQueue> queue;
    boost::shared_ptr<IceTransportManager> transportManager;
    IceCandidateGathererContextPtr context;
    std::vector<IceRemoteServerEndPointPtr> servers;
    // One entry for each call of the context's Completion, in the order of the calls.
    std::vector<std::vector<IIceLocalCandidatePtr>> batches;
};

// The two gatherers log under different names, so counts of one are not disturbed by the other.
std::string Prefix(Stun::StunProtocolType transport)
{
    return transport == Udp ? "[IceCandidateGathererUdpTurn]" : "[IceCandidateGathererTcpTurn]";
}

// One host candidate given to one gatherer, with the TURN calls it must lead to.
struct ActivityCase
{
    const char* name;
    // The gatherer's own transport, which also selects the server's. It may differ from the
    // host's, as in the row where a TCP host must be ignored by the UDP gatherer.
    Stun::StunProtocolType gatherer;
    IIceLocalCandidatePtr host;
    bool serverIpv6;
    // Whether the platform is said to support address reuse. Without it the TCP gatherer cannot
    // allocate from the host's own port and uses new transports for both families.
    bool reuse;
    // Expected calls in order, the host's own family first. An empty list means the candidate is
    // ignored: nothing is queued and gathering does not start.
    Lines allocations;
};

class IceCandidateGathererTurnServerActivities : public ::testing::TestWithParam<ActivityCase>
{
};

// Checks the same number at each stage: activities queued, activities run and TURN calls made.
// Then it refuses the allocations one by one to see that gathering ends with the last of them and
// not before.
TEST_P(IceCandidateGathererTurnServerActivities, TwoPerHostCandidateOfAFamilyWithAServer)
{
    const ActivityCase& row = GetParam();
    TurnGathererBench bench;
    const IIceCandidateGathererPtr gatherer = bench.Gatherer(row.gatherer, Server(row.gatherer, "198.51.100.1", row.serverIpv6));
    // Counted after the server test in Gatherer, so what that test logged is not part of the
    // difference.
    const std::size_t started = LogCount("D " + Prefix(row.gatherer) + " Candidate gathering started");
    const std::size_t stopped = LogCount("D " + Prefix(row.gatherer) + " Candidate gathering stopped");
    // A switch for the whole process, so it is set back below before the other checks. No ASSERT
    // stands in between, as its early return would leave the switch off for the tests that follow.
    Sockets::SetReuseAddressSupported(row.reuse);
    gatherer->OnLocalCandidates(bench.context, {row.host});
    bench.Run();
    EXPECT_EQ(row.allocations.size(), bench.queue->GetSize());
    // Gathering counts as under way from the moment something is queued, before any activity has
    // run.
    EXPECT_EQ(!row.allocations.empty(), gatherer->IsGathering());
    EXPECT_EQ(row.allocations.size(), bench.RunActivities());
    Sockets::SetReuseAddressSupported(true);
    EXPECT_EQ(row.allocations, bench.turn->ownLog);
    EXPECT_EQ(started + (row.allocations.empty() ? 0 : 1),
              LogCount("D " + Prefix(row.gatherer) + " Candidate gathering started"));
    for (std::size_t i = 0; i < bench.turn->allocations.size(); ++i)
    {
        // Queued or under way until its completion is handled.
        EXPECT_TRUE(gatherer->IsGathering());
        bench.Refuse(i);
    }
    // No Run is needed first: the last refusal is handled inside Refuse, and the stop is logged
    // there. A host that was ignored logs neither start nor stop.
    EXPECT_EQ(stopped + (row.allocations.empty() ? 0 : 1),
              LogCount("D " + Prefix(row.gatherer) + " Candidate gathering stopped"));
    EXPECT_TRUE(bench.batches.empty());
    // Not run here: the inner gatherer, started for the failed host candidates, would
    // test the server at its documentation address for real.
}

const std::string UdpRoute = Stun::StunTransportId(EndPoint(Udp, "192.168.1.10", 50000), EndPoint(Udp, "198.51.100.1", 3478)).text;
const std::string TcpRoute = Stun::StunTransportId(EndPoint(Tcp, "192.168.1.10", 50000), EndPoint(Tcp, "198.51.100.1", 3478)).text;

// An accepted host asks for its own family over its own transport and for the other family on a
// new one. The server must have an endpoint of the host's family: the IPv6 host gets two
// allocations at 2001:db8::1 and none when the server has IPv4 only. The requested family is that
// of the relayed address, so an IPv4-only server is still asked for IPv6.
INSTANTIATE_TEST_SUITE_P(
    Cases, IceCandidateGathererTurnServerActivities,
    ::testing::Values(
        ActivityCase{"UdpIPv4", Udp, Host(Udp, "192.168.1.10", 50000), false, true,
                     Lines{"Allocate " + UdpRoute + " Udp IPv4",
                           "AllocateOnNewTransport 192.168.1.10 198.51.100.1:3478 Udp IPv6"}},
        ActivityCase{"UdpIPv6WithAnIPv6Server", Udp, Host(Udp, "2001:db8::10", 50000), true, true,
                     Lines{"Allocate " +
                               Stun::StunTransportId(EndPoint(Udp, "2001:db8::10", 50000), EndPoint(Udp, "2001:db8::1", 3478)).text +
                               " Udp IPv6",
                           "AllocateOnNewTransport 2001:db8::10 " + EndPoint(Udp, "2001:db8::1", 3478).ToString() +
                               " Udp IPv4"}},
        ActivityCase{"UdpIPv6WithAnIPv4OnlyServer", Udp, Host(Udp, "2001:db8::10", 50000), false, true, Lines()},
        ActivityCase{"TcpPassive", Tcp, Host(Tcp, "192.168.1.10", 50000, IceTcpType::Passive), false, true,
                     Lines{"Allocate " + TcpRoute + " Tcp IPv4",
                           "AllocateOnNewTransport 192.168.1.10 198.51.100.1:3478 Tcp IPv6"}},
        ActivityCase{"TcpWithoutAddressReuse", Tcp, Host(Tcp, "192.168.1.10", 50000, IceTcpType::Active), false, false,
                     Lines{"AllocateOnNewTransport 192.168.1.10 198.51.100.1:3478 Tcp IPv4",
                           "AllocateOnNewTransport 192.168.1.10 198.51.100.1:3478 Tcp IPv6"}},
        ActivityCase{"TcpHostForTheUdpGatherer", Udp, Host(Tcp, "192.168.1.10", 50000), false, true, Lines()},
        ActivityCase{"ServerReflexive", Udp,
                     Host(Udp, "192.168.1.10", 50000, boost::none, IceCandidateType::ServerReflexive), false, true,
                     Lines()},
        ActivityCase{"Teredo", Udp, Host(Udp, "2001::1", 50000, boost::none, IceCandidateType::Relayed), true, true,
                     Lines()}),
    [](const ::testing::TestParamInfo<ActivityCase>& info) { return std::string(info.param.name); });

// What the server reports as the host's mapped endpoint, and whether that makes a candidate of its
// own.
struct GrantCase
{
    const char* name;
    Stun::StunEndPoint mapped;
    // False when the mapped endpoint is the host's own: with no NAT in between, a server-reflexive
    // candidate would repeat the host candidate.
    bool reflexive;
};

class IceCandidateGathererUdpTurnServerGrants : public ::testing::TestWithParam<GrantCase>
{
};

// Grants the own-family allocation first and looks at its batch, then the other family's, because
// the two are treated differently: only the first can bring a server-reflexive candidate.
TEST_P(IceCandidateGathererUdpTurnServerGrants, MakeTheCandidatesAndTheTransportThroughTheAllocation)
{
    const GrantCase& row = GetParam();
    TurnGathererBench bench;
    const IIceCandidateGathererPtr gatherer = bench.Gatherer(Udp, Server(Udp));
    const IIceLocalCandidatePtr host = Host(Udp, "192.168.1.10", 50000);
    gatherer->OnLocalCandidates(bench.context, {host});
    bench.Run();
    // Activity 0 is the IPv4 allocation over the host's transport, activity 1 the IPv6 one on a
    // new transport. Both must be outstanding before the first is granted.
    ASSERT_EQ(2u, bench.RunActivities());
    const Stun::StunAddress hostAddress = Address("192.168.1.10");
    const Stun::StunAddress server = Address("198.51.100.1");
    // Expected foundations and priorities are asked from the gatherer's own helpers. The
    // comparison holds because the same type, address and server give the same foundation again.
    const IIceFoundationManagerPtr& foundations = bench.context->FoundationManager;
    const IIceCandidatePriorityCalculatorPtr& priorities = bench.context->PriorityCalculator;

    bench.Grant(0, row.mapped, EndPoint(Udp, "198.51.100.20", 49152));
    ASSERT_EQ(1u, bench.batches.size());
    ASSERT_EQ(row.reflexive ? 2u : 1u, bench.batches[0].size());
    if (row.reflexive)
    {
        const IIceLocalCandidatePtr& reflexive = bench.batches[0][0];
        EXPECT_EQ(IceCandidateType::ServerReflexive, reflexive->GetType());
        EXPECT_EQ(row.mapped.GetAddress(), reflexive->GetEndPoint());
        EXPECT_EQ(row.mapped.GetPort(), reflexive->GetPort());
        EXPECT_EQ(hostAddress, reflexive->GetRelatedEndPoint());
        EXPECT_EQ(50000, reflexive->GetRelatedPort());
        // The reflexive candidate sends from the host's socket, so the host is its base. The
        // relayed one further down is its own base and keeps the host as its root.
        EXPECT_EQ(host, reflexive->GetBaseCandidate());
        EXPECT_EQ(foundations->GetFoundation(IceCandidateType::ServerReflexive, hostAddress, server),
                  reflexive->GetFoundation());
        EXPECT_EQ(priorities->ComputeUdpPriority(1, IceCandidateType::ServerReflexive, hostAddress),
                  reflexive->GetPriority());
    }
    const IIceLocalCandidatePtr& relayed = bench.batches[0].back();
    EXPECT_EQ(IceCandidateType::Relayed, relayed->GetType());
    EXPECT_EQ(Address("198.51.100.20"), relayed->GetEndPoint());
    EXPECT_EQ(49152, relayed->GetPort());
    // The related endpoint of a relayed candidate is the mapped one, not the host's. In the row
    // without a NAT the two are equal, so the row behind a NAT is the one that tells them apart.
    EXPECT_EQ(row.mapped.GetAddress(), relayed->GetRelatedEndPoint());
    EXPECT_EQ(row.mapped.GetPort(), relayed->GetRelatedPort());
    EXPECT_EQ(relayed, relayed->GetBaseCandidate());
    EXPECT_EQ(host, relayed->GetRootCandidate());
    EXPECT_EQ(foundations->GetFoundation(IceCandidateType::Relayed, Address("198.51.100.20"), server),
              relayed->GetFoundation());
    EXPECT_EQ(priorities->ComputeUdpPriority(1, IceCandidateType::Relayed, hostAddress), relayed->GetPriority());
    EXPECT_EQ(typeid(IceCandidateManagerUdp), typeid(*relayed->GetCandidateManager()));
    // The agent gets a transport whose local endpoint is the relayed one; the host-to-server route
    // it travels over stands in the parentheses.
    EXPECT_EQ(Lines{"AddUdpTransport [StunTransportRawUdpViaTurn 198.51.100.20:49152 (192.168.1.10:50000 "
                    "198.51.100.1:3478)]"},
              bench.AgentLines("AddUdpTransport"));
    const Stun::StunEndPoint relayedEndPoint = EndPoint(Udp, "198.51.100.20", 49152);
    EXPECT_EQ(relayed, bench.transportManager->GetLocalCandidate(
                           Stun::StunTransportId(relayedEndPoint, EndPoint(Udp, "203.0.113.5", 40000))));
    ASSERT_EQ(1u, bench.agent->udpTransports.size());
    EXPECT_EQ(relayedEndPoint, bench.agent->udpTransports[0]->GetLocalEndPoint());
    // The IPv6 allocation is still waiting for its answer.
    EXPECT_TRUE(gatherer->IsGathering());

    // The other family's relayed candidate: its own address and the server's make the
    // foundation, the host's address the priority; the same candidate manager.
    bench.Grant(1, EndPoint(Udp, "203.0.113.7", 61001), EndPoint(Udp, "2001:db8::20", 49153));
    ASSERT_EQ(2u, bench.batches.size());
    // One candidate, although the mapped port 61001 is not the host's: the allocation ran on a new
    // transport, so its mapped endpoint says nothing about the host's own port.
    ASSERT_EQ(1u, bench.batches[1].size());
    const IIceLocalCandidatePtr& relayed6 = bench.batches[1][0];
    EXPECT_EQ(IceCandidateType::Relayed, relayed6->GetType());
    EXPECT_EQ(Address("2001:db8::20"), relayed6->GetEndPoint());
    EXPECT_EQ(foundations->GetFoundation(IceCandidateType::Relayed, Address("2001:db8::20"), server),
              relayed6->GetFoundation());
    EXPECT_EQ(priorities->ComputeUdpPriority(1, IceCandidateType::Relayed, hostAddress), relayed6->GetPriority());
    EXPECT_EQ(relayed->GetCandidateManager(), relayed6->GetCandidateManager());
    EXPECT_FALSE(gatherer->IsGathering());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IceCandidateGathererUdpTurnServerGrants,
    ::testing::Values(GrantCase{"BehindANat", EndPoint(Udp, "203.0.113.7", 61000), true},
                      GrantCase{"MappedIsTheHost", EndPoint(Udp, "192.168.1.10", 50000), false}),
    [](const ::testing::TestParamInfo<GrantCase>& info) { return std::string(info.param.name); });

TEST(IceCandidateGathererTcpTurnServer, RelayedCandidatesTakeTheirHostsTcpTypeManagerAndAttemptHandler)
{
    TurnGathererBench bench;
    const IIceCandidateGathererPtr gatherer = bench.Gatherer(Tcp, Server(Tcp));
    // Three hosts make six allocations; 0, 2 and 4 are granted and the IPv6 ones in between
    // refused, so relayed[i] follows the order of the hosts.
    const std::vector<IIceLocalCandidatePtr> relayed =
        bench.Relay(*gatherer,
                    {Host(Tcp, "192.168.1.10", 50000, IceTcpType::Active), Host(Tcp, "192.168.1.10", 50001, IceTcpType::Passive),
                     Host(Tcp, "192.168.1.10", 50002, IceTcpType::Simultaneous)},
                    false);
    ASSERT_EQ(3u, relayed.size());
    // The manager's type is held by reference because std::type_info cannot be copied.
    struct Expected
    {
        IceTcpType type;
        const std::type_info& manager;
        bool handler;
    };
    // Passive and Simultaneous candidates can be connected to, so a handler for offered
    // connections is expected on their routes. An Active one opens its connections itself and has
    // none.
    const Expected expected[] = {{IceTcpType::Active, typeid(IceCandidateManagerTcpTurnActiveOpen), false},
                                 {IceTcpType::Passive, typeid(IceCandidateManagerTcpPassiveOpen), true},
                                 {IceTcpType::Simultaneous, typeid(IceCandidateManagerTcpTurnActiveOpen), true}};
    for (std::size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        // The own-family allocation of host i. These hosts allocate over their own transports, so
        // the three routes differ by the host's port.
        const Stun::StunTransportId route = bench.GrantedRoute(2 * i);
        EXPECT_EQ(expected[i].type, *relayed[i]->GetTcpType());
        EXPECT_EQ(Tcp, relayed[i]->GetTransport());
        EXPECT_EQ(expected[i].manager, typeid(*relayed[i]->GetCandidateManager()));
        EXPECT_EQ(expected[i].handler, bench.turn->attemptHandlers.count(route) == 1);
        // For TCP both the priority and the foundation also depend on the TCP type, so three hosts
        // on one address do not share them.
        EXPECT_EQ(bench.context->PriorityCalculator->ComputeTcpPriority(1, IceCandidateType::Relayed,
                                                                        Address("192.168.1.10"), expected[i].type),
                  relayed[i]->GetPriority());
        EXPECT_EQ(bench.context->FoundationManager->GetFoundation(IceCandidateType::Relayed, expected[i].type,
                                                                  relayed[i]->GetEndPoint(), Address("198.51.100.1")),
                  relayed[i]->GetFoundation());
    }
    // One manager of each kind per gatherer.
    EXPECT_EQ(relayed[0]->GetCandidateManager(), relayed[2]->GetCandidateManager());
    // Unlike a UDP allocation, a TCP one adds no transport to the agent when it is granted;
    // transports come later, one for each accepted connection.
    EXPECT_TRUE(bench.agentLog.empty());
}

// Remote candidates told to the gatherer before or after its allocations are granted, with the
// permissions that must result in either order.
struct PermissionCase
{
    const char* name;
    Stun::StunProtocolType transport;
    // Read for TCP rows only; the UDP rows have to name some value, and it is not used.
    IceTcpType tcpType;
    bool remotesFirst;
    // Ports play no part in the result: a permission is for an address.
    std::vector<IIceCandidatePtr> remotes;
    // Of the IPv4-relayed allocation, then of the IPv6-relayed one.
    Lines ipv4Permissions;
    // Each entry is one CreatePermission call, with the addresses of that call joined by commas.
    // No entries means no call for that allocation.
    Lines ipv6Permissions;
};

class IceCandidateGathererTurnServerPermissions : public ::testing::TestWithParam<PermissionCase>
{
};

// Runs the same remotes through both orders. Known before, they must be remembered and asked for
// once an allocation is granted; learned after, they go to the allocations that already exist.
TEST_P(IceCandidateGathererTurnServerPermissions, OncePerAddressAndFamilyAndNoneForActiveTcp)
{
    const PermissionCase& row = GetParam();
    TurnGathererBench bench;
    const IIceCandidateGathererPtr gatherer = bench.Gatherer(row.transport, Server(row.transport));
    if (row.remotesFirst)
    {
        gatherer->OnRemoteCandidates(bench.context, row.remotes);
        bench.Run();
    }
    // The host is IPv4 and both allocations are granted, so GrantedRoute(0) relays IPv4 and
    // GrantedRoute(1) IPv6.
    bench.Relay(*gatherer, {Host(row.transport, "192.168.1.10", 50000,
                                 row.transport == Tcp ? boost::optional<IceTcpType>(row.tcpType) : boost::none)});
    if (!row.remotesFirst)
    {
        // Twice: what is known already is not asked again.
        gatherer->OnRemoteCandidates(bench.context, row.remotes);
        gatherer->OnRemoteCandidates(bench.context, row.remotes);
        bench.Run();
    }
    // The calls for the IPv4 relay are expected before those for the IPv6 relay, the order in
    // which the allocations were made.
    Lines expected;
    for (const std::string& peers : row.ipv4Permissions)
        expected.push_back("CreatePermission " + bench.GrantedRoute(0).text + " " + peers);
    for (const std::string& peers : row.ipv6Permissions)
        expected.push_back("CreatePermission " + bench.GrantedRoute(1).text + " " + peers);
    // Only CreatePermission lines are compared, so the allocations recorded in the same log do not
    // matter here.
    EXPECT_EQ(expected, bench.turn->Lines("CreatePermission"));
}

// Two candidates of one address, as for two components of a peer; together they must lead to a
// single permission.
const std::vector<IIceCandidatePtr> TwoPortsOneAddress{Remote(Udp, "203.0.113.5", 40000),
                                                       Remote(Udp, "203.0.113.5", 40002)};
// The IPv6 candidate stands between the two IPv4 ones, so the test also shows that the addresses
// are sorted by family and not sent in runs as they come.
const std::vector<IIceCandidatePtr> BothFamilies{Remote(Udp, "203.0.113.5", 40000), Remote(Udp, "2001:db8::5", 40001),
                                                 Remote(Udp, "203.0.113.6", 40002)};
const std::vector<IIceCandidatePtr> TcpRemotes{Remote(Tcp, "203.0.113.5", 9), Remote(Tcp, "203.0.113.5", 40002)};

INSTANTIATE_TEST_SUITE_P(
    Cases, IceCandidateGathererTurnServerPermissions,
    ::testing::Values(
        PermissionCase{"UdpAfterTheAllocations", Udp, IceTcpType::Active, false, TwoPortsOneAddress, Lines{"203.0.113.5"},
                       Lines()},
        PermissionCase{"UdpBeforeTheAllocations", Udp, IceTcpType::Active, true, TwoPortsOneAddress,
                       Lines{"203.0.113.5"}, Lines()},
        PermissionCase{"EachFamilyOnItsOwnAllocations", Udp, IceTcpType::Active, false, BothFamilies,
                       Lines{"203.0.113.5,203.0.113.6"}, Lines{"2001:db8::5"}},
        PermissionCase{"EachFamilyOnLaterAllocations", Udp, IceTcpType::Active, true, BothFamilies,
                       Lines{"203.0.113.5,203.0.113.6"}, Lines{"2001:db8::5"}},
        PermissionCase{"TcpPassive", Tcp, IceTcpType::Passive, false, TcpRemotes, Lines{"203.0.113.5"}, Lines()},
        PermissionCase{"TcpActiveAfter", Tcp, IceTcpType::Active, false, TcpRemotes, Lines(), Lines()},
        PermissionCase{"TcpActiveBefore", Tcp, IceTcpType::Active, true, TcpRemotes, Lines(), Lines()}),
    [](const ::testing::TestParamInfo<PermissionCase>& info) { return std::string(info.param.name); });

class IceCandidateGathererTurnServerSelection : public ::testing::TestWithParam<Stun::StunProtocolType>
{
};

// Follows two granted allocations with three permitted peers each down to one pair: first the
// selected route gets its channel, then the rest is given up, and at the end the stream's stop
// releases what was kept.
TEST_P(IceCandidateGathererTurnServerSelection, KeepsOnlyTheSelectedAllocationAndItsPeersPermission)
{
    const Stun::StunProtocolType transport = GetParam();
    TurnGathererBench bench;
    const IIceCandidateGathererPtr gatherer = bench.Gatherer(transport, Server(transport));
    gatherer->OnRemoteCandidates(bench.context, {Remote(transport, "203.0.113.5", 40000),
                                                 Remote(transport, "203.0.113.6", 40000),
                                                 Remote(transport, "203.0.113.7", 40000)});
    bench.Run();
    // Allocations 0 and 2 are granted, 1 and 3 refused, so relayed[1] lives on GrantedRoute(2).
    const std::vector<IIceLocalCandidatePtr> relayed =
        bench.Relay(*gatherer, {Host(transport, "192.168.1.10", 50000), Host(transport, "192.168.1.11", 50001)}, false);
    ASSERT_EQ(2u, relayed.size());
    const IIceCandidatePairPtr selected = boost::make_shared<IceCandidatePair>(
        relayed[1], Remote(transport, "203.0.113.6", 40000), 100, IceAgentRole::Controlling);
    // Drops the allocation and permission calls so far, so that the next comparison covers the
    // selection step only. The same is done after each later step.
    bench.turn->ownLog.clear();

    gatherer->OnChecksCompleted(bench.context, 1, {selected});
    bench.Run();
    // A channel is bound to the selected peer's address and port, over the selected allocation
    // alone. TURN channels carry UDP, so the TCP gatherer makes no call at this point.
    const Lines bound = transport == Udp ? Lines{"ChannelBind " + bench.GrantedRoute(2).text + " " +
                                                 EndPoint(Udp, "203.0.113.6", 40000).ToString()}
                                         : Lines();
    EXPECT_EQ(bound, bench.turn->ownLog);
    bench.turn->ownLog.clear();

    gatherer->ReleaseUnselected(bench.context, 1, {selected});
    bench.Run();
    EXPECT_EQ((Lines{"ReleaseAllocation " + bench.GrantedRoute(0).text,
                     "RemovePermission " + bench.GrantedRoute(2).text + " 203.0.113.5,203.0.113.7"}),
              bench.turn->ownLog);
    bench.turn->ownLog.clear();

    // The kept allocation goes with its stream.
    gatherer->OnStreamStopped(bench.context, 1);
    bench.Run();
    // Just one release: allocation 0 is gone already and must not be released again.
    EXPECT_EQ(Lines{"ReleaseAllocation " + bench.GrantedRoute(2).text}, bench.turn->ownLog);
}

INSTANTIATE_TEST_SUITE_P(Transports, IceCandidateGathererTurnServerSelection, ::testing::Values(Udp, Tcp),
                         [](const ::testing::TestParamInfo<Stun::StunProtocolType>& info) {
                             return std::string(info.param == Udp ? "Udp" : "Tcp");
                         });

// The grants arrive too late, one after the stream was stopped and one after the gatherer itself
// was. The server holds an allocation in both cases, so it has to be given back although nobody
// can use it.
TEST(IceCandidateGathererTurnServer, AnAllocationGrantedAfterItsStreamStoppedIsReleasedAtOnce)
{
    TurnGathererBench bench;
    const IIceCandidateGathererPtr gatherer = bench.Gatherer(Udp, Server(Udp));
    gatherer->OnLocalCandidates(bench.context, {Host(Udp, "192.168.1.10", 50000)});
    bench.Run();
    bench.RunActivities();
    // Both allocations are under way at this point, so there is nothing to release yet and the
    // gatherer must recognise them when they complete.
    gatherer->OnStreamStopped(bench.context, 1);
    bench.turn->ownLog.clear();
    bench.Grant(0, EndPoint(Udp, "203.0.113.7", 61000), EndPoint(Udp, "198.51.100.20", 49152));
    gatherer->Stop();
    bench.Grant(1, EndPoint(Udp, "203.0.113.7", 61001), EndPoint(Udp, "2001:db8::20", 49153));
    // The releases are made inside the completions, without Run, so they do not depend on the
    // service still being run after a stop.
    EXPECT_EQ((Lines{"ReleaseAllocation " + bench.GrantedRoute(0).text, "ReleaseAllocation " + bench.GrantedRoute(1).text}),
              bench.turn->ownLog);
    // Neither candidates nor transports may come from these grants; a stopped stream would never
    // take them down.
    EXPECT_TRUE(bench.batches.empty());
    EXPECT_TRUE(bench.AgentLines("AddUdpTransport").empty());
    EXPECT_FALSE(gatherer->IsGathering());
}

// Regression: the inner STUN-server gatherer was handed host candidates but never
// started, so it never located its server, kept them queued for ever and reported
// that it was gathering: the agent's local candidates never completed.
TEST(IceCandidateGathererTurnServer, AHostWhoseOwnFamilyAllocationFailedGetsItsReflexiveCandidateFromABinding)
{
    TurnGathererBench bench;
    // On loopback, so that the inner gatherer's test transport can be made.
    const IIceCandidateGathererPtr gatherer = bench.Gatherer(Udp, Server(Udp, "127.0.0.1"));
    const IIceLocalCandidatePtr host = Host(Udp, "192.168.1.10", 50000);
    gatherer->OnLocalCandidates(bench.context, {host});
    bench.Run();
    ASSERT_EQ(2u, bench.RunActivities());
    // Refused first to show that it does not set off the inner gatherer. A Binding request tells
    // the mapped address of the host's own port, which has to do with the own-family allocation
    // only.
    bench.Refuse(1); // the other family's: nothing more
    bench.Run();
    EXPECT_TRUE(bench.stunClient->requests.empty());
    // Now the host has no mapped address from TURN, so it is handed to the inner gatherer.
    bench.Refuse(0);
    bench.Run();
    // The inner gatherer tests the same server with a Binding request of its own.
    ASSERT_EQ(1u, bench.stunClient->requests.size());
    EXPECT_EQ(EndPoint(Udp, "127.0.0.1", 3478), bench.stunClient->requests[0].transportId.remote);
    // Both allocations are done, but the outer gatherer goes on reporting that it gathers while
    // the inner one works.
    EXPECT_TRUE(gatherer->IsGathering());
    // An answer without a mapped address is enough to pass the server test; the host candidate is
    // queued as an activity afterwards.
    bench.stunClient->AnswerMapped(0, boost::none);
    bench.Run();
    ASSERT_EQ(1u, bench.RunActivities());
    ASSERT_EQ(2u, bench.stunClient->requests.size());
    // This second request leaves from the host's own endpoint, so that the mapped address in its
    // answer is the host's.
    EXPECT_EQ(Stun::StunTransportId(EndPoint(Udp, "192.168.1.10", 50000), EndPoint(Udp, "127.0.0.1", 3478)),
              bench.stunClient->requests[1].transportId);
    // Stays true until the answer to this request has been handled, and turns false with the
    // reflexive candidate below.
    EXPECT_TRUE(gatherer->IsGathering());
    bench.stunClient->AnswerMapped(1, IPEndPoint(boost::asio::ip::make_address("203.0.113.7"), 61000));
    ASSERT_EQ(1u, bench.batches.size());
    EXPECT_EQ(IceCandidateType::ServerReflexive, bench.batches[0][0]->GetType());
    EXPECT_EQ(host, bench.batches[0][0]->GetBaseCandidate());
    EXPECT_FALSE(gatherer->IsGathering());
    // Nothing of the credentials: the gatherer never sets them.
    EXPECT_TRUE(bench.turn->Lines("SetCredentials").empty());
}

// A relayed Passive candidate of a TCP allocation, for the connections peers offer.
struct ConnectionBench : TurnGathererBench
{
    // The base is fully built before this member, so its Gatherer and the server test can run in
    // the initialiser.
    ConnectionBench() : gatherer(Gatherer(Tcp, Server(Tcp)))
    {
        // Only the IPv4 allocation is granted, so there is one relayed candidate. ASSERT cannot be
        // used in a constructor; at(0) throws instead if the setup failed.
        relayed = Relay(*gatherer, {Host(Tcp, "192.168.1.10", 50000, IceTcpType::Passive)}, false).at(0);
        route = GrantedRoute(0);
        // Leaves the log empty, so the tests see just the calls that the offered connections
        // cause.
        turn->ownLog.clear();
    }

    // Acts as the TURN client reporting a peer's connection: it calls the handler the gatherer
    // registered for the route, and throws if there is none.
    void Attempt(const std::string& peer, std::uint16_t port, std::uint32_t connectionId)
    {
        turn->attemptHandlers.at(route)(EndPoint(Tcp, peer, port), connectionId);
    }
    void Accept(std::size_t n)
    {
        // A copy, because the completion could lead to further accepts, and growing the vector
        // would leave a reference into it dangling.
        const RecordingTurnClient::Connection connection = turn->accepts.at(n);
        connection.completion(boost::system::error_code(), connection.route, connection.peer);
    }
    // The local endpoint is the one Relay gives to allocation 0, port 49152 + 0. If that numbering
    // changes, this must follow.
    bool Registered(const std::string& peer, std::uint16_t port)
    {
        return transportManager->HasLocalCandidate(
            Stun::StunTransportId(EndPoint(Tcp, "198.51.100.20", 49152), EndPoint(Tcp, peer, port)));
    }
    void RunTimers()
    {
        // Runs for up to 50 ms of real time where Run polls just once, giving timers the chance to
        // notice that the manual clock has moved. It returns sooner if no work is left.
        service.restart();
        service.run_for(std::chrono::milliseconds(50));
    }

    // Declared in the derived part, so the gatherer is destroyed before the service and clients of
    // the base that it works with.
    IIceCandidateGathererPtr gatherer;
    IIceLocalCandidatePtr relayed;
    Stun::StunTransportId route;
};

// Offers the same peer endpoint twice. The connections differ only in their ids, 7 and 8, so they
// must not be merged by address.
TEST(IceCandidateGathererTcpTurnServer, EachOfferedConnectionBecomesATransportOfTheRelayedCandidate)
{
    ConnectionBench bench;
    bench.Attempt("203.0.113.5", 40000, 7);
    bench.Attempt("203.0.113.5", 40000, 8);
    EXPECT_EQ((Lines{"AcceptConnection " + bench.route.text + " " + EndPoint(Tcp, "203.0.113.5", 40000).ToString() + " 7",
                     "AcceptConnection " + bench.route.text + " " + EndPoint(Tcp, "203.0.113.5", 40000).ToString() + " 8"}),
              bench.turn->ownLog);
    bench.Accept(0);
    bench.Accept(1);
    ASSERT_EQ(2u, bench.agent->tcpTransports.size());
    // Both transports have equal endpoints, as checked below, so only comparing the pointers shows
    // that there are two.
    EXPECT_NE(bench.agent->tcpTransports[0], bench.agent->tcpTransports[1]);
    for (const Stun::IStunTransportProtocolPtr& transport : bench.agent->tcpTransports)
    {
        EXPECT_EQ(EndPoint(Tcp, "198.51.100.20", 49152), transport->GetLocalEndPoint());
        EXPECT_EQ(EndPoint(Tcp, "203.0.113.5", 40000), transport->GetRemoteEndPoint());
    }
    EXPECT_TRUE(bench.Registered("203.0.113.5", 40000));
    EXPECT_EQ(bench.relayed, bench.transportManager->GetLocalCandidate(Stun::StunTransportId(
                                 EndPoint(Tcp, "198.51.100.20", 49152), EndPoint(Tcp, "203.0.113.5", 40000))));

    // A failed acceptance makes nothing; after Stop attempts are ignored.
    bench.Attempt("203.0.113.6", 40000, 9);
    // The third acceptance, index 2. It fails, so the number of transports stays at two.
    const RecordingTurnClient::Connection refused = bench.turn->accepts.at(2);
    refused.completion(boost::asio::error::connection_refused, refused.route, refused.peer);
    EXPECT_EQ(2u, bench.agent->tcpTransports.size());
    bench.gatherer->Stop();
    // The handler is still recorded in the client and can be called, so it is the gatherer that
    // has to ignore the attempt: the accepts stay at three.
    bench.Attempt("203.0.113.6", 40000, 10);
    EXPECT_EQ(3u, bench.turn->accepts.size());
}

// Regression: every ConnectionAttempt was accepted, without a limit, so anyone with a
// permission could make the agent hold data connections and transports without bound.
TEST(IceCandidateGathererTcpTurnServer, OfferedConnectionsAreBoundedAndIdleOnesClosedAtFiveSeconds)
{
    // Declared before the bench, so it is in place when the gatherer sets its timers and outlives
    // them.
    Tavrin::Testing::ManualClock clock;
    ConnectionBench bench;
    // Taken from the class, so the test follows a change of the limit as long as it stays below
    // the 40 attempts made here.
    const std::size_t waiting = IceAcceptedConnections::MaxWaitingConnections;
    const std::string full = "I [IceCandidateGathererTcpTurn] Too many connections waiting for STUN on " +
                             bench.relayed->ToString();
    // The message names the candidate by its text, which is the same in other runs of the bench
    // within the process, so only the growth is compared.
    const std::size_t refusedBefore = LogCount(full);
    // Acceptances on their way count as waiting connections.
    for (std::uint32_t i = 0; i < 40; ++i)
        bench.Attempt("203.0.113.5", static_cast<std::uint16_t>(40000 + i), i);
    // No acceptance has completed yet. If only finished connections counted, all 40 attempts would
    // have been accepted.
    ASSERT_EQ(waiting, bench.turn->accepts.size());
    // Each attempt over the limit is logged once: a limit of 10, for example, would give 30 lines.
    EXPECT_EQ(refusedBefore + 40 - waiting, LogCount(full));
    for (std::size_t i = 0; i < waiting; ++i)
        bench.Accept(i);
    EXPECT_EQ(waiting, bench.agent->tcpTransports.size());
    // Completing the acceptances frees no place: a connection still counts as waiting while no
    // STUN message has come over it.
    bench.Attempt("203.0.113.5", 41000, 100);
    EXPECT_EQ(waiting, bench.turn->accepts.size());

    // One millisecond short of the limit, where all connections must still be registered. The next
    // step brings the clock to exactly 5000 ms, which pins the boundary from both sides.
    clock.Advance(boost::chrono::milliseconds(4999));
    bench.RunTimers();
    for (std::size_t i = 0; i < waiting; ++i)
        EXPECT_TRUE(bench.Registered("203.0.113.5", static_cast<std::uint16_t>(40000 + i))) << i;
    clock.Advance(boost::chrono::milliseconds(1));
    bench.RunTimers();
    std::size_t closed = 0;
    // rfind with position 0 matches only at the start of a line. The text after "closing" differs
    // for each connection and is left out.
    for (const std::string& line : Tavrin::Testing::ProcessLogCapture::Instance().Lines())
        closed += line.rfind("I [IceCandidateGathererTcpTurn] No STUN message within 5 s, closing ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(waiting, closed);
    for (std::size_t i = 0; i < waiting; ++i)
        EXPECT_FALSE(bench.Registered("203.0.113.5", static_cast<std::uint16_t>(40000 + i))) << i;
    // Room again.
    bench.Attempt("203.0.113.5", 41001, 101);
    // The closed connections no longer count against the limit, so this attempt is accepted and
    // adds one to the total.
    EXPECT_EQ(waiting + 1, bench.turn->accepts.size());
}

} // namespace
