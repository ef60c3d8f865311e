// An ICE-TCP transport over a TURN data connection: named after the relayed and the
// peer endpoints, registered for its candidate with a route that never opens a
// transport, handed to the STUN agent, and reading and writing through the TURN
// client on (allocation route, peer).

#include "Net/Ice/MakeIceTcpTransportViaTurn.h"

#include "Net/Ice/IceLocalCandidate.h"
#include "Net/Ice/IceTransportManager.h"
#include "Net/Ice/FakeIceCandidateManager.h"
#include "Net/Ice/RecordingStunClient.h"
#include "Net/Ice/RecordingTurnClient.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tavrin;
using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;
using Stun::StunEndPoint;
using Stun::StunTransportId;

namespace {

// Builds one transport with two recording doubles behind it and follows it from creation to close.
// The factory call takes the transport manager, the STUN client, the TURN client, the allocation's
// route and both endpoints; the checks then read the transport's names, the manager's candidate
// lookup and the client's list of transports. After that one receive, one send and one close are
// issued, and the log is compared as a whole, so order counts as much as content.
TEST(MakeIceTcpTransportViaTurn, RegistersAndHandsOverATransportOnTheDataConnection)
{
    std::vector<std::string> log;
    boost::asio::io_context service;
    const auto agent = boost::make_shared<RecordingStunClient>(service, &log);
    // Both doubles write to the same log, which puts their calls in one sequence. Separate logs
    // could not show that registration on the STUN client comes before the first read on the TURN
    // client.
    const auto turn = boost::make_shared<RecordingTurnClient>(service, &log);
    const auto transportManager = boost::make_shared<IceTransportManager>(agent);
    const StunEndPoint server(Stun::StunProtocolType::Tcp, Address("192.0.2.1"), 3478);
    const StunEndPoint control(Stun::StunProtocolType::Tcp, Address("10.0.0.1"), 40000);
    const StunTransportId route(control, server);
    const StunEndPoint relayed(Stun::StunProtocolType::Tcp, Address("192.0.2.1"), 50000);
    const StunEndPoint peer(Stun::StunProtocolType::Tcp, Address("198.51.100.7"), 7000);
    const IIceLocalCandidatePtr candidate = boost::make_shared<IceLocalCandidate>(
        1, 1, "R", Stun::StunProtocolType::Tcp, IceCandidateType::Relayed, IceCandidateType::Relayed,
        IceTcpType::Active, 100, relayed.GetAddress(), relayed.GetPort(), IIceCandidateManagerPtr());

    Stun::IStunTransportProtocolPtr transport =
        MakeIceTcpTransportViaTurn(transportManager, agent, turn, route, relayed, peer, candidate);
    const std::string description = "[StunTransportIceTcpViaTurn 192.0.2.1:50000 198.51.100.7:7000]";
    EXPECT_EQ(description, transport->GetDescription());
    EXPECT_EQ(relayed, transport->GetLocalEndPoint());
    EXPECT_EQ(peer, transport->GetRemoteEndPoint());
    EXPECT_EQ(candidate, transportManager->GetLocalCandidate(StunTransportId(relayed, peer)));
    ASSERT_EQ(1u, agent->tcpTransports.size());
    EXPECT_EQ(transport, agent->tcpTransports[0]);

    transport->AsyncReceive([](const Stun::StunTransportErrorPtr&, Stun::StunPacketType, const StunEndPoint&,
                               const boost::optional<StunTransportId>&, Utility::ConstBufferDescriptor, std::size_t,
                               std::size_t) {});
    const std::string data = "data";
    transport->AsyncSend(Stun::StunPacketType::ApplicationData, Utility::ConstBufferDescriptor(data.data(), 4), peer,
                         [](const Stun::StunTransportErrorPtr&, std::size_t) {});
    transport->Close();
    const std::string on = route.text + " " + peer.ToString();
    // The STUN double logs no reads, writes or closes, so the last three lines can come only from
    // the TURN side.
    EXPECT_EQ((std::vector<std::string>{
                  "AddFullRoute [StunTcp 192.0.2.1:50000 198.51.100.7:7000] fingerprint",
                  "AddTcpTransport " + description, "AsyncReadSome " + on, "AsyncWriteSome " + on, "Close " + on}),
              log);
    // The double keeps its pointer to the transport until it is cleared; a transport that refers
    // back to the client would otherwise form a cycle with it.
    agent->tcpTransports.clear();
}

} // namespace
