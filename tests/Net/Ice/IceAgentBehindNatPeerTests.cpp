// Our agents behind NAT routers (tests/Net/NatNetwork.h), each in a host namespace of
// its own with its I/O threads there, and coturn (realm corvath.test, alice:secret) in
// the public namespace, reached by address:
// - behind port-preserving routers, the server-reflexive candidates, over UDP and over
//   TCP, carry the router's public address and the host's port, and the agents connect
//   over a server-reflexive pair, the private networks having no route between them;
// - behind symmetric routers, agents with server-reflexive candidates alone fail, and
//   agents with relayed candidates connect over a relayed pair: one ChannelBind for
//   the selected pair, the data as ChannelData, each unselected allocation refreshed
//   with LIFETIME 0 3 s after completion, and the server test's allocation gone;
// - with peer-to-peer pairs disabled, host and server-reflexive pairs fail without a
//   datagram sent, and the relayed pairs connect.
// A packet socket on each router's link in the public namespace sees what leaves it.

#include "Net/Ice/IceAgent.h"

#include "Net/Ice/IceAgentEvents.h"
#include "Net/Ice/IceNatAgent.h"
#include "Net/Ice/IceCandidateGathererTcpHost.h"
#include "Net/Ice/IceCandidateGathererTcpStunServer.h"
#include "Net/Ice/IceCandidateGathererUdpHost.h"
#include "Net/Ice/IceCandidateGathererUdpStunServer.h"
#include "Net/Ice/IceCandidateGathererUdpTurnServer.h"
#include "Net/Ice/LoopbackTap.h"
#include "Net/NamespaceServiceRunner.h"
#include "Net/NatNetwork.h"
#include "Net/Stun/CoturnTestServer.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Logging/Logger.h"

#include "Support/PollUntil.h"
#include "Support/ProcessLogCapture.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <sstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Tavrin;
using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;
using Tavrin::Testing::NatMapping;
using Tavrin::Testing::NatNetwork;

namespace {

const char* const PeerToPeerDisabledKey = "Tavrin.Library.Net.Ice.PeerToPeerDisabled";

std::vector<IIceCandidateGathererPtr> WithStunServer(IO::io_service& service, const IceRemoteServersLocator& locator)
{
    return {boost::make_shared<IceCandidateGathererUdpHost>(),
            boost::make_shared<IceCandidateGathererUdpStunServer>(service, locator)};
}

std::vector<IIceCandidateGathererPtr> WithTcpStunServer(IO::io_service& service, const IceRemoteServersLocator& locator)
{
    return {boost::make_shared<IceCandidateGathererTcpHost>(),
            boost::make_shared<IceCandidateGathererTcpStunServer>(service, locator)};
}

std::vector<IIceCandidateGathererPtr> WithUdpHostOnly(IO::io_service&, const IceRemoteServersLocator&)
{
    return {boost::make_shared<IceCandidateGathererUdpHost>()};
}

std::vector<IIceCandidateGathererPtr> WithTurnServer(IO::io_service& service, const IceRemoteServersLocator& locator)
{
    return {boost::make_shared<IceCandidateGathererUdpHost>(),
            boost::make_shared<IceCandidateGathererUdpTurnServer>(service, locator)};
}

// Sends text on the channel and reads one message from the other.
std::string Exchange(const IO::Channels::IMessageChannelPtr& from, const IO::Channels::IMessageChannelPtr& to,
                     const std::string& text)
{
    auto buffer = std::make_shared<std::array<char, 1500>>();
    auto received = std::make_shared<std::atomic<std::size_t>>(0);
    to->async_read_message(boost::asio::buffer(*buffer),
                           [buffer, received](const boost::system::error_code& error, std::size_t size) {
                               *received = error ? 1 : size + 1;
                           });
    from->async_write_message(boost::asio::buffer(text), [](const boost::system::error_code&, std::size_t) {});
    Eventually([&] { return *received != 0; });
    return *received > 1 ? std::string(buffer->data(), *received - 1) : std::string();
}

// A router's link in the public namespace, watched from the start of the test.
class LinkTap
{
public:
    LinkTap(const NatNetwork& network, std::size_t host)
        : m_tap(network.Public().Inside([host] {
              return std::make_unique<LoopbackTap>(NatNetwork::PublicLink(host));
          }))
    {
    }

    // Everything so far, kept.
    const std::vector<Datagram>& All()
    {
        for (Datagram& datagram : m_tap->Take())
            m_all.push_back(std::move(datagram));
        return m_all;
    }

private:
    std::unique_ptr<LoopbackTap> m_tap;
    std::vector<Datagram> m_all;
};

std::uint16_t Word(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
}

// The value of the first attribute of that type in a STUN message, if it has one.
boost::optional<std::vector<std::uint8_t>> Attribute(const std::vector<std::uint8_t>& message, std::uint16_t type)
{
    if (message.size() < 20)
        return boost::none;
    std::size_t at = 20;
    while (at + 4 <= message.size())
    {
        const std::uint16_t kind = Word(message, at);
        const std::size_t length = Word(message, at + 2);
        if (at + 4 + length > message.size())
            break;
        if (kind == type)
            return std::vector<std::uint8_t>(message.begin() + static_cast<long>(at) + 4,
                                             message.begin() + static_cast<long>(at + 4 + length));
        at += 4 + (length + 3) / 4 * 4;
    }
    return boost::none;
}

bool IsStun(const Datagram& datagram, std::uint16_t messageType)
{
    return datagram.payload.size() >= 20 && Word(datagram.payload, 0) == messageType &&
           Word(datagram.payload, 4) == 0x2112;
}

bool IsChannelData(const Datagram& datagram)
{
    return !datagram.payload.empty() && (datagram.payload[0] & 0xC0) == 0x40;
}

// A Refresh success answer that grants LIFETIME 0: the allocation is gone.
bool IsReleaseAnswer(const Datagram& datagram)
{
    if (!IsStun(datagram, 0x0104))
        return false;
    const auto lifetime = Attribute(datagram.payload, 0x000D);
    return lifetime && lifetime->size() == 4 && (*lifetime)[0] == 0 && (*lifetime)[1] == 0 && (*lifetime)[2] == 0 &&
           (*lifetime)[3] == 0;
}

// The sessions of coturn's log whose line holds the text: "session 001000000000000002:
// refreshed, realm=<corvath.test>, username=<alice>, lifetime=0".
std::set<std::string> CoturnSessions(const std::string& log, const std::string& text)
{
    std::set<std::string> sessions;
    std::istringstream lines(log);
    std::string line;
    while (std::getline(lines, line))
    {
        const std::size_t at = line.find("session ");
        const std::size_t end = at == std::string::npos ? at : line.find(':', at);
        if (end != std::string::npos && line.find(text, end) != std::string::npos)
            sessions.insert(line.substr(at + 8, end - at - 8));
    }
    return sessions;
}

// Every session that coturn saw refreshed with LIFETIME 0 it has deleted, and there are
// that many.
bool CoturnReleasedAndDeleted(const Stun::Testing::CoturnTestServer& coturn, std::size_t count)
{
    const std::string log = coturn.LogText();
    const std::set<std::string> released = CoturnSessions(log, ": refreshed, realm=<corvath.test>, username=<alice>, lifetime=0");
    const std::set<std::string> deleted = CoturnSessions(log, ": delete: realm=<corvath.test>");
    for (const std::string& session : released)
        if (deleted.count(session) == 0)
            return false;
    return released.size() == count;
}

class IceAgentBehindNat : public NatAgentTest
{
protected:
    // The network of the kind asked, with its kind proved by a probe from each host; null
    // (and the test skipped) without root.
    std::unique_ptr<NatNetwork> MakeNetwork(const std::string& purpose, NatMapping mapping,
                                            std::size_t addressesPerHost = 1)
    {
        auto network = std::make_unique<NatNetwork>(purpose, mapping, 2, addressesPerHost);
        if (!network->Available())
            return nullptr;
        EXPECT_EQ(network->MappingMismatches(), "");
        return network;
    }

    // Two agents behind the routers, with coturn as their STUN server, each with the
    // server-reflexive candidate of its host; false without root.
    bool StartServerReflexiveAgents(const std::string& purpose, NatMapping mapping)
    {
        m_network = MakeNetwork(purpose, mapping);
        if (!m_network)
            return false;
        m_coturn = std::make_unique<Stun::Testing::CoturnTestServer>(NatCoturnOptions, &m_network->Public(), false,
                                                                      NatNetwork::ServerAddress());
        const Stun::StunEndPoint server(m_coturn->Endpoint());
        m_x = std::make_unique<NatAgent>(*m_network, 0, 1, IceAgentRole::Controlling, server, WithStunServer);
        m_y = std::make_unique<NatAgent>(*m_network, 1, 1, IceAgentRole::Controlled, server, WithStunServer);
        for (NatAgent* agent : {m_x.get(), m_y.get()})
            EXPECT_TRUE(Eventually([&] { return agent->Count(IceCandidateType::ServerReflexive) == 1; }));
        return true;
    }

    std::unique_ptr<NatNetwork> m_network;
    std::unique_ptr<Stun::Testing::CoturnTestServer> m_coturn;
    std::unique_ptr<NatAgent> m_x;
    std::unique_ptr<NatAgent> m_y;
};

TEST_F(IceAgentBehindNat, BehindPortPreservingNatsTheAgentsConnectOverServerReflexiveCandidates)
{
    if (!StartServerReflexiveAgents("natsrflx", NatMapping::PortPreserving))
        GTEST_SKIP() << "network namespaces need root";
    ASSERT_FALSE(HasFailure());
    NatAgent& x = *m_x;
    NatAgent& y = *m_y;
    // The router's public address and the host's own port.
    for (std::size_t i = 0; i < 2; ++i)
    {
        NatAgent& agent = i == 0 ? x : y;
        for (const IIceCandidatePtr& candidate : agent.events->Candidates(1))
        {
            if (candidate->GetType() != IceCandidateType::ServerReflexive)
                continue;
            EXPECT_EQ(NatNetwork::RouterPublicAddress(i), candidate->GetEndPoint().ToString());
            EXPECT_EQ(NatNetwork::HostAddress(i), candidate->GetRelatedEndPoint().ToString());
            EXPECT_EQ(candidate->GetRelatedPort(), candidate->GetPort());
        }
    }
    x.Meet(y);
    y.Meet(x);
    ASSERT_TRUE(Tavrin::Testing::PollUntil([&] { return x.events->Connected() && y.events->Connected(); },
                                           std::chrono::seconds(15)));
    for (NatAgent* agent : {&x, &y})
    {
        EXPECT_EQ(IceCandidateType::ServerReflexive, agent->SelectedLocal()->GetType())
            << agent->SelectedLocal()->ToString();
        EXPECT_EQ(IceCandidateType::ServerReflexive, agent->SelectedRemote()->GetType())
            << agent->SelectedRemote()->ToString();
    }
    const IO::Channels::IMessageChannelPtr xChannel = x.agent->GetMessageChannel(1, 1);
    const IO::Channels::IMessageChannelPtr yChannel = y.agent->GetMessageChannel(1, 1);
    ASSERT_TRUE(xChannel && yChannel);
    EXPECT_EQ("from x", Exchange(xChannel, yChannel, "from x"));
    EXPECT_EQ("from y", Exchange(yChannel, xChannel, "from y"));
}

// Over TCP the STUN-server gatherer connects from each host candidate's own port: each
// Active, Passive and Simultaneous-open candidate gets a server-reflexive one with the
// router's public address and its own port.
TEST_F(IceAgentBehindNat, BehindAPortPreservingNatTcpServerReflexiveCandidatesCarryTheRoutersAddressAndTheHostPort)
{
    const std::unique_ptr<NatNetwork> network = MakeNetwork("nattcpsrflx", NatMapping::PortPreserving);
    if (!network)
        GTEST_SKIP() << "network namespaces need root";
    Stun::Testing::CoturnTestServer coturn(NatCoturnOptions, &network->Public(), false, NatNetwork::ServerAddress());
    const Stun::StunEndPoint server(Stun::StunProtocolType::Tcp, Stun::StunEndPoint(coturn.Endpoint()).ToIPEndPoint());
    NatAgent x(*network, 0, 1, IceAgentRole::Controlling, server, WithTcpStunServer, 1);
    ASSERT_TRUE(Eventually([&] { return x.Count(IceCandidateType::ServerReflexive) == 3; }))
        << x.Count(IceCandidateType::ServerReflexive);
    std::set<IceTcpType> types;
    for (const IIceCandidatePtr& candidate : x.events->Candidates(1))
    {
        if (candidate->GetType() != IceCandidateType::ServerReflexive)
            continue;
        EXPECT_EQ(Stun::StunProtocolType::Tcp, candidate->GetTransport());
        EXPECT_EQ(NatNetwork::RouterPublicAddress(0), candidate->GetEndPoint().ToString());
        EXPECT_EQ(NatNetwork::HostAddress(0), candidate->GetRelatedEndPoint().ToString());
        EXPECT_EQ(candidate->GetRelatedPort(), candidate->GetPort()) << candidate->ToString();
        if (candidate->GetTcpType())
            types.insert(*candidate->GetTcpType());
    }
    EXPECT_EQ(3u, types.size());
}

TEST_F(IceAgentBehindNat, BehindSymmetricNatsAgentsWithoutRelaysFailWithinFifteenSeconds)
{
    if (!StartServerReflexiveAgents("natfail", NatMapping::Symmetric))
        GTEST_SKIP() << "network namespaces need root";
    ASSERT_FALSE(HasFailure());
    NatAgent& x = *m_x;
    NatAgent& y = *m_y;
    const auto started = std::chrono::steady_clock::now();
    x.Meet(y);
    y.Meet(x);
    EXPECT_TRUE(Tavrin::Testing::PollUntil([&] { return x.Failed() && y.Failed(); }, std::chrono::seconds(15)));
    EXPECT_GT(std::chrono::seconds(15), std::chrono::steady_clock::now() - started);
    EXPECT_FALSE(x.events->Connected());
    EXPECT_FALSE(y.events->Connected());
}

// Connects two agents with relayed candidates behind the symmetric NATs and checks what
// the routers' links carried.
class IceAgentBehindSymmetricNat : public IceAgentBehindNat
{
protected:
    void ConnectOverRelays(bool peerToPeerDisabled)
    {
        // Two addresses a host: at least one allocation of each agent goes unselected.
        const std::unique_ptr<NatNetwork> network =
            MakeNetwork(peerToPeerDisabled ? "natp2poff" : "natrelay", NatMapping::Symmetric, 2);
        if (!network)
            GTEST_SKIP() << "network namespaces need root";
        Stun::Testing::CoturnTestServer coturn(NatCoturnOptions, &network->Public(), false, NatNetwork::ServerAddress());
        const Stun::StunEndPoint server(coturn.Endpoint());
        const std::uint16_t port = server.GetPort();
        LinkTap taps[2] = {LinkTap(*network, 0), LinkTap(*network, 1)};
        // What the hosts send before their routers see it.
        std::unique_ptr<LoopbackTap> hostTaps[2];
        for (std::size_t i = 0; i < 2; ++i)
            hostTaps[i] = network->Host(i).Inside([] { return std::make_unique<LoopbackTap>("eth0"); });
        const std::size_t logStart = Tavrin::Testing::ProcessLogCapture::Instance().Lines().size();

        Utility::ConfigurationManager::Instance()->Set(PeerToPeerDisabledKey, peerToPeerDisabled ? "true" : "false");
        NatAgent x(*network, 0, 2, IceAgentRole::Controlling, server, WithTurnServer);
        NatAgent y(*network, 1, 2, IceAgentRole::Controlled, server, WithTurnServer);
        // Own-family allocations on both host candidates; the IPv6 ones are refused.
        for (NatAgent* agent : {&x, &y})
            ASSERT_TRUE(Eventually([&] { return agent->Count(IceCandidateType::Relayed) == 2; }));
        // The server tests' allocations are gone before the checks start: each was
        // refreshed with LIFETIME 0, and coturn deleted it.
        EXPECT_TRUE(Tavrin::Testing::PollUntil([&] { return CoturnReleasedAndDeleted(coturn, 2); },
                                               std::chrono::seconds(5)))
            << coturn.LogText();
        for (LinkTap& tap : taps)
            EXPECT_TRUE(Tavrin::Testing::PollUntil(
                [&] {
                    for (const Datagram& datagram : tap.All())
                        if (datagram.sourcePort == port && IsReleaseAnswer(datagram))
                            return true;
                    return false;
                },
                std::chrono::seconds(5)));
        // The taps are read as the test waits, so that each datagram's time is close to
        // when it crossed.
        const auto drain = [&] {
            for (LinkTap& tap : taps)
                tap.All();
        };
        x.Meet(y);
        y.Meet(x);
        ASSERT_TRUE(Tavrin::Testing::PollUntil(
            [&] {
                drain();
                return x.events->Connected() && y.events->Connected();
            },
            std::chrono::seconds(15)));
        std::size_t relayedSides = 0;
        for (NatAgent* agent : {&x, &y})
        {
            const bool local = agent->SelectedLocal()->GetType() == IceCandidateType::Relayed;
            EXPECT_TRUE(local || agent->SelectedRemote()->GetType() == IceCandidateType::Relayed)
                << agent->SelectedLocal()->ToString() << " with " << agent->SelectedRemote()->ToString();
            relayedSides += local ? 1 : 0;
        }

        // The binding is made when the checks completed; its answer may come after.
        const auto channelBound = [&](std::size_t i) {
            for (const Datagram& datagram : taps[i].All())
                if (datagram.sourcePort == port && IsStun(datagram, 0x0109))
                    return true;
            return false;
        };
        for (std::size_t i = 0; i < 2; ++i)
        {
            if ((i == 0 ? x : y).SelectedLocal()->GetType() == IceCandidateType::Relayed)
            {
                EXPECT_TRUE(Tavrin::Testing::PollUntil([&] { return channelBound(i); }, std::chrono::seconds(5)));
            }
        }
        const IO::Channels::IMessageChannelPtr xChannel = x.agent->GetMessageChannel(1, 1);
        const IO::Channels::IMessageChannelPtr yChannel = y.agent->GetMessageChannel(1, 1);
        ASSERT_TRUE(xChannel && yChannel);
        EXPECT_EQ("from x", Exchange(xChannel, yChannel, "from x"));
        EXPECT_EQ("from y", Exchange(yChannel, xChannel, "from y"));

        // 3 s after completion each agent releases the allocations it does not use, and
        // coturn deletes them.
        std::size_t unselectedInAll = 0;
        for (NatAgent* agent : {&x, &y})
            unselectedInAll += agent->SelectedLocal()->GetType() == IceCandidateType::Relayed ? 1 : 2;
        EXPECT_TRUE(Tavrin::Testing::PollUntil(
            [&] {
                drain();
                return CoturnReleasedAndDeleted(coturn, 2 + unselectedInAll);
            },
            std::chrono::seconds(6)))
            << coturn.LogText();
        for (std::size_t i = 0; i < 2; ++i)
        {
            NatAgent& agent = i == 0 ? x : y;
            const std::size_t unselected = 2 - (agent.SelectedLocal()->GetType() == IceCandidateType::Relayed ? 1 : 0);
            // Each agent's own completion: the controlled one may complete well after
            // the controlling one, when a check it needs is retransmitted.
            const auto connected = agent.ConnectedAt();
            // A request that the server challenges with a stale nonce is retried once for
            // each challenge, and a retransmitted request is challenged again, so one
            // binding or release can take several transactions: they are told apart by
            // the channel bound and by the router's port, one per allocation.
            std::set<std::vector<std::uint8_t>> channelBinds;
            std::size_t channelData = 0;
            std::map<std::uint16_t, std::chrono::steady_clock::time_point> releases;
            for (const Datagram& datagram : taps[i].All())
            {
                if (datagram.sourcePort != port && datagram.destinationPort != port)
                    continue;
                if (datagram.destinationPort == port && IsStun(datagram, 0x0009))
                {
                    if (const auto channel = Attribute(datagram.payload, 0x000C))
                        channelBinds.insert(*channel);
                }
                channelData += IsChannelData(datagram) ? 1 : 0;
                if (datagram.sourcePort == port && IsReleaseAnswer(datagram) && datagram.seenAt > connected)
                    releases.emplace(datagram.destinationPort, datagram.seenAt);
            }
            const bool relayedLocal = agent.SelectedLocal()->GetType() == IceCandidateType::Relayed;
            EXPECT_EQ(relayedLocal ? 1u : 0u, channelBinds.size()) << i;
            if (relayedLocal)
            {
                EXPECT_LE(2u, channelData) << i;
            }
            EXPECT_EQ(unselected, releases.size()) << i;
            // The handler hears of the completion a little after it.
            for (const auto& release : releases)
            {
                const auto at = release.second;
                EXPECT_LE(std::chrono::milliseconds(2500), at - connected)
                    << i << ": " << std::chrono::duration_cast<std::chrono::milliseconds>(at - connected).count()
                    << " ms after its own connection, the other's "
                    << std::chrono::duration_cast<std::chrono::milliseconds>((i == 0 ? y : x).ConnectedAt() - connected)
                           .count()
                    << " ms after";
            }
        }
        EXPECT_LE(1u, relayedSides);

        if (peerToPeerDisabled)
        {
            // Nothing but to the server's address left either host.
            for (std::size_t i = 0; i < 2; ++i)
                for (const Datagram& datagram : hostTaps[i]->Take())
                {
                    if (datagram.sourceAddress.compare(0, 6, "10.80.") == 0)
                    {
                        EXPECT_EQ(NatNetwork::ServerAddress(), datagram.destinationAddress)
                            << datagram.sourceAddress << ":" << datagram.sourcePort << " -> "
                            << datagram.destinationAddress << ":" << datagram.destinationPort;
                    }
                }
            // Each pair without a relayed candidate logged "Initiate" then "Failed".
            const std::vector<std::string> lines = Tavrin::Testing::ProcessLogCapture::Instance().Lines();
            std::map<std::string, int> state;
            std::size_t refused = 0;
            for (std::size_t n = logStart; n < lines.size(); ++n)
            {
                for (const char* word : {" Initiate       ", " Trigger        ", " Failed         "})
                {
                    const std::size_t at = lines[n].find(word);
                    if (at == std::string::npos)
                        continue;
                    const std::string pair = lines[n].substr(at + 16);
                    if (pair.find(" Relayed ") != std::string::npos)
                        continue;
                    if (word[1] == 'F')
                    {
                        EXPECT_EQ(1, state[pair]) << pair;
                        state[pair] = 2;
                        ++refused;
                    }
                    else
                        state[pair] = 1;
                }
            }
            EXPECT_LE(1u, refused);
            for (const auto& entry : state)
                EXPECT_EQ(2, entry.second) << entry.first;
        }
        Utility::ConfigurationManager::Instance()->Set(PeerToPeerDisabledKey, "false");
    }
};

// coturn allows alice one allocation at a time: of an agent's two host candidates at
// most the first gets its own-family allocation (none when the server test's has not
// yet gone), the others are refused (486), and their server-reflexive candidates come
// from Bindings of the inner STUN-server gatherer. The local candidates are complete
// within 2 s of the server's last answer (the inner gatherer, never started, used to
// keep them gathering for good).
TEST_F(IceAgentBehindNat, OwnFamilyAllocationsRefusedForTheQuotaGetTheirServerReflexiveCandidatesFromBindings)
{
    const std::unique_ptr<NatNetwork> network = MakeNetwork("natquota", NatMapping::Symmetric, 2);
    if (!network)
        GTEST_SKIP() << "network namespaces need root";
    Stun::Testing::CoturnTestServer coturn(std::string(NatCoturnOptions) + "user-quota=1\n", &network->Public(), false,
                                           NatNetwork::ServerAddress());
    const Stun::StunEndPoint server(coturn.Endpoint());
    LinkTap tap(*network, 0);
    NatAgent x(*network, 0, 2, IceAgentRole::Controlling, server, WithTurnServer);
    NatAgent y(*network, 1, 1, IceAgentRole::Controlled, server, WithUdpHostOnly);
    // The agent reports its candidates complete once it checks, which takes a peer
    // candidate.
    ASSERT_TRUE(Eventually([&] { return y.Count(IceCandidateType::Host) == 1; }));
    x.Meet(y);
    ASSERT_TRUE(Tavrin::Testing::PollUntil(
        [&] {
            tap.All();
            std::lock_guard<std::mutex> lock(x.events->mutex);
            return x.events->complete[1];
        },
        std::chrono::seconds(15)))
        << coturn.LogText();
    const std::size_t relayed = x.Count(IceCandidateType::Relayed);
    EXPECT_GE(1u, relayed);
    EXPECT_EQ(2u, x.Count(IceCandidateType::ServerReflexive));
    EXPECT_NE(std::string::npos, coturn.LogText().find("error 486: Allocation Quota Reached")) << coturn.LogText();
    const std::chrono::steady_clock::time_point complete = x.CompleteAt();
    std::chrono::steady_clock::time_point lastAnswer;
    std::size_t bindingsAnswered = 0;
    for (const Datagram& datagram : tap.All())
    {
        if (datagram.sourcePort != server.GetPort() || datagram.seenAt > complete)
            continue;
        lastAnswer = std::max(lastAnswer, datagram.seenAt);
        bindingsAnswered += IsStun(datagram, 0x0101) ? 1 : 0;
    }
    // The inner gatherer's server test, and one per refused host candidate.
    EXPECT_EQ(1u + (2u - relayed), bindingsAnswered);
    EXPECT_LE(complete - lastAnswer, std::chrono::seconds(2));
}

TEST_F(IceAgentBehindSymmetricNat, AgentsConnectOverARelayedPairAndReleaseTheUnselectedAllocations)
{
    ConnectOverRelays(false);
}

TEST_F(IceAgentBehindSymmetricNat, WithPeerToPeerDisabledOnlyRelayedPairsAreChecked)
{
    ConnectOverRelays(true);
}

} // namespace
