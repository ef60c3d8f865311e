// The raw stream channel session's side of ICE: its ICE transport factory, the STUN
// server it names, the stream and the description it makes of a connected ICE
// transport, and the interface MTU that the reliable stream starts from.
#include "Endpoint/PeerToPeer/PeerToPeerSessionRawStreamChannel.h"

#include "Endpoint/PeerToPeer/PeerToPeerTransportFactoryIce.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportIce.h"
#include "Endpoint/PeerToPeer/RecordingTransportHandler.h"
#include "Endpoint/PeerToPeer/ScriptedIceAgent.h"
#include "IO/FakeMessageChannel.h"
#include "IO/FakeStreamChannel.h"
#include "IO/IOServiceSingleton.h"
#include "Net/Ice/IceCandidate.h"
#include "Support/ServiceSteps.h"
#include "Utility/Configuration/ConfigurationManager.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {
namespace {

typedef PeerToPeerSessionRawStreamChannel Session;
using Net::Stun::StunProtocolType;

Net::Stun::StunAddress Address(const char* text)
{
    return Net::Stun::StunAddress(boost::asio::ip::make_address(text));
}

Net::Ice::IIceCandidatePtr Candidate(StunProtocolType transport, const char* address)
{
    const boost::optional<Net::Ice::IceTcpType> tcpType =
        transport == StunProtocolType::Tcp ? boost::optional<Net::Ice::IceTcpType>(Net::Ice::IceTcpType::Active)
                                           : boost::none;
    return boost::make_shared<Net::Ice::IceCandidate>(1, 1, "H1", transport, Net::Ice::IceCandidateType::Host,
                                                      tcpType, 2130706431u, Address(address), 5000, Address(address),
                                                      5000);
}

Net::Ice::TurnServerInformationList IceServers()
{
    Net::Ice::TurnServerInformationList answered;
    bool called = false;
    Session::GetIceServers([&](const Net::Ice::TurnServerInformationList& servers) {
        answered = servers;
        called = true;
    });
    EXPECT_TRUE(called) << "at once";
    return answered;
}

} // namespace

TEST(RawStreamChannelSessionIce, TheIceFactoryMakesModeThreeTransports)
{
    const IPeerToPeerTransportFactoryPtr factory = Session::CreateIceTransportFactory();
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory->GetName(), "ICE");
    const auto ice = boost::dynamic_pointer_cast<PeerToPeerTransportFactoryIce>(factory);
    ASSERT_TRUE(ice);
    EXPECT_EQ(ice->GetMode(), 3u);
}

// Without a server named there is no server-reflexive gathering at all; a name or an
// address named is the one server, on port 3478, its credentials empty.
TEST(RawStreamChannelSessionIce, TheStunServerIsTheSettingsOnPort3478OrNone)
{
    Utility::ConfigurationManager& configuration = *Utility::ConfigurationManager::Instance();
    EXPECT_TRUE(IceServers().empty());
    for (const char* server : {"stun.example.net", "10.82.0.3"})
    {
        SCOPED_TRACE(server);
        configuration.Set(Session::StunServerKey, server);
        const Net::Ice::TurnServerInformationList servers = IceServers();
        ASSERT_EQ(servers.size(), 1u);
        ASSERT_TRUE(servers[0]->server && servers[0]->server->GetQuery());
        EXPECT_EQ(servers[0]->server->GetQuery()->host, server);
        EXPECT_EQ(servers[0]->server->GetQuery()->service, "3478");
        EXPECT_FALSE(servers[0]->server->GetIPv4());
        EXPECT_FALSE(servers[0]->server->GetIPv6());
        EXPECT_TRUE(servers[0]->userName.empty() && servers[0]->password.empty() && servers[0]->realm.empty());
    }
    configuration.Set(Session::StunServerKey, "");
    EXPECT_TRUE(IceServers().empty());
}

// Not connected: no stream, no description. Over TCP the stream is the agent's byte
// stream itself; over UDP a reliable stream over the agent's datagram channel.
TEST(RawStreamChannelSessionIce, AConnectedIceTransportGivesItsStreamAndNamesItsTransport)
{
    IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
    for (const StunProtocolType transportType : {StunProtocolType::Udp, StunProtocolType::Tcp})
    {
        const bool udp = transportType == StunProtocolType::Udp;
        SCOPED_TRACE(udp ? "UDP" : "TCP");
        const auto agent = boost::make_shared<Testing::ScriptedIceAgent>(service);
        const auto messages = boost::make_shared<Testing::FakeMessageChannel>(service);
        const auto bytes = boost::make_shared<Testing::FakeStreamChannel>(service);
        agent->messageChannel = messages;
        agent->streamChannel = bytes;
        const auto transport = PeerToPeerTransportIce::Create(
            service, 3, PeerToPeerSessionRole::Initiator, PeerToPeerTransportIce::ServerInformationProvider(),
            [agent](IO::io_service&, std::int32_t, Net::Ice::IceAgentRole, const Net::Ice::IIceAgentHandlerPtr&,
                    const Net::Ice::IceRemoteServersLocator&) { return agent; });
        const auto session = boost::make_shared<Testing::RecordingTransportHandler>();
        transport->Start(session);
        Testing::RunAWhile(service);
        EXPECT_EQ(Session::DescribeTransport(transport), "");
        EXPECT_FALSE(Session::GetStreamChannel(transport));

        transport->OnConnected(1, Candidate(transportType, "127.0.0.1"), Candidate(transportType, "127.0.0.2"));
        agent->connected = true;
        EXPECT_EQ(Session::DescribeTransport(transport), udp ? "UDP" : "TCP");
        const IO::Channels::IStreamChannelPtr stream = Session::GetStreamChannel(transport);
        ASSERT_TRUE(stream);
        if (udp)
            EXPECT_NE(stream.get(), static_cast<IO::Channels::IStreamChannel*>(bytes.get()));
        else
            EXPECT_EQ(stream.get(), static_cast<IO::Channels::IStreamChannel*>(bytes.get()));
        stream->abort();
        transport->Abort();
        Testing::RunAWhile(service);
    }
}

// The base address of the agent's local candidate carries no scope id, the
// interface's IPv6 addresses do: they are compared without it.
TEST(RawStreamChannelSessionIce, TheInterfaceMtuIsThatOfTheInterfaceWithTheAddress)
{
    std::ifstream file("/sys/class/net/lo/mtu");
    std::uint64_t loopbackMtu = 0;
    file >> loopbackMtu;
    ASSERT_GT(loopbackMtu, 0u);
    EXPECT_EQ(Session::GetInterfaceMtu(Address("127.0.0.1")), loopbackMtu);
    EXPECT_EQ(Session::GetInterfaceMtu(Address("::1")), loopbackMtu);
    EXPECT_EQ(Session::GetInterfaceMtu(Address("192.0.2.55")), 0u);
    // The family counts: an IPv4 address in its IPv6 form is not the IPv4 one.
    EXPECT_EQ(Session::GetInterfaceMtu(Address("::ffff:127.0.0.1")), 0u);

    // A link-local address of this host's, whose interface entry has its scope id.
    std::ifstream table("/proc/net/if_inet6");
    std::string hex, index, length, scope, flags, name;
    while (table >> hex >> index >> length >> scope >> flags >> name)
    {
        if (hex.compare(0, 4, "fe80") != 0)
            continue;
        std::string text;
        for (std::size_t i = 0; i < hex.size(); i += 4)
            text += (i ? ":" : "") + hex.substr(i, 4);
        std::ifstream mtuFile("/sys/class/net/" + name + "/mtu");
        std::uint64_t mtu = 0;
        mtuFile >> mtu;
        SCOPED_TRACE(text + " on " + name);
        EXPECT_EQ(Session::GetInterfaceMtu(Address(text.c_str())), mtu);
        break;
    }
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
