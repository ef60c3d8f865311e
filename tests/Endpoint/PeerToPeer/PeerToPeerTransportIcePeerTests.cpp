// The ICE transport over real agents, in a network namespace of the test's own (the
// agents drop loopback candidates, so the two ends take two addresses of a veth
// there): what a transport dropped without Close or Abort leaves behind.
#include "Endpoint/PeerToPeer/PeerToPeerTransportIce.h"

#include "Endpoint/PeerToPeer/IPeerToPeerTransportHandler.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportIceCandidateRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoIceRecord.h"
#include "Endpoint/PeerToPeer/RecordBytes.h"
#include "Endpoint/PeerToPeer/RecordingTransportHandler.h"
#include "Net/Ice/IceAgent.h"
#include "Net/Ice/IceBaseAddressPreferences.h"
#include "Net/Ice/IceCandidateGathererUdpHost.h"
#include "Net/Ice/IceCandidatePriorityTypePreferences.h"
#include "Net/Ice/IceGathererTestBench.h"
#include "Net/VethNamespace.h"
#include "Support/IOServiceRunner.h"
#include "Support/OpenSockets.h"
#include "Support/PollUntil.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {
namespace {

using Net::Ice::IceCandidateType;
using Net::Stun::StunProtocolType;

// Passes each transport's information on to the other transport, as the two sessions
// and the edge would.
class Forwarder : public IPeerToPeerTransportHandler
{
public:
    boost::weak_ptr<IPeerToPeerTransport> peer;
    std::atomic<bool> connected{false};

private:
    void CandidateGatheringCompleteImpl(const IPeerToPeerTransportPtr& transport) override
    {
        Forward(transport->GetTransportInfo());
    }
    void TransportConnectedImpl(const IPeerToPeerTransportPtr&) override { connected = true; }
    void TransportModifiedImpl(const IPeerToPeerTransportPtr&) override {}
    void TransportFailedImpl(const IPeerToPeerTransportPtr&) override {}
    void HaveTransportInfoImpl(const IPeerToPeerTransportPtr&, Utility::ConstBufferDescriptor info) override
    {
        Forward(Utility::SimpleBuffer(info.data, info.size));
    }
    void Forward(const Utility::SimpleBuffer& info)
    {
        if (const IPeerToPeerTransportPtr target = peer.lock())
            target->HandleTransportInfo(Utility::ConstBufferDescriptor(info));
    }
};

// Agents with one UDP host gatherer, each on the next address of the list (round
// robin); the factory keeps a weak reference to each.
class AgentsOnAddresses
{
public:
    explicit AgentsOnAddresses(const std::vector<std::string>& addresses) : m_addresses(addresses) {}

    PeerToPeerTransportIce::AgentFactory Factory()
    {
        return [this](IO::io_service& service, std::int32_t, Net::Ice::IceAgentRole role,
                      const Net::Ice::IIceAgentHandlerPtr& handler, const Net::Ice::IceRemoteServersLocator&) {
            std::lock_guard<std::mutex> lock(m_mutex);
            const std::string& address = m_addresses[m_agents.size() % m_addresses.size()];
            const Net::Ice::IIceAgentPtr agent = Net::Ice::IceAgent::Create(
                service, role, Net::Ice::IceCandidatePriorityTypePreferences::CreateForMode(0),
                boost::make_shared<Net::Ice::IceBaseAddressPreferences>(),
                {boost::make_shared<Net::Ice::IceCandidateGathererUdpHost>()}, handler,
                boost::make_shared<Net::Ice::Testing::FixedInterfaceManager>(
                    std::vector<Net::Ice::IceLocalAddress>{Net::Ice::Testing::MakeLocalAddress(address)}));
            m_agents.push_back(agent);
            return agent;
        };
    }
    std::vector<boost::weak_ptr<Net::Ice::IIceAgent>> Agents()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_agents;
    }

private:
    const std::vector<std::string> m_addresses;
    std::mutex m_mutex;
    std::vector<boost::weak_ptr<Net::Ice::IIceAgent>> m_agents;
};

} // namespace

// A transport dropped without Close or Abort left its agent running: its sockets,
// timers and pacing ticks lived on while anything still held a part of the agent
// (the connected component's channel, which the session's stream keeps; a pending
// completion).
TEST(PeerToPeerTransportIcePeer, RegressionADroppedTransportStopsItsAgent)
{
    const Testing::VethNamespace host("ice-drop", {"10.81.0.1/24", "10.81.0.2/24"});
    if (!host.Available())
        GTEST_SKIP() << "network namespaces need root";
    host.Run([&] {
        const std::set<std::string> before = Testing::OpenSockets();
        Testing::IOServiceRunner runner(2);
        AgentsOnAddresses agents({"10.81.0.1", "10.81.0.2"});
        const PeerToPeerTransportIce::ServerInformationProvider noServers;
        auto initiator = PeerToPeerTransportIce::Create(runner.Service(), 0, PeerToPeerSessionRole::Initiator,
                                                        noServers, agents.Factory());
        auto responder = PeerToPeerTransportIce::Create(runner.Service(), 0, PeerToPeerSessionRole::Responder,
                                                        noServers, agents.Factory());
        const auto toResponder = boost::make_shared<Forwarder>();
        const auto toInitiator = boost::make_shared<Forwarder>();
        toResponder->peer = responder;
        toInitiator->peer = initiator;
        initiator->Start(toResponder);
        responder->Start(toInitiator);
        ASSERT_TRUE(Testing::PollUntil([&] { return toResponder->connected && toInitiator->connected; }));
        // What the sessions' reliable streams would hold.
        IO::Channels::IMessageChannelPtr initiatorChannel = initiator->GetConnectedMessageChannel(1);
        IO::Channels::IMessageChannelPtr responderChannel = responder->GetConnectedMessageChannel(1);
        ASSERT_TRUE(initiatorChannel && responderChannel);

        // One still checking: its peer's only candidate is a socket that never answers.
        boost::asio::io_service silentService;
        boost::asio::ip::udp::socket silent(
            silentService, boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("10.81.0.2"), 0));
        auto checking = PeerToPeerTransportIce::Create(runner.Service(), 0, PeerToPeerSessionRole::Initiator,
                                                       noServers, agents.Factory());
        const auto session = boost::make_shared<Testing::RecordingTransportHandler>();
        checking->Start(session);
        const std::string peer = Testing::Written(PeerToPeerTransportInfoIceRecord(
            "peer", "peerpasswordof24chars000", true,
            std::vector<PeerToPeerTransportIceCandidateRecord>{PeerToPeerTransportIceCandidateRecord(
                1, "P1", IceCandidateType::Host, StunProtocolType::Udp, boost::none, 2130706431u,
                Net::Stun::StunAddress(boost::asio::ip::make_address("10.81.0.2")), silent.local_endpoint().port())}));
        checking->HandleTransportInfo(Testing::View(peer));
        ASSERT_TRUE(Testing::PollUntil([&] {
            const auto all = agents.Agents();
            const Net::Ice::IIceAgentPtr third = all.size() == 3 ? all[2].lock() : Net::Ice::IIceAgentPtr();
            return third && third->GetState() == Net::Ice::IceAgentState::Checking;
        }));

        initiator.reset();
        responder.reset();
        checking.reset();
        silent.close();
        const auto leftOver = [&] { return Testing::SocketsOpenedSince(before).size(); };
        EXPECT_TRUE(Testing::PollUntil([&] { return leftOver() == 0; }, std::chrono::milliseconds(1000)))
            << leftOver() << " sockets left";
        // A stopped agent paces nothing (its timers are cancelled and a tick that was
        // due returns at once); one that is gone neither.
        for (const boost::weak_ptr<Net::Ice::IIceAgent>& weak : agents.Agents())
        {
            const Net::Ice::IIceAgentPtr agent = weak.lock();
            EXPECT_TRUE(!agent || agent->GetState() == Net::Ice::IceAgentState::Stopped);
        }
        initiatorChannel.reset();
        responderChannel.reset();
    });
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
