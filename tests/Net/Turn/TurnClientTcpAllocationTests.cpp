// A TCP relay's operations through the TURN client, over the recording stack: what
// reaches the handlers when there is no data connection or the socket cannot be
// made, connection attempts and permissions; and the two adapters over the client,
// the stream channel of a data connection and the datagram transmitter of a UDP
// relay.

#include "Net/Turn/Client/TurnClientTcpAllocation.h"

#include "TurnClientTestStack.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Stun/StunPacketRouterDestination.h"
#include "Net/Stun/StunProtocol.h"
#include "Net/Stun/StunTransportManager.h"
#include "Net/Stun/StunTransportProtocolRawTcpTls.h"
#include "Net/Turn/Client/TurnClientChannel.h"
#include "Net/Turn/Client/TurnClientDatagramTransmitter.h"
#include "Net/Turn/StunAttributeSerializerConnectionId.h"
#include "Net/Turn/StunAttributeSerializerXorPeerAddress.h"

#include <boost/asio/error.hpp>
#include <cerrno>
#include <gtest/gtest.h>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Turn;
using namespace Tavrin::Net::Turn::Testing;
using Stun::StunMessageMethod;

namespace {

const boost::system::error_code NoTransport = make_error_code(Stun::StunFailureCode::NoTransport);

Stun::StunEndPoint TcpPeer(const char* address, std::uint16_t port)
{
    return Stun::StunEndPoint(Stun::StunProtocolType::Tcp, Address(address), port);
}

struct Outcome
{
    bool done = false;
    boost::system::error_code error;
    std::size_t bytes = 0;
};

class TurnTcpAllocationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        allocation = s.AllocateTcp(600);
        ASSERT_TRUE(allocation);
    }

    Client::TurnConnectionCompletion Into(Outcome& outcome)
    {
        return [&outcome, this](const boost::system::error_code& e, const Stun::StunTransportId& r,
                                const Stun::StunEndPoint&) {
            EXPECT_EQ(r, s.route);
            outcome.error = e;
            outcome.done = true;
        };
    }

    Client::TurnStreamCompletion Into(Outcome& outcome, int)
    {
        return [&outcome](const boost::system::error_code& e, std::size_t n) {
            outcome.error = e;
            outcome.bytes = n;
            outcome.done = true;
        };
    }

    // A ConnectionAttempt indication from the peer on the allocation's route.
    void Attempt(const Stun::StunEndPoint& peer, std::uint32_t id)
    {
        const auto indication =
            Stun::CreateStunMessage(Stun::StunMessageClass::Indication, StunMessageMethod::ConnectionAttempt);
        StunAttributeSerializerConnectionId& connectionId = *StunAttributeSerializerConnectionId::Instance();
        connectionId.SetValue(id);
        indication->AddAttribute(connectionId);
        StunAttributeSerializerXorPeerAddress& address = *StunAttributeSerializerXorPeerAddress::Instance();
        address.SetIPEndPoint(peer.ToIPEndPoint());
        indication->AddAttribute(address);
        s.client->OnConnectionAttemptIndication(s.route, indication);
    }

    std::vector<Outcome> outcomes = std::vector<Outcome>(8);
    TurnClientTestStack s{true, Stun::StunProtocolType::Tcp};
    Client::TurnClientTcpAllocationPtr allocation;
};

// A peer without a data connection: reads, writes and shutdowns complete with
// NoTransport and 0 bytes, posted; Close and Abort do nothing; so through a stream
// channel made for it, whose lowest layer is itself and whose level is that of the
// data connections.
TEST_F(TurnTcpAllocationTest, APeerWithoutADataConnectionGetsNoTransportPosted)
{
    const auto peer = TcpPeer("203.0.113.5", 7000);
    std::vector<std::uint8_t> bytes(16);
    s.client->AsyncReadSome(s.route, peer, Tavrin::Utility::MutableBufferDescriptor(bytes.data(), bytes.size()),
                            Into(outcomes[0], 0));
    s.client->AsyncWriteSome(s.route, peer, Tavrin::Utility::ConstBufferDescriptor(bytes.data(), bytes.size()),
                             Into(outcomes[1], 0));
    s.client->AsyncShutdownWrite(s.route, peer, [this](const boost::system::error_code& e) {
        outcomes[2].error = e;
        outcomes[2].done = true;
    });
    s.client->Close(s.route, peer);
    s.client->Abort(s.route, peer);
    Client::TurnClientChannel channel(s.client, s.route, peer);
    EXPECT_EQ(&channel.lowest_layer(), &channel);
    EXPECT_EQ(channel.GetLockLevel(), Client::TurnClientTcpAllocation::DataConnectionLockLevel);
    channel.async_read_some(boost::asio::buffer(bytes), Into(outcomes[3], 0));
    channel.async_write_some(boost::asio::buffer(bytes), Into(outcomes[4], 0));
    channel.close();
    channel.abort();
    for (std::size_t i = 0; i < 5; ++i)
        EXPECT_FALSE(outcomes[i].done) << i << " completed inside the call";
    ASSERT_TRUE(RunUntil(s.service, [&] { return outcomes[4].done; }));
    for (std::size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ(outcomes[i].error, NoTransport) << i;
        EXPECT_EQ(outcomes[i].bytes, 0u) << i;
    }
    EXPECT_EQ(allocation->GetDataConnectionCount(), 0u);
}

// Fault pinned down: a stream channel over a data connection took the client's lock
// level (40,004,000), so a STUN transport over it got a router locking at 40,004,001,
// and the STUN transport manager, which calls its routers under its own mutex
// (40,001,500), threw a lock hierarchy violation from AddTcpTransport. The channel
// takes the data connections' level now: the manager takes the transport, and a
// write through it reaches the client, whose NoTransport comes back posted.
TEST_F(TurnTcpAllocationTest, RegressionTransportOverAChannelLockedAboveTheManager)
{
    const auto peer = TcpPeer("203.0.113.5", 7000);
    const Stun::StunEndPoint local(Stun::StunProtocolType::Tcp, Address("10.0.0.2"), 4000);
    const Stun::StunTransportId id(local, peer);
    const auto manager = Stun::StunTransportManager::Create(s.service);
    const auto transport = boost::make_shared<Stun::StunTransportProtocolRawTcpTls>(
        boost::make_shared<Client::TurnClientChannel>(s.client, s.route, peer), local, peer,
        "[StunTransportRawTcpViaTurn " + local.ToString() + " " + peer.ToString() + "]");
    const auto destination = boost::make_shared<Stun::StunPacketRouterDestination>(
        boost::make_shared<Stun::StunProtocol>(manager), Stun::IStunTransportProtocolFactoryPtr());
    manager->AddFullRoute(id, destination, Stun::StunRouteOptions{});
    manager->AddApplicationDataRoute(id);
    ASSERT_NO_THROW(manager->AddTcpTransport(transport));
    ASSERT_TRUE(manager->HasTcpTransport(id));
    std::vector<std::uint8_t> bytes(16);
    manager->AsyncWriteSome(id, Tavrin::Utility::ConstBufferDescriptor(bytes.data(), bytes.size()),
                            Into(outcomes[0], 0));
    EXPECT_FALSE(outcomes[0].done) << "completed inside the call";
    ASSERT_TRUE(RunUntil(s.service, [&] { return outcomes[0].done; }));
    EXPECT_TRUE(outcomes[0].error);
    EXPECT_EQ(outcomes[0].bytes, 0u);
    manager->RemoveFullRoute(id, destination);
    RunBriefly(s.service);
}

// Fault pinned down: when the data connection's socket could not be opened, bound or
// configured, the completion ran inside AcceptConnection or Connect, while its caller
// might hold a lock of its own. It is posted now, with the socket's error. (The
// route's local address, 10.0.0.2, is not this host's: the bind fails.)
TEST_F(TurnTcpAllocationTest, RegressionEarlySocketFailureCalledTheHandlerInline)
{
    const auto peer = TcpPeer("203.0.113.5", 7000);
    s.client->AcceptConnection(s.route, peer, 42, Into(outcomes[0]));
    EXPECT_FALSE(outcomes[0].done) << "completed inside the call";
    ASSERT_TRUE(RunUntil(s.service, [&] { return outcomes[0].done; }));
    EXPECT_EQ(outcomes[0].error, boost::system::error_code(EADDRNOTAVAIL, boost::system::system_category()));
    EXPECT_EQ(allocation->GetDataConnectionCount(), 0u);
}

// Connect: an error answer completes with its code in "stun_error"; a success without
// CONNECTION-ID with NoTransport, and no connection is opened.
TEST_F(TurnTcpAllocationTest, ConnectReportsTheAnswerAndNeedsAConnectionId)
{
    const auto peer = TcpPeer("203.0.113.5", 7000);
    s.client->Connect(s.route, peer, Into(outcomes[0]));
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::Connect, 1));
    const auto request = s.SentOf(StunMessageMethod::Connect)[0];
    StunAttributeSerializerXorPeerAddress& address = *StunAttributeSerializerXorPeerAddress::Instance();
    ASSERT_TRUE(request->GetAttribute(address));
    EXPECT_EQ(address.GetIPEndPoint(), peer.ToIPEndPoint());
    s.AnswerError(request, 403);
    ASSERT_TRUE(RunUntil(s.service, [&] { return outcomes[0].done; }));
    EXPECT_EQ(outcomes[0].error.value(), 403);
    EXPECT_STREQ(outcomes[0].error.category().name(), "stun_error");

    s.client->Connect(s.route, peer, Into(outcomes[1]));
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::Connect, 2));
    s.AnswerSuccess(s.SentOf(StunMessageMethod::Connect)[1]);
    ASSERT_TRUE(RunUntil(s.service, [&] { return outcomes[1].done; }));
    EXPECT_EQ(outcomes[1].error, NoTransport);
    const auto calls = s.manager->calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "AddTcpTransport"), 0);
}

// A connection attempt reaches the handler only from an address with a permission,
// whatever its port, once per indication; an IPv6 peer or an operation for a UDP
// route finds no TCP relay.
TEST_F(TurnTcpAllocationTest, ConnectionAttemptsFromPermittedAddressesOnly)
{
    std::vector<std::pair<Stun::StunEndPoint, std::uint32_t>> offered;
    s.client->SetConnectionAttemptHandler(
        s.route, [&](const Stun::StunEndPoint& peer, std::uint32_t id) { offered.emplace_back(peer, id); });
    Attempt(TcpPeer("203.0.113.5", 7000), 1);
    EXPECT_TRUE(offered.empty());
    ASSERT_TRUE(s.Permit({Address("203.0.113.5")}));
    Attempt(TcpPeer("203.0.113.5", 9999), 2);
    Attempt(TcpPeer("203.0.113.5", 9999), 3);
    Attempt(TcpPeer("203.0.113.6", 7000), 4);
    Attempt(TcpPeer("2001:db8::5", 7000), 5);
    ASSERT_EQ(offered.size(), 2u);
    EXPECT_EQ(offered[0], std::make_pair(TcpPeer("203.0.113.5", 9999), std::uint32_t(2)));
    EXPECT_EQ(offered[1].second, 3u);

    s.client->Connect(s.route, TcpPeer("2001:db8::5", 7000), Into(outcomes[0]));
    ASSERT_TRUE(RunUntil(s.service, [&] { return outcomes[0].done; }));
    EXPECT_EQ(outcomes[0].error, NoTransport);
    EXPECT_TRUE(s.SentOf(StunMessageMethod::Connect).empty());
}

class TurnDatagramTransmitterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s.Allocate(600));
        ASSERT_TRUE(s.Permit({Address("203.0.113.5")}));
    }

    Outcome Send(Client::TurnClientDatagramTransmitter& transmitter, const std::vector<std::uint8_t>& bytes,
                 const Stun::StunEndPoint& peer)
    {
        Outcome outcome;
        transmitter.AsyncSendTo(Tavrin::Utility::ConstBufferDescriptor(bytes.data(), bytes.size()),
                                peer.ToUdpEndpoint(), [&outcome](const boost::system::error_code& e, std::size_t n) {
                                    outcome.error = e;
                                    outcome.bytes = n;
                                    outcome.done = true;
                                });
        EXPECT_FALSE(outcome.done) << "completed inside the call";
        EXPECT_TRUE(RunUntil(s.service, [&] { return outcome.done; }));
        return outcome;
    }

    TurnClientTestStack s;
};

// The transmitter reports level 0, not the client's (a UDP router over it must be
// able to lock below the transport manager), and reaches the client one hop later:
// a send goes out as the allocation decides, completed posted; one to an IPv6 peer
// gets NoTransport.
TEST_F(TurnDatagramTransmitterTest, SendsThroughTheAllocationOneHopLaterAtLevelZero)
{
    Client::TurnClientDatagramTransmitter transmitter(s.client, s.route);
    EXPECT_EQ(transmitter.GetLockLevel(), 0);
    EXPECT_EQ(&transmitter.GetIoService(), &s.client->GetIoService());
    const Outcome sent = Send(transmitter, {1, 2, 3}, UdpPeer("203.0.113.5", 7000));
    EXPECT_FALSE(sent.error) << sent.error.message();
    EXPECT_EQ(sent.bytes, 3u);
    EXPECT_EQ(s.SentOf(StunMessageMethod::Send, Stun::StunMessageClass::Indication).size(), 1u);
    EXPECT_EQ(Send(transmitter, {1}, UdpPeer("2001:db8::5", 7000)).error, NoTransport);
}

// Close releases the allocation once (one Refresh of LIFETIME 0), Abort and a second
// Close nothing more; afterwards sends and receives complete with NoTransport,
// posted, also once a new allocation uses the same route.
TEST_F(TurnDatagramTransmitterTest, CloseReleasesOnceAndLaterOperationsGetNoTransport)
{
    Client::TurnClientDatagramTransmitter transmitter(s.client, s.route);
    transmitter.Close();
    transmitter.Abort();
    transmitter.Close();
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::Refresh, 1));
    RunBriefly(s.service);
    EXPECT_EQ(s.SentOf(StunMessageMethod::Refresh).size(), 1u);
    EXPECT_FALSE(s.client->FindUdpAllocation(s.route));
    ASSERT_TRUE(s.Allocate(600));
    ASSERT_TRUE(s.Permit({Address("203.0.113.5")}));
    EXPECT_EQ(Send(transmitter, {1, 2, 3}, UdpPeer("203.0.113.5", 7000)).error, NoTransport);
    std::vector<std::uint8_t> buffer(8);
    UdpEndPoint sender;
    Outcome received;
    transmitter.AsyncReceiveFrom(Tavrin::Utility::MutableBufferDescriptor(buffer.data(), buffer.size()), sender,
                                 [&](const boost::system::error_code& e, std::size_t n) {
                                     received.error = e;
                                     received.bytes = n;
                                     received.done = true;
                                 });
    EXPECT_FALSE(received.done);
    ASSERT_TRUE(RunUntil(s.service, [&] { return received.done; }));
    EXPECT_EQ(received.error, NoTransport);
    RunBriefly(s.service);
    EXPECT_EQ(s.SentOf(StunMessageMethod::Refresh).size(), 1u);
}

} // namespace
