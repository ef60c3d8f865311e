// The TURN client against coturn with long-term credentials on loopback, over the
// real transport manager and UDP factory: an allocation on a new transport, datagrams
// to and from a peer socket as Send and Data indications and then over a channel, and
// the release.

#include "Net/Turn/Client/TurnClient.h"

#include "Net/Stun/CoturnTestServer.h"
#include "Net/Stun/StunClientTurnStackFixture.h"
#include "Net/Stun/StunRealTransports.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Turn/Client/TurnClientCredentialsManager.h"
#include "Net/Turn/Client/TurnClientUdpAllocation.h"
#include "Net/Turn/StunAttributeSerializerLifetime.h"
#include "Support/IOServiceRunner.h"

#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;
using namespace Tavrin::Net::Turn;

namespace {

template <typename T>
T Await(std::future<T> future)
{
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        throw std::runtime_error("no outcome");
    return future.get();
}

class TurnClientCoturnTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        coturn.reset(new CoturnTestServer("lt-cred-mech\nrealm=corvath.test\nuser=alice:secret\nallow-loopback-peers\n"));
        transport = transports.NewProtocol();
        credentials = boost::make_shared<Client::TurnClientCredentialsManager>();
        turn.reset(new StunClientTurnStack(runner.Service(), transport, credentials, transports.manager,
                                           transports.factory));
        client = boost::make_shared<Client::TurnClient>(turn->stack.client, credentials);
        client->SetCredentials("corvath.test", "alice", "secret");
        client->Start();
        peer.open(boost::asio::ip::udp::v4());
        peer.bind(boost::asio::ip::udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    }

    void TearDown() override
    {
        if (route)
            client->ReleaseAllocation(*route);
        client.reset();
        turn->stack.client->Stop();
        turn.reset();
        runner.Join();
        coturn.reset();
    }

    void Allocate()
    {
        std::promise<void> done;
        client->AllocateOnNewTransport(
            StunEndPoint(coturn->Endpoint()), StunProtocolType::Udp, StunAddressFamily::IPv4,
            [&](const boost::system::error_code& error, const boost::optional<StunTransportId>& r,
                const boost::optional<StunEndPoint>& m, const boost::optional<StunEndPoint>& relay) {
                EXPECT_FALSE(error) << error.message();
                route = r;
                mapped = m;
                relayed = relay;
                done.set_value();
            });
        Await(done.get_future());
    }

    std::pair<boost::system::error_code, std::size_t> SendToPeer(const std::string& text)
    {
        std::promise<std::pair<boost::system::error_code, std::size_t>> done;
        client->AsyncSendTo(*route, Tavrin::Utility::ConstBufferDescriptor(text.data(), text.size()),
                            peer.local_endpoint(), [&](const boost::system::error_code& e, std::size_t n) {
                                done.set_value(std::make_pair(e, n));
                            });
        return Await(done.get_future());
    }

    // What the peer socket receives next, and from where.
    std::string PeerReceives(boost::asio::ip::udp::endpoint& from)
    {
        std::vector<char> bytes(2048);
        for (int i = 0; i < 200; ++i)
        {
            if (peer.available() > 0)
                return std::string(bytes.data(), peer.receive_from(boost::asio::buffer(bytes), from));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        throw std::runtime_error("the peer received nothing");
    }

    // The next datagram relayed to our client, and its sender.
    std::string ClientReceives(UdpEndPoint& sender)
    {
        std::vector<std::uint8_t> bytes(2048);
        std::promise<std::size_t> done;
        client->AsyncReceiveFrom(*route, Tavrin::Utility::MutableBufferDescriptor(bytes.data(), bytes.size()), sender,
                                 [&](const boost::system::error_code& e, std::size_t n) {
                                     EXPECT_FALSE(e) << e.message();
                                     done.set_value(n);
                                 });
        const std::size_t n = Await(done.get_future());
        return std::string(bytes.begin(), bytes.begin() + n);
    }

    Tavrin::Testing::IOServiceRunner runner{1};
    StunRealTransports transports{runner.Service()};
    std::unique_ptr<CoturnTestServer> coturn;
    StunProtocolTapPtr transport;
    Client::TurnClientCredentialsManagerPtr credentials;
    std::unique_ptr<StunClientTurnStack> turn;
    Client::TurnClientPtr client;
    boost::asio::io_context peerService;
    boost::asio::ip::udp::socket peer{peerService};
    boost::optional<StunTransportId> route;
    boost::optional<StunEndPoint> mapped;
    boost::optional<StunEndPoint> relayed;
};

// The allocation's endpoints; datagrams both ways byte for byte, first as Send and
// Data indications, then over a channel; and after the release a Refresh of our own
// meets 437 (after the 438 of the nonce that went with the allocation, which the
// authenticator answers once).
TEST_F(TurnClientCoturnTest, DatagramsGoThroughTheRelayAsIndicationsThenOverAChannel)
{
    Allocate();
    ASSERT_TRUE(route && mapped && relayed);
    EXPECT_EQ(mapped->GetAddress(), StunAddress(boost::asio::ip::make_address("127.0.0.1")));
    EXPECT_EQ(mapped->GetPort(), route->local.GetPort());
    EXPECT_EQ(relayed->GetProtocol(), StunProtocolType::Udp);
    EXPECT_EQ(relayed->GetAddress(), StunAddress(boost::asio::ip::make_address("127.0.0.1")));

    std::promise<boost::system::error_code> permitted;
    client->CreatePermission(*route, {StunAddress(boost::asio::ip::make_address("127.0.0.1"))},
                             [&](const boost::system::error_code& e) { permitted.set_value(e); });
    ASSERT_FALSE(Await(permitted.get_future()));

    const auto sent = SendToPeer("hello");
    EXPECT_FALSE(sent.first);
    EXPECT_EQ(sent.second, 5u);
    boost::asio::ip::udp::endpoint from;
    EXPECT_EQ(PeerReceives(from), "hello");
    EXPECT_EQ(StunEndPoint(from), *relayed);
    peer.send_to(boost::asio::buffer(std::string("world")), relayed->ToUdpEndpoint());
    UdpEndPoint sender;
    EXPECT_EQ(ClientReceives(sender), "world");
    EXPECT_EQ(sender, peer.local_endpoint());

    const StunEndPoint peerEndPoint(peer.local_endpoint());
    client->ChannelBind(*route, peerEndPoint);
    const auto allocation = boost::dynamic_pointer_cast<Client::TurnClientUdpAllocation>(client->FindUdpAllocation(*route));
    ASSERT_TRUE(allocation);
    for (int i = 0; i < 500 && allocation->FindChannelNumber(peerEndPoint) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(allocation->FindChannelNumber(peerEndPoint), 0x4000);
    EXPECT_EQ(SendToPeer("abcde").second, 5u);
    EXPECT_EQ(PeerReceives(from), "abcde");
    peer.send_to(boost::asio::buffer(std::string("vwxyz")), relayed->ToUdpEndpoint());
    EXPECT_EQ(ClientReceives(sender), "vwxyz");
    EXPECT_EQ(sender, peer.local_endpoint());

    const StunTransportId released = *route;
    client->ReleaseAllocation(released);
    route.reset();
    // coturn frees a released allocation on a later tick of its timer, about a second
    // on; a Refresh before that still finds it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    const auto refresh = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Refresh);
    StunAttributeSerializerLifetime& lifetime = *StunAttributeSerializerLifetime::Instance();
    lifetime.SetValue(600);
    refresh->AddAttribute(lifetime);
    std::promise<StunRequestResult> refreshed;
    turn->stack.client->SendRequest(released, refresh,
                                    [&](const StunRequestResult& result) { refreshed.set_value(result); });
    const StunRequestResult result = Await(refreshed.get_future());
    EXPECT_EQ(result.kind, StunRequestResultKind::ErrorResponse);
    EXPECT_EQ(result.errorCode, 437u);
}

} // namespace
