// Our agents in one process on the manual clock, in a network namespace of the test's
// own whose one veth holds the addresses, each agent given its own through the
// interface seam. A packet socket on the namespace's loopback, which carries the
// traffic between its own addresses, sees every check as it leaves: how many new
// transactions each pacing tick starts and for which stream, what a request that came
// before the check list turns into, what the agent answers to requests on transports
// it has no stream for, and which sockets are left 3 s after completion.

#include "Net/Ice/IceAgent.h"

#include "Net/Ice/IceCandidate.h"
#include "Net/Ice/IceCandidateGathererTcpHost.h"
#include "Net/Ice/IceCandidateGathererUdpHost.h"
#include "Net/Ice/IceCandidateGathererUdpTeredo.h"
#include "Net/Ice/IceCandidateManagerUdp.h"
#include "Net/Ice/IceAgentEvents.h"
#include "Net/Ice/IceCheckPeer.h"
#include "Net/Ice/LoopbackTap.h"
#include "Net/Ice/IceGathererTestBench.h"
#include "Net/Ice/IceLocalCandidate.h"
#include "Net/VethNamespace.h"
#include "Net/Stun/IStunTransportProtocolFactory.h"
#include "Utility/Logging/Logger.h"

#include "Support/IOServiceRunner.h"
#include "Support/ManualClock.h"
#include "Support/ProcessLogCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;

namespace {

typedef Tavrin::IO::RuntimeClock Clock;

// One test host: a namespace whose veth va holds 10.79.0.1, 10.79.0.2, fd00:79::1,
// fd00:79::2 and a Teredo address (without duplicate address detection, so they are
// usable at once).
class OneHost : public Tavrin::Testing::VethNamespace
{
public:
    OneHost()
        : VethNamespace("ice-one", {"10.79.0.1/24", "10.79.0.2/24", "fd00:79::1/64", "fd00:79::2/64",
                                    "2001:0:4136:e378:8000:63bf:3fff:fdd2/128"})
    {
    }
};

// UDP sockets that receive and never answer: remote candidates whose checks stay in
// progress.
class SilentSockets
{
public:
    SilentSockets(const char* address, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i)
        {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in name{};
            name.sin_family = AF_INET;
            ::inet_pton(AF_INET, address, &name.sin_addr);
            socklen_t length = sizeof(name);
            if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&name), sizeof(name)) != 0 ||
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&name), &length) != 0)
                throw std::runtime_error("no silent socket");
            m_fds.push_back(fd);
            const Stun::StunAddress remote(boost::asio::ip::make_address(address));
            const std::uint16_t port = ntohs(name.sin_port);
            // A foundation each, so that starting the checks thaws every pair.
            m_candidates.push_back(boost::make_shared<IceCandidate>(
                1, 1, "R" + std::to_string(i), Stun::StunProtocolType::Udp, IceCandidateType::Host, boost::none,
                2130706431u - static_cast<std::uint32_t>(i), remote, port, remote, port));
        }
    }
    ~SilentSockets()
    {
        for (const int fd : m_fds)
            ::close(fd);
    }

    // The same sockets as candidates of another stream.
    std::vector<IIceCandidatePtr> Candidates(std::int32_t streamId) const
    {
        std::vector<IIceCandidatePtr> copies;
        for (const IIceCandidatePtr& candidate : m_candidates)
            copies.push_back(boost::make_shared<IceCandidate>(
                streamId, 1, candidate->GetFoundation(), candidate->GetTransport(), candidate->GetType(),
                boost::none, candidate->GetPriority(), candidate->GetEndPoint(), candidate->GetPort(),
                candidate->GetEndPoint(), candidate->GetPort()));
        return copies;
    }

private:
    std::vector<int> m_fds;
    std::vector<IIceCandidatePtr> m_candidates;
};

Stun::StunEndPoint EndPointOf(const IIceCandidatePtr& candidate)
{
    return Stun::StunEndPoint(Stun::StunProtocolType::Udp, candidate->GetEndPoint(), candidate->GetPort());
}



const boost::chrono::milliseconds Tick(20);

// Both agents with their stream, started, and each given the other's credentials.
void StartAndExchangeCredentials(const IceAgentPtr& x, const IceAgentPtr& y)
{
    for (const IceAgentPtr& agent : {x, y})
    {
        agent->AddMediaStream(1, 1);
        agent->Start();
    }
    x->SetRemoteCredentials(y->GetLocalUserName(), y->GetLocalPassword());
    y->SetRemoteCredentials(x->GetLocalUserName(), x->GetLocalPassword());
}

// Both agents told that the peer's candidates are complete and started on their
// checks; the clock then ticks until the first is connected (30 s of ticks at most).
bool RunChecksUntilConnected(Tavrin::Testing::ManualClock& clock, const std::vector<IceAgentPtr>& agents,
                             AgentEvents& firstEvents)
{
    for (const IceAgentPtr& agent : agents)
    {
        agent->SetRemoteCandidatesComplete(1);
        agent->StartChecks();
    }
    for (int step = 0; step < 1500 && !firstEvents.Connected(); ++step)
    {
        clock.Advance(Tick);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return firstEvents.Connected();
}

// Queues one STUN activity as the gathering starts: it runs at Start's own tick, and
// tells the test that the tick has gone by.
class StartTickWitness : public IdleIceCandidateGatherer
{
public:
    void StartGathering(const IceCandidateGathererContextPtr& context, std::int32_t, std::int32_t) override
    {
        if (m_queued.exchange(true))
            return;
        const boost::shared_ptr<std::atomic<bool>> ticked = m_ticked;
        context->StunActivityQueue->Push([ticked] { ticked->store(true); });
    }
    bool Ticked() const { return m_ticked->load(); }

private:
    std::atomic<bool> m_queued{false};
    const boost::shared_ptr<std::atomic<bool>> m_ticked = boost::make_shared<std::atomic<bool>>(false);
};

TEST(IceAgentOnOneHost, EachTickStartsOneNewCheckAndTwoStreamsTakeTurnsFromTheSecond)
{
    OneHost host;
    if (!host.Available())
        GTEST_SKIP() << "network namespaces need root";
    Tavrin::Testing::ManualClock clock;
    host.Run([&] {
        LoopbackTap tap;
        SilentSockets remotes("10.79.0.2", 3);
        Tavrin::Testing::IOServiceRunner runner(2);
        {
            const auto events = boost::make_shared<AgentEvents>();
            const auto witness = boost::make_shared<StartTickWitness>();
            const IceAgentPtr agent =
                MakeAgent(runner.Service(), IceAgentRole::Controlling, {"10.79.0.1"}, events,
                          {boost::make_shared<IceCandidateGathererUdpHost>(), witness});
            agent->AddMediaStream(1, 1);
            agent->AddMediaStream(2, 1);
            agent->SetRemoteCredentials("pfrg", "peerpasswordof24chars012");
            agent->Start();
            ASSERT_TRUE(events->Wait([&] { return events->candidates.size() == 2; }));
            // Start's tick, at the clock's time, is the activity's: no check may take it.
            ASSERT_TRUE(Eventually([&] { return witness->Ticked(); }));
            const std::map<std::uint16_t, int> streamOfPort{{events->Candidates(1).front()->GetPort(), 1},
                                                            {events->Candidates(2).front()->GetPort(), 2}};
            const std::set<std::uint16_t> ports{events->Candidates(1).front()->GetPort(),
                                                events->Candidates(2).front()->GetPort()};
            agent->AddRemoteCandidates(1, remotes.Candidates(1));
            agent->AddRemoteCandidates(2, remotes.Candidates(2));
            agent->StartChecks();
            // Stream 2's checks are frozen: the peer's check gives it a triggered one,
            // and the frozen pairs follow it.
            Peer peer(runner.Service(), agent, Signing::Right, "10.79.0.2");
            ASSERT_EQ(0, peer.Send(EndPointOf(events->Candidates(2).front()), 100000u, RoleAttribute::None, 0));
            EXPECT_TRUE(tap.NewRequestsFrom(ports).empty()) << "a check before the tick";

            std::vector<int> turns;
            for (int tick = 0; tick < 6; ++tick)
            {
                clock.Advance(Tick - boost::chrono::milliseconds(1));
                Settle();
                EXPECT_TRUE(tap.NewRequestsFrom(ports).empty()) << "a check before the tick " << tick;
                clock.Advance(boost::chrono::milliseconds(1));
                const std::vector<Datagram> started = tap.NewRequestsFrom(ports, std::chrono::seconds(2));
                ASSERT_EQ(1u, started.size()) << "at tick " << tick;
                turns.push_back(streamOfPort.at(started.front().sourcePort));
            }
            EXPECT_EQ((std::vector<int>{2, 1, 2, 1, 2, 1}), turns);
            agent->Stop();
        }
        runner.Join();
    });
}

TEST(IceAgentOnOneHost, ARequestBeforeTheCheckListIsAnsweredAtOnceAndReplayedWhenTheListComes)
{
    OneHost host;
    if (!host.Available())
        GTEST_SKIP() << "network namespaces need root";
    Tavrin::Testing::ManualClock clock;
    Tavrin::Testing::ProcessLogCapture& log = Tavrin::Testing::ProcessLogCapture::Instance();
    Tavrin::Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Ice");
    host.Run([&] {
        LoopbackTap tap;
        SilentSockets remotes("10.79.0.2", 1);
        Tavrin::Testing::IOServiceRunner runner(2);
        {
            const auto events = boost::make_shared<AgentEvents>();
            const IceAgentPtr agent = MakeAgent(runner.Service(), IceAgentRole::Controlling, {"10.79.0.1"}, events);
            agent->AddMediaStream(1, 1);
            agent->SetRemoteCredentials("pfrg", "peerpasswordof24chars012");
            agent->Start();
            ASSERT_TRUE(events->Wait([&] { return events->candidates.size() == 1; }));
            const std::set<std::uint16_t> ports{events->Candidates(1).front()->GetPort()};
            Peer peer(runner.Service(), agent, Signing::Right, "10.79.0.2");
            // No remote candidate yet, so no check list: answered all the same.
            ASSERT_EQ(0, peer.Send(EndPointOf(events->Candidates(1).front()), 12345u, RoleAttribute::None, 0));
            clock.Advance(Tick);
            Settle();
            EXPECT_TRUE(tap.NewRequestsFrom(ports).empty());

            // The list comes with a candidate that is not the peer's; only the replayed
            // request makes a check towards the peer, triggered and so the first.
            agent->AddRemoteCandidates(1, remotes.Candidates(1));
            clock.Advance(Tick);
            const std::vector<Datagram> started = tap.NewRequestsFrom(ports, std::chrono::seconds(2));
            ASSERT_EQ(1u, started.size());
            EXPECT_EQ(peer.local.GetPort(), started.front().destinationPort);
            // The peer-reflexive candidate it learned carries the request's priority.
            const std::string learned = " 00003039 10.79.0.2 " + std::to_string(peer.local.GetPort());
            const std::vector<std::string> lines = log.Lines();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
                return line.find(agent->GetLogPrefix()) != std::string::npos &&
                       line.find(learned) != std::string::npos;
            })) << learned;
            agent->Stop();
        }
        runner.Join();
    });
}

// Puts one socket of its own in the agent's STUN agent, with or without a candidate
// registered for it, and delivers nothing.
class BareSocketGatherer : public IdleIceCandidateGatherer
{
public:
    BareSocketGatherer(const char* address, boost::optional<std::int32_t> candidateStream)
        : m_address(address), m_candidateStream(candidateStream)
    {
    }
    void StartGathering(const IceCandidateGathererContextPtr& context, std::int32_t, std::int32_t) override
    {
        boost::system::error_code error;
        const Stun::IStunTransportProtocolPtr transport = context->StunAgent->GetTransportProtocolFactory()->CreateUdpTransport(
            Stun::StunAddress(boost::asio::ip::make_address(m_address)), error);
        if (error)
            throw boost::system::system_error(error);
        const Stun::StunEndPoint local = transport->GetLocalEndPoint();
        if (m_candidateStream)
            context->TransportManager->RegisterUdpTransport(
                local, boost::make_shared<IceLocalCandidate>(
                           *m_candidateStream, 1, "H0001", Stun::StunProtocolType::Udp, IceCandidateType::Host,
                           IceCandidateType::Host, boost::none, 2130706431u, local.GetAddress(), local.GetPort(),
                           boost::make_shared<IceCandidateManagerUdp>()));
        else
            context->StunAgent->AddHalfRoute(local, Stun::StunRouteOptions());
        context->StunAgent->AddUdpTransport(transport);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_local = local;
    }

    Stun::StunEndPoint Local()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_local;
    }

private:
    const char* m_address;
    const boost::optional<std::int32_t> m_candidateStream;
    std::mutex m_mutex;
    Stun::StunEndPoint m_local;
};

struct ServerErrorCase
{
    const char* name;
    // The stream of the candidate registered for the socket, none for no candidate.
    boost::optional<std::int32_t> candidateStream;
};

class IceAgentServerError : public ::testing::TestWithParam<ServerErrorCase>
{
};

TEST_P(IceAgentServerError, RequestOnATransportWithoutAStreamOfItsOwnGets500)
{
    const ServerErrorCase& row = GetParam();
    OneHost host;
    if (!host.Available())
        GTEST_SKIP() << "network namespaces need root";
    Tavrin::Testing::ManualClock clock;
    host.Run([&] {
        Tavrin::Testing::IOServiceRunner runner(2);
        {
            const auto gatherer = boost::make_shared<BareSocketGatherer>("10.79.0.1", row.candidateStream);
            const IceAgentPtr agent = MakeAgent(runner.Service(), IceAgentRole::Controlling, {"10.79.0.1"},
                                                boost::make_shared<AgentEvents>(), {gatherer});
            agent->AddMediaStream(1, 1);
            agent->Start();
            Peer peer(runner.Service(), agent, Signing::Right, "10.79.0.2");
            EXPECT_EQ(500, peer.Send(gatherer->Local(), 1u, RoleAttribute::None, 0));
            EXPECT_EQ(IceAgentRole::Controlling, agent->GetRole());
            agent->Stop();
        }
        runner.Join();
    });
}

INSTANTIATE_TEST_SUITE_P(Cases, IceAgentServerError,
                         ::testing::Values(ServerErrorCase{"NoLocalCandidate", boost::none},
                                           ServerErrorCase{"CandidateOfAnUnknownStream", 7}),
                         [](const ::testing::TestParamInfo<ServerErrorCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(IceAgentOnOneHost, ReportsTheSelectedPairThenCompletedAndClosesTheUnselectedSocketThreeSecondsLater)
{
    OneHost host;
    if (!host.Available())
        GTEST_SKIP() << "network namespaces need root";
    Tavrin::Testing::ManualClock clock;
    Tavrin::Testing::ProcessLogCapture& log = Tavrin::Testing::ProcessLogCapture::Instance();
    host.Run([&] {
        Tavrin::Testing::IOServiceRunner runner(2);
        {
            const std::vector<std::string> xAddresses{"10.79.0.1", "fd00:79::1"};
            const std::vector<boost::asio::ip::address> xBound{boost::asio::ip::make_address("10.79.0.1"),
                                                               boost::asio::ip::make_address("fd00:79::1")};
            const auto xEvents = boost::make_shared<AgentEvents>();
            const auto yEvents = boost::make_shared<AgentEvents>();
            const IceAgentPtr x = MakeAgent(runner.Service(), IceAgentRole::Controlling, xAddresses, xEvents);
            const IceAgentPtr y =
                MakeAgent(runner.Service(), IceAgentRole::Controlled, {"10.79.0.2", "fd00:79::2"}, yEvents);
            StartAndExchangeCredentials(x, y);
            ASSERT_TRUE(xEvents->Wait([&] { return xEvents->candidates[1].size() == 2; }));
            ASSERT_TRUE(yEvents->Wait([&] { return yEvents->candidates[1].size() == 2; }));
            EXPECT_EQ(2u, UdpSocketPortsOn(xBound).size());
            x->AddRemoteCandidates(1, yEvents->Candidates(1));
            y->AddRemoteCandidates(1, xEvents->Candidates(1));
            ASSERT_TRUE(RunChecksUntilConnected(clock, {x, y}, *xEvents));
            ASSERT_TRUE(Eventually([&] { return yEvents->Connected(); }));
            EXPECT_EQ(EndPointOf(xEvents->connectedLocal), EndPointOf(yEvents->connectedRemote));
            EXPECT_EQ(EndPointOf(xEvents->connectedRemote), EndPointOf(yEvents->connectedLocal));

            const std::vector<std::string> lines = log.Lines();
            const std::string selected = "I " + x->GetLogPrefix() + " Selected Candidate Pair ";
            const std::string completed = "I " + x->GetLogPrefix() + " Ice Completed";
            std::vector<std::string> ours;
            for (const std::string& line : lines)
                if (line.compare(0, selected.size(), selected) == 0)
                    ours.push_back("selected");
                else if (line == completed)
                    ours.push_back("completed");
            EXPECT_EQ((std::vector<std::string>{"selected", "completed"}), ours);

            const Clock::time_point completion = xEvents->connectedAt;
            clock.Set(completion + boost::chrono::seconds(3) - boost::chrono::milliseconds(1));
            Settle();
            EXPECT_EQ(2u, UdpSocketPortsOn(xBound).size()) << "released before 3 s";
            clock.Advance(boost::chrono::milliseconds(1));
            EXPECT_TRUE(Eventually([&] { return UdpSocketPortsOn(xBound).size() == 1; }));
            EXPECT_EQ(std::vector<std::uint16_t>{xEvents->connectedLocal->GetPort()}, UdpSocketPortsOn(xBound));
            x->Stop();
            y->Stop();
        }
        runner.Join();
    });
}

TEST(IceCandidateGathererUdpTeredoOnOneHost, GathersTheTeredoAddressOfAVethAsRelayedWithTypePreference75)
{
    OneHost host;
    if (!host.Available())
        GTEST_SKIP() << "network namespaces need root";
    host.Run([&] {
        Tavrin::Testing::IOServiceRunner runner(1);
        {
            // On an ordinary interface: the Teredo gatherer looks at the address alone.
            const IceLocalAddress teredo = MakeLocalAddress("2001:0:4136:e378:8000:63bf:3fff:fdd2");
            GathererTestBench bench(runner.Service(), {MakeLocalAddress("10.79.0.1"), teredo});
            const auto gatherer = boost::make_shared<IceCandidateGathererUdpTeredo>();
            gatherer->StartGathering(bench.context, 1, 1);
            const std::vector<IIceLocalCandidatePtr> batch = bench.WaitBatch(1);
            ASSERT_EQ(1u, batch.size());
            EXPECT_EQ(teredo.address, batch[0]->GetEndPoint());
            EXPECT_EQ(IceCandidateType::Relayed, batch[0]->GetType());
            EXPECT_EQ('T', batch[0]->GetFoundation().at(0));
            EXPECT_EQ(75u, batch[0]->GetPriority() >> 24);
            EXPECT_EQ(IPV6_PMTUDISC_PROBE, MtuDiscoverModeOfSocketOnPort(batch[0]->GetPort(), true));
        }
        runner.Join();
    });
}

} // namespace

namespace {

// The process's TCP sockets whose connect is in flight (SYN_SENT).
std::size_t ConnectingTcpSockets()
{
    std::size_t count = 0;
    const int highest = static_cast<int>(::sysconf(_SC_OPEN_MAX));
    for (int fd = 0; fd < highest && fd < 4096; ++fd)
    {
        int type = 0;
        socklen_t typeLength = sizeof(type);
        tcp_info info{};
        socklen_t infoLength = sizeof(info);
        if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLength) == 0 && type == SOCK_STREAM &&
            ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &infoLength) == 0 && info.tcpi_state == TCP_SYN_SENT)
            ++count;
    }
    return count;
}

// A TCP listener whose accept queue one connection has filled: the SYNs of further
// connects are dropped, which stay in flight for the kernel's two minutes.
class SilentTcpListener
{
public:
    explicit SilentTcpListener(const char* address)
    {
        sockaddr_in name{};
        name.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &name.sin_addr);
        socklen_t length = sizeof(name);
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listener < 0 || m_filler < 0 || ::bind(m_listener, reinterpret_cast<const sockaddr*>(&name), length) != 0 ||
            ::listen(m_listener, 0) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&name), &length) != 0 ||
            ::connect(m_filler, reinterpret_cast<const sockaddr*>(&name), length) != 0)
            throw std::runtime_error("no silent TCP listener");
        m_port = ntohs(name.sin_port);
    }
    ~SilentTcpListener()
    {
        ::close(m_filler);
        ::close(m_listener);
    }
    std::uint16_t Port() const { return m_port; }

private:
    int m_listener = -1;
    int m_filler = -1;
    std::uint16_t m_port = 0;
};

} // namespace

// The release 3 s after completion dropped the unselected pairs' TCP transports but
// left their connects in flight: a check towards a peer whose SYNs are dropped kept
// its socket in SYN_SENT, with nobody waiting for it, until the kernel gave up two
// minutes later (or the agent stopped). The release ends them.
TEST(IceAgentOnOneHost, RegressionTheReleaseAfterCompletionEndsTheConnectsOfUnselectedPairs)
{
    Tavrin::Testing::ManualClock clock;
    OneHost host;
    if (!host.Available())
        GTEST_SKIP() << "network namespaces need root";
    host.Run([&] {
        Tavrin::Testing::IOServiceRunner runner(2);
        {
            const SilentTcpListener silent("10.79.0.2");
            const auto xEvents = boost::make_shared<AgentEvents>();
            const auto yEvents = boost::make_shared<AgentEvents>();
            const IceAgentPtr x =
                MakeAgent(runner.Service(), IceAgentRole::Controlling, {"10.79.0.1"}, xEvents,
                          {boost::make_shared<IceCandidateGathererUdpHost>(),
                           boost::make_shared<IceCandidateGathererTcpHost>()});
            const IceAgentPtr y = MakeAgent(runner.Service(), IceAgentRole::Controlled, {"10.79.0.2"}, yEvents);
            StartAndExchangeCredentials(x, y);
            // x: a UDP candidate and three TCP ones (active, passive, simultaneous-open).
            ASSERT_TRUE(xEvents->Wait([&] { return xEvents->candidates[1].size() == 4; }));
            ASSERT_TRUE(yEvents->Wait([&] { return yEvents->candidates[1].size() == 1; }));
            // The peer's UDP candidate comes with a low priority, so that the pair of
            // x's active candidate and the silent passive one is checked first.
            const IIceCandidatePtr yUdp = yEvents->Candidates(1).front();
            const Stun::StunAddress silentAddress(boost::asio::ip::make_address("10.79.0.2"));
            x->AddRemoteCandidates(
                1, {boost::make_shared<IceCandidate>(1, 1, yUdp->GetFoundation(), Stun::StunProtocolType::Udp,
                                                     IceCandidateType::Host, boost::none, 1000u, yUdp->GetEndPoint(),
                                                     yUdp->GetPort(), yUdp->GetEndPoint(), yUdp->GetPort()),
                    boost::make_shared<IceCandidate>(1, 1, "T1", Stun::StunProtocolType::Tcp, IceCandidateType::Host,
                                                     IceTcpType::Passive, 2130706431u, silentAddress, silent.Port(),
                                                     silentAddress, silent.Port())});
            std::vector<IIceCandidatePtr> xUdp;
            for (const IIceCandidatePtr& candidate : xEvents->Candidates(1))
                if (candidate->GetTransport() == Stun::StunProtocolType::Udp)
                    xUdp.push_back(candidate);
            y->AddRemoteCandidates(1, xUdp);
            ASSERT_TRUE(RunChecksUntilConnected(clock, {x, y}, *xEvents));
            EXPECT_EQ(Stun::StunProtocolType::Udp, xEvents->connectedLocal->GetTransport());
            ASSERT_EQ(1u, ConnectingTcpSockets()) << "the TCP check's connect is not in flight";

            clock.Set(xEvents->connectedAt + boost::chrono::seconds(3) - boost::chrono::milliseconds(1));
            Settle();
            EXPECT_EQ(1u, ConnectingTcpSockets()) << "released before 3 s";
            clock.Advance(boost::chrono::milliseconds(1));
            EXPECT_TRUE(Eventually([] { return ConnectingTcpSockets() == 0; })) << "the connect is still in flight";
            x->Stop();
            y->Stop();
        }
        runner.Join();
    });
}
