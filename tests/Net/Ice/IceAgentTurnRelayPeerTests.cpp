// Two of our agents in one network namespace of the test's own, each with the UDP
// host gatherer and the UDP TURN-server gatherer on coturn there (long-term
// credentials set through SetTurnCredentials), with peer-to-peer pairs disabled: they
// connect over a pair with a relayed candidate, the selected pair gets one channel
// binding on each agent whose side of it is relayed, and datagrams between the two
// travel as ChannelData, as a packet socket on the namespace's loopback sees.

#include "Net/Ice/IceAgent.h"

#include "Net/Ice/IceAgentEvents.h"
#include "Net/Ice/IceCandidateGathererUdpHost.h"
#include "Net/Ice/IceCandidateGathererUdpTurnServer.h"
#include "Net/Ice/LoopbackTap.h"
#include "Net/NetworkNamespace.h"
#include "Net/Stun/CoturnTestServer.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Logging/Logger.h"

#include "Support/IOServiceRunner.h"
#include "Support/ProcessLogCapture.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <set>
#include <string>

using namespace Tavrin;
using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;

namespace {

const char* const PeerToPeerDisabledKey = "Tavrin.Library.Net.Ice.PeerToPeerDisabled";

bool IsChannelData(const Datagram& datagram)
{
    return !datagram.payload.empty() && (datagram.payload[0] & 0xC0) == 0x40;
}

// Counted by the server's answers, one a client socket: a request challenged with a
// stale nonce is retried once for each challenge, and a retransmitted one is challenged
// again, so a binding can take more than one transaction.
bool IsChannelBindSuccess(const Datagram& datagram)
{
    return datagram.payload.size() >= 20 && datagram.payload[0] == 0x01 && datagram.payload[1] == 0x09;
}

// Sends text on the channel and reads one message from the other.
std::string Exchange(const IO::Channels::IMessageChannelPtr& from, const IO::Channels::IMessageChannelPtr& to,
                     const std::string& text)
{
    std::array<char, 1500> buffer{};
    std::atomic<std::size_t> received(0);
    to->async_read_message(boost::asio::buffer(buffer), [&](const boost::system::error_code& error, std::size_t size) {
        received = error ? 1 : size + 1;
    });
    from->async_write_message(boost::asio::buffer(text), [](const boost::system::error_code&, std::size_t) {});
    Eventually([&] { return received != 0; });
    return received > 1 ? std::string(buffer.data(), received - 1) : std::string();
}

void ConnectOverRelays(IO::io_service& service, const Stun::StunEndPoint& server, LoopbackTap& tap)
{
    const IceRemoteServersLocator locator = [server](const IceRemoteServersCallback& callback) {
        callback({boost::make_shared<IceRemoteServerEndPoint>(server, boost::none)});
    };
    const auto xEvents = boost::make_shared<AgentEvents>();
    const auto yEvents = boost::make_shared<AgentEvents>();
    const auto gatherers = [&] {
        return std::vector<IIceCandidateGathererPtr>{boost::make_shared<IceCandidateGathererUdpHost>(),
                                                     boost::make_shared<IceCandidateGathererUdpTurnServer>(service, locator)};
    };
    const IceAgentPtr x = MakeAgent(service, IceAgentRole::Controlling, {"10.79.1.1"}, xEvents, gatherers());
    const IceAgentPtr y = MakeAgent(service, IceAgentRole::Controlled, {"10.79.1.2"}, yEvents, gatherers());
    for (const IceAgentPtr& agent : {x, y})
    {
        agent->SetTurnCredentials("corvath.test", "alice", "secret");
        agent->AddMediaStream(1, 1);
        agent->Start();
    }
    x->SetRemoteCredentials(y->GetLocalUserName(), y->GetLocalPassword());
    y->SetRemoteCredentials(x->GetLocalUserName(), x->GetLocalPassword());
    const auto relayedCount = [](AgentEvents& events) {
        std::size_t relayed = 0;
        for (const IIceCandidatePtr& candidate : events.Candidates(1))
            relayed += candidate->GetType() == IceCandidateType::Relayed ? 1 : 0;
        return relayed;
    };
    // IPv4 only: the IPv6 relay is refused. Local candidates are reported complete
    // only once the checks run.
    for (const auto& events : {xEvents, yEvents})
        ASSERT_TRUE(Eventually([&] { return relayedCount(*events) == 1; }));
    x->AddRemoteCandidates(1, yEvents->Candidates(1));
    y->AddRemoteCandidates(1, xEvents->Candidates(1));
    for (const IceAgentPtr& agent : {x, y})
    {
        agent->SetRemoteCandidatesComplete(1);
        agent->StartChecks();
    }
    ASSERT_TRUE(Eventually([&] { return xEvents->Connected() && yEvents->Connected(); }));
    for (const auto& events : {xEvents, yEvents})
        EXPECT_EQ(1u, relayedCount(*events));
    std::size_t relayedSides = 0;
    for (const auto& events : {xEvents, yEvents})
    {
        std::lock_guard<std::mutex> lock(events->mutex);
        EXPECT_TRUE(events->connectedLocal->GetType() == IceCandidateType::Relayed ||
                    events->connectedRemote->GetType() == IceCandidateType::Relayed);
        relayedSides += events->connectedLocal->GetType() == IceCandidateType::Relayed ? 1 : 0;
    }

    const IO::Channels::IMessageChannelPtr xChannel = x->GetMessageChannel(1, 1);
    const IO::Channels::IMessageChannelPtr yChannel = y->GetMessageChannel(1, 1);
    ASSERT_TRUE(xChannel && yChannel);
    std::set<std::string> channelBinds;
    std::size_t channelData = 0;
    const auto look = [&] {
        for (const Datagram& datagram : tap.Take())
        {
            if (datagram.destinationPort != server.GetPort() && datagram.sourcePort != server.GetPort())
                continue;
            if (datagram.sourcePort == server.GetPort() && IsChannelBindSuccess(datagram))
                channelBinds.insert(datagram.destinationAddress + ":" + std::to_string(datagram.destinationPort));
            channelData += IsChannelData(datagram) ? 1 : 0;
        }
    };
    // The binding is made when the checks completed; its answer may come after.
    Eventually([&] {
        look();
        return channelBinds.size() >= relayedSides;
    });
    EXPECT_EQ("from x", Exchange(xChannel, yChannel, "from x"));
    EXPECT_EQ("from y", Exchange(yChannel, xChannel, "from y"));
    look();
    EXPECT_EQ(relayedSides, channelBinds.size());
    EXPECT_LE(2u, channelData);
    // The credentials went to the TURN client alone: no log line holds the password.
    EXPECT_EQ(0u, Tavrin::Testing::ProcessLogCapture::Instance().CountContaining("secret"));
    x->Stop();
    y->Stop();
}

TEST(IceAgentOverTurnRelays, ConnectOverARelayedPairWhoseDatagramsTravelAsChannelData)
{
    Tavrin::Testing::ProcessLogCapture::Instance();
    Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Ice");
    Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Stun");
    Tavrin::Testing::NetworkNamespace space("iceturn");
    if (!space.Available())
        GTEST_SKIP() << "network namespaces need root";
    // The agents drop loopback candidates: the addresses are a veth's.
    space.Ip("link add va type veth peer name vb");
    for (const char* address : {"10.79.1.1/24", "10.79.1.2/24", "10.79.1.3/24"})
        space.Ip(std::string("addr add ") + address + " dev va");
    for (const char* link : {"lo", "va", "vb"})
        space.Ip(std::string("link set ") + link + " up");
    Stun::Testing::CoturnTestServer coturn("lt-cred-mech\nrealm=corvath.test\nuser=alice:secret\n", &space, false,
                                           "10.79.1.3");
    Utility::ConfigurationManager::Instance()->Set(PeerToPeerDisabledKey, "true");
    space.Inside([&] {
        LoopbackTap tap;
        Tavrin::Testing::IOServiceRunner runner(2);
        ConnectOverRelays(runner.Service(), Stun::StunEndPoint(coturn.Endpoint()), tap);
        runner.Join();
        return 0;
    });
    Utility::ConfigurationManager::Instance()->Set(PeerToPeerDisabledKey, "false");
}

} // namespace
