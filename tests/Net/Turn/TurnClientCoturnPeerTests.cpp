// The TURN client against coturn with long-term credentials on loopback, over the
// real transport manager and UDP factory: an allocation on a new transport, datagrams
// to and from a peer socket as Send and Data indications and then over a channel, and
// the release; permission and channel kept past coturn's short lifetimes by the
// refreshes alone; a stale nonce on a Refresh.
//
// The client's handlers run on the test thread, and its time is a manual clock: a
// refresh goes out exactly when the test moves the clock to it, while coturn's
// lifetimes run in real time.

#include "Net/Turn/Client/TurnClient.h"

#include "Net/Stun/CoturnTestServer.h"
#include "TurnRealTimeDriving.h"
#include "Net/Stun/StunAttributeSerializerErrorCode.h"
#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Stun/StunHalfRoute.h"
#include "Net/Stun/StunTransportProtocolRawUdp.h"
#include "Net/Stun/StunClientTurnStackFixture.h"
#include "Net/Stun/StunRealTransports.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Turn/Client/TurnClientChannelBinding.h"
#include "Net/Turn/Client/TurnClientCredentialsManager.h"
#include "Net/Turn/Client/TurnClientDatagramTransmitter.h"
#include "Net/Turn/Client/TurnClientUdpAllocation.h"
#include "Net/Turn/StunAttributeSerializerLifetime.h"
#include "Support/ChildProcess.h"
#include "Support/ManualClock.h"
#include "Support/OutsidePrograms.h"
#include "Support/TemporaryDirectory.h"

#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;
using namespace Tavrin::Net::Turn;

namespace {

typedef std::chrono::steady_clock RealClock;

const char* const Credentials = "lt-cred-mech\nrealm=corvath.test\nuser=alice:secret\nallow-loopback-peers\n";

StunAddress Loopback()
{
    return StunAddress(boost::asio::ip::make_address("127.0.0.1"));
}

// The error codes of the responses to requests of the method, in the order they came;
// 0 for a success.
std::vector<std::uint32_t> AnswersTo(StunProtocolTap& tap, StunMessageMethod method)
{
    std::vector<std::uint32_t> codes;
    for (const IStunMessagePtr& message : tap.Received())
    {
        if (message->GetMethod() != method)
            continue;
        StunAttributeSerializerErrorCode& error = *StunAttributeSerializerErrorCode::Instance();
        if (message->GetClass() == StunMessageClass::SuccessResponse)
            codes.push_back(0);
        else if (message->GetClass() == StunMessageClass::ErrorResponse && message->GetAttribute(error))
            codes.push_back(error.GetErrorCode());
    }
    return codes;
}

std::size_t CountReceived(StunProtocolTap& tap, StunMessageClass kind, StunMessageMethod method)
{
    std::size_t n = 0;
    for (const IStunMessagePtr& message : tap.Received())
        n += message->GetClass() == kind && message->GetMethod() == method ? 1 : 0;
    return n;
}

class TurnClientCoturnTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        if (route)
            client->ReleaseAllocation(*route);
        Drive([] { return false; }, std::chrono::milliseconds(20));
        client.reset();
        if (turn)
            turn->stack.client->Stop();
        Drive([] { return false; }, std::chrono::milliseconds(20));
        turn.reset();
        coturn.reset();
    }

    // coturn with the credentials and options (one a line), and our client.
    void StartServer(const std::string& options = std::string())
    {
        coturn.reset(new CoturnTestServer(Credentials + options));
        transport = transports.NewProtocol();
        credentials = boost::make_shared<Client::TurnClientCredentialsManager>();
        turn.reset(new StunClientTurnStack(service, transport, credentials, transports.manager, transports.factory));
        client = boost::make_shared<Client::TurnClient>(turn->stack.client, credentials);
        client->SetCredentials("corvath.test", "alice", "secret");
        client->Start();
        peer.open(boost::asio::ip::udp::v4());
        peer.bind(boost::asio::ip::udp::endpoint(Loopback().GetAddress(), 0));
    }

    // Runs the client's handlers on this thread until done() holds, for at most the
    // limit of real time.
    bool Drive(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
    {
        return Turn::Testing::DriveInRealTime(service, done, limit);
    }

    void Allocate()
    {
        bool done = false;
        client->AllocateOnNewTransport(
            StunEndPoint(coturn->Endpoint()), StunProtocolType::Udp, StunAddressFamily::IPv4,
            [&](const boost::system::error_code& error, const boost::optional<StunTransportId>& r,
                const boost::optional<StunEndPoint>& m, const boost::optional<StunEndPoint>& relay) {
                EXPECT_FALSE(error) << error.message();
                route = r;
                mapped = m;
                relayed = relay;
                done = true;
            });
        ASSERT_TRUE(Drive([&] { return done; }));
        ASSERT_TRUE(route && mapped && relayed);
    }

    boost::shared_ptr<Client::TurnClientUdpAllocation> UdpAllocation()
    {
        return boost::dynamic_pointer_cast<Client::TurnClientUdpAllocation>(client->FindUdpAllocation(*route));
    }

    boost::system::error_code PermitLoopback()
    {
        boost::optional<boost::system::error_code> permitted;
        client->CreatePermission(*route, {Loopback()}, [&](const boost::system::error_code& e) { permitted = e; });
        if (!Drive([&] { return bool(permitted); }))
            throw std::runtime_error("no answer to CreatePermission");
        return *permitted;
    }

    // Binds the peer socket's channel and waits until the server confirmed it.
    std::uint16_t BindPeerChannel()
    {
        const StunEndPoint peerEndPoint(peer.local_endpoint());
        client->ChannelBind(*route, peerEndPoint);
        const auto allocation = UdpAllocation();
        if (!allocation)
            throw std::runtime_error("no allocation");
        Drive([&] { return allocation->FindChannelNumber(peerEndPoint) != 0; });
        return allocation->FindChannelNumber(peerEndPoint);
    }

    std::pair<boost::system::error_code, std::size_t> SendToPeer(const std::string& text)
    {
        boost::optional<std::pair<boost::system::error_code, std::size_t>> sent;
        client->AsyncSendTo(*route, Tavrin::Utility::ConstBufferDescriptor(text.data(), text.size()),
                            peer.local_endpoint(),
                            [&](const boost::system::error_code& e, std::size_t n) { sent = std::make_pair(e, n); });
        if (!Drive([&] { return bool(sent); }))
            throw std::runtime_error("the send did not complete");
        return *sent;
    }

    // What the peer socket receives next, and from where.
    std::string PeerReceives(boost::asio::ip::udp::endpoint& from)
    {
        if (!Drive([&] { return peer.available() > 0; }, std::chrono::milliseconds(2000)))
            throw std::runtime_error("the peer received nothing");
        std::vector<char> bytes(2048);
        return std::string(bytes.data(), peer.receive_from(boost::asio::buffer(bytes), from));
    }

    // Starts a receive of the next datagram relayed to our client.
    void StartClientReceive()
    {
        received.reset();
        receivedBytes.assign(2048, 0);
        client->AsyncReceiveFrom(*route,
                                 Tavrin::Utility::MutableBufferDescriptor(receivedBytes.data(), receivedBytes.size()),
                                 sender, [this](const boost::system::error_code& e, std::size_t n) {
                                     // The end of the allocation ends a waiting receive.
                                     if (!e)
                                         received = std::string(receivedBytes.begin(), receivedBytes.begin() + n);
                                 });
    }

    // The next datagram relayed to our client; its sender is in sender.
    std::string ClientReceives()
    {
        StartClientReceive();
        if (!Drive([&] { return bool(received); }, std::chrono::milliseconds(2000)))
            throw std::runtime_error("the client received nothing");
        return *received;
    }

    // A Refresh of our own on the allocation's route, past the allocation's own refreshes.
    StunRequestResult SendOwnRefresh(boost::optional<std::uint32_t> lifetime)
    {
        const auto refresh = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Refresh);
        if (lifetime)
        {
            StunAttributeSerializerLifetime& attribute = *StunAttributeSerializerLifetime::Instance();
            attribute.SetValue(*lifetime);
            refresh->AddAttribute(attribute);
        }
        return SendOwnRequest(refresh);
    }

    // Sends a request of our own on the allocation's route and waits for its outcome.
    StunRequestResult SendOwnRequest(const IStunMessagePtr& request)
    {
        boost::optional<StunRequestResult> result;
        turn->stack.client->SendRequest(*route, request, [&](const StunRequestResult& r) { result = r; });
        if (!Drive([&] { return bool(result); }))
            throw std::runtime_error("no answer to our own request");
        return *result;
    }

    Tavrin::Testing::ManualClock clock;
    boost::asio::io_context service;
    StunRealTransports transports{service};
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
    std::vector<std::uint8_t> receivedBytes;
    boost::optional<std::string> received;
    UdpEndPoint sender;
};

// The allocation's endpoints; datagrams both ways byte for byte, first as Send and
// Data indications, then over a channel; and after the release a Refresh of our own
// meets 437 (after the 438 of the nonce that went with the allocation, which the
// authenticator answers once).
TEST_F(TurnClientCoturnTest, DatagramsGoThroughTheRelayAsIndicationsThenOverAChannel)
{
    StartServer();
    Allocate();
    EXPECT_EQ(mapped->GetAddress(), Loopback());
    EXPECT_EQ(mapped->GetPort(), route->local.GetPort());
    EXPECT_EQ(relayed->GetProtocol(), StunProtocolType::Udp);
    EXPECT_EQ(relayed->GetAddress(), Loopback());

    ASSERT_FALSE(PermitLoopback());
    const auto sent = SendToPeer("hello");
    EXPECT_FALSE(sent.first);
    EXPECT_EQ(sent.second, 5u);
    boost::asio::ip::udp::endpoint from;
    EXPECT_EQ(PeerReceives(from), "hello");
    EXPECT_EQ(StunEndPoint(from), *relayed);
    peer.send_to(boost::asio::buffer(std::string("world")), relayed->ToUdpEndpoint());
    EXPECT_EQ(ClientReceives(), "world");
    EXPECT_EQ(sender, peer.local_endpoint());

    ASSERT_EQ(BindPeerChannel(), 0x4000);
    EXPECT_EQ(SendToPeer("abcde").second, 5u);
    EXPECT_EQ(PeerReceives(from), "abcde");
    peer.send_to(boost::asio::buffer(std::string("vwxyz")), relayed->ToUdpEndpoint());
    EXPECT_EQ(ClientReceives(), "vwxyz");
    EXPECT_EQ(sender, peer.local_endpoint());

    // Held here, the released allocation keeps its route and transport for our Refresh.
    const auto allocation = UdpAllocation();
    client->ReleaseAllocation(*route);
    // coturn frees a released allocation on a later tick of its timer, about a second
    // on; a Refresh before that still finds it.
    Drive([] { return false; }, std::chrono::milliseconds(2500));
    const StunRequestResult result = SendOwnRefresh(600u);
    route.reset();

    EXPECT_EQ(result.kind, StunRequestResultKind::ErrorResponse);
    EXPECT_EQ(result.errorCode, 437u);
}

// coturn grants each permission and each channel two seconds, and the allocation two
// seconds until its first Refresh (coturn's answer to a Refresh grants 600 s whatever
// its maximum). The client's clock is moved from one refresh time to the next, and at
// each exactly the refreshes due then go out: the allocation's at 1 s and then every
// 540 s, a permission's every 240 s, a channel's every 540 s. Permission and channel
// outlive three of coturn's lifetimes in real time, and ChannelData still goes both
// ways. Held, the clock sends no refresh, and coturn drops permission and channel
// while the allocation, refreshed by hand, stays.
TEST_F(TurnClientCoturnTest, RefreshesKeepAllocationPermissionAndChannelPastShortServerLifetimes)
{
    typedef Tavrin::IO::RuntimeClock::time_point TimePoint;
    const std::chrono::seconds lifetime(2);
    StartServer("max-allocate-lifetime=2\npermission-lifetime=2\nchannel-lifetime=2\n");
    Allocate();
    const auto allocation = UdpAllocation();
    ASSERT_TRUE(allocation);
    ASSERT_EQ(allocation->GetLifetime(), 2u);
    ASSERT_FALSE(PermitLoopback());
    ASSERT_EQ(BindPeerChannel(), 0x4000);

    struct Due
    {
        StunMessageMethod method;
        TimePoint at;
    };
    const TimePoint granted = Tavrin::IO::RuntimeClock::now();
    std::vector<Due> schedule{
        {StunMessageMethod::Refresh, granted + boost::chrono::seconds(1)},
        {StunMessageMethod::CreatePermission, granted + boost::chrono::seconds(240)},
        {StunMessageMethod::ChannelBind, granted + boost::chrono::seconds(540)},
    };
    const auto every = [&](StunMessageMethod method) -> boost::chrono::seconds {
        if (method == StunMessageMethod::CreatePermission)
            return boost::chrono::seconds(Client::TurnClientAllocation::PermissionRefreshSeconds);
        if (method == StunMessageMethod::ChannelBind)
            return boost::chrono::seconds(Client::TurnClientChannelBinding::RefreshSeconds);
        return boost::chrono::seconds(Client::TurnClientAllocation::RefreshDelaySeconds(allocation->GetLifetime()));
    };
    // One refresh time every 100 ms of real time: a permission or channel is
    // refreshed at least every 400 ms, far inside coturn's lifetimes.
    const RealClock::time_point start = RealClock::now();
    std::size_t steps = 0;
    std::vector<std::size_t> refreshes(3, 0);
    while (RealClock::now() - start < 3 * lifetime + std::chrono::seconds(1))
    {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(100) * steps++);
        const TimePoint at = std::min_element(schedule.begin(), schedule.end(), [](const Due& a, const Due& b) {
                                 return a.at < b.at;
                             })->at;
        std::vector<StunMessageMethod> due;
        for (const Due& item : schedule)
            if (item.at == at)
                due.push_back(item.method);
        const std::size_t before = transport->SentCount();
        clock.Set(at);
        ASSERT_TRUE(Drive([&] {
            return transport->SentCount() >= before + due.size() && turn->stack.client->GetPendingCount() == 0;
        })) << "step " << steps;
        const std::vector<IStunMessagePtr> sent = transport->Sent();
        std::vector<StunMessageMethod> went;
        for (std::size_t i = before; i < sent.size(); ++i)
            went.push_back(sent[i]->GetMethod());
        std::sort(due.begin(), due.end());
        std::sort(went.begin(), went.end());
        ASSERT_EQ(went, due) << "step " << steps;
        for (std::size_t i = 0; i < schedule.size(); ++i)
            if (schedule[i].at == at)
            {
                schedule[i].at = at + every(schedule[i].method);
                ++refreshes[i];
            }
    }
    EXPECT_EQ(allocation->GetLifetime(), 600u);
    EXPECT_GE(refreshes[0], 2u);
    EXPECT_GE(refreshes[1], 6u);
    EXPECT_GE(refreshes[2], 3u);
    for (const StunMessageMethod method :
         {StunMessageMethod::Refresh, StunMessageMethod::CreatePermission, StunMessageMethod::ChannelBind})
        for (const std::uint32_t code : AnswersTo(*transport, method))
            ASSERT_EQ(code, 0u) << int(method);
    EXPECT_FALSE(allocation->IsExpired());
    EXPECT_TRUE(allocation->HasPermission(Loopback()));
    EXPECT_EQ(allocation->FindChannelNumber(StunEndPoint(peer.local_endpoint())), 0x4000);

    EXPECT_EQ(SendToPeer("abcde").second, 5u);
    boost::asio::ip::udp::endpoint from;
    EXPECT_EQ(PeerReceives(from), "abcde");
    peer.send_to(boost::asio::buffer(std::string("vwxyz")), relayed->ToUdpEndpoint());
    EXPECT_EQ(ClientReceives(), "vwxyz");
    EXPECT_EQ(sender, peer.local_endpoint());
    // Over the channel, not as a Data indication.
    EXPECT_EQ(CountReceived(*transport, StunMessageClass::Indication, StunMessageMethod::Data), 0u);

    // The control: the clock held, nothing goes out, and after coturn's lifetime and a
    // tick of its timer a datagram from the peer is dropped for want of a permission,
    // and channel 0x4000 is free to bind to another peer; the allocation is still there.
    const std::size_t sentBefore = transport->SentCount();
    StartClientReceive();
    Drive([] { return false; }, lifetime + std::chrono::milliseconds(1500));
    EXPECT_EQ(transport->SentCount(), sentBefore);
    peer.send_to(boost::asio::buffer(std::string("late!")), relayed->ToUdpEndpoint());
    EXPECT_FALSE(Drive([&] { return bool(received); }, std::chrono::milliseconds(300)));
    const StunEndPoint otherPeer(StunProtocolType::Udp, Loopback(), peer.local_endpoint().port() == 9 ? 10 : 9);
    const StunRequestResult rebound =
        SendOwnRequest(Client::TurnClientChannelBinding::MakeChannelBindRequest(otherPeer, 0x4000));
    EXPECT_EQ(rebound.kind, StunRequestResultKind::Success) << rebound.errorCode;
    EXPECT_EQ(SendOwnRefresh(boost::none).kind, StunRequestResultKind::Success);
}

// With coturn's nonces stale after a second, the allocation's Refresh at 540 s meets
// 438: the authenticator takes the new nonce, and its one retry is granted the
// lifetime again.
TEST_F(TurnClientCoturnTest, RefreshMeetingAStaleNonceSucceedsOnOneRetry)
{
    StartServer("stale-nonce=1\n");
    Allocate();
    const auto allocation = UdpAllocation();
    ASSERT_TRUE(allocation);
    ASSERT_EQ(allocation->GetLifetime(), 600u);
    Drive([] { return false; }, std::chrono::milliseconds(2500));
    const std::size_t before = transport->SentCount();
    clock.Advance(boost::chrono::seconds(540));
    ASSERT_TRUE(Drive([&] {
        return AnswersTo(*transport, StunMessageMethod::Refresh).size() >= 2 &&
               turn->stack.client->GetPendingCount() == 0;
    }));
    EXPECT_EQ(AnswersTo(*transport, StunMessageMethod::Refresh), (std::vector<std::uint32_t>{438, 0}));
    const std::vector<IStunMessagePtr> sent = transport->Sent();
    ASSERT_EQ(sent.size(), before + 2);
    EXPECT_EQ(sent[before]->GetMethod(), StunMessageMethod::Refresh);
    EXPECT_EQ(sent[before + 1]->GetMethod(), StunMessageMethod::Refresh);
    EXPECT_FALSE(allocation->IsExpired());
    EXPECT_EQ(allocation->GetLifetime(), 600u);
}

// Fault pinned down: a second Allocate on the route of an allocation that the server
// had let go (a Refresh of LIFETIME 0) replaced it in the client, and the end of the
// first allocation then took the route's transport and application data from the
// second: its Refresh at 540 s got no answer and no datagram reached it. Here the
// first is held until the second exists, then let go; the second's Refresh is
// answered by coturn, and datagrams go through its relay both ways.
TEST_F(TurnClientCoturnTest, RegressionReplacedAllocationTookItsSuccessorsRoute)
{
    StartServer();
    Allocate();
    auto first = UdpAllocation();
    ASSERT_TRUE(first);
    ASSERT_EQ(SendOwnRefresh(0u).kind, StunRequestResultKind::Success);
    // coturn frees the allocation on a later tick of its timer, about a second on.
    Drive([] { return false; }, std::chrono::milliseconds(2500));

    boost::optional<boost::system::error_code> allocated;
    client->Allocate(*route, StunProtocolType::Udp, StunAddressFamily::IPv4,
                     [&](const boost::system::error_code& error, const boost::optional<StunTransportId>& r,
                         const boost::optional<StunEndPoint>&, const boost::optional<StunEndPoint>& relay) {
                         allocated = error;
                         EXPECT_TRUE(r && *r == *route);
                         if (relay)
                             relayed = relay;
                     });
    ASSERT_TRUE(Drive([&] { return bool(allocated); }));
    ASSERT_FALSE(*allocated) << allocated->message();
    const auto second = UdpAllocation();
    ASSERT_TRUE(second);
    ASSERT_NE(second, first);
    first.reset();
    Drive([] { return false; }, std::chrono::milliseconds(100));

    const std::size_t answered = AnswersTo(*transport, StunMessageMethod::Refresh).size();
    clock.Advance(boost::chrono::seconds(540));
    ASSERT_TRUE(Drive([&] {
        return AnswersTo(*transport, StunMessageMethod::Refresh).size() > answered &&
               turn->stack.client->GetPendingCount() == 0;
    })) << "the second allocation's Refresh got no answer";
    EXPECT_EQ(AnswersTo(*transport, StunMessageMethod::Refresh).back(), 0u);
    EXPECT_FALSE(second->IsExpired());
    EXPECT_EQ(second->GetLifetime(), 600u);

    ASSERT_FALSE(PermitLoopback());
    EXPECT_EQ(SendToPeer("after").second, 5u);
    boost::asio::ip::udp::endpoint from;
    EXPECT_EQ(PeerReceives(from), "after");
    EXPECT_EQ(StunEndPoint(from), *relayed);
    ASSERT_EQ(BindPeerChannel(), 0x4000);
    peer.send_to(boost::asio::buffer(std::string("again")), relayed->ToUdpEndpoint());
    EXPECT_EQ(ClientReceives(), "again");
    EXPECT_EQ(sender, peer.local_endpoint());
}

// Fault pinned down: a raw UDP transport over the datagram transmitter of a UDP relay
// took the TURN client's lock level, so that its router locked above the transport
// manager, which holds its own lock while it calls the router: the first Binding
// through the relay ended in a lock hierarchy violation. Here the transport is added
// to the manager that carries the TURN client's own stack; a plain STUN client on the
// same manager sends a Binding through the relay to a second coturn, whose answer names
// the relayed address. After Close the transmitter's operations complete with
// NoTransport, posted; a second Close and an Abort send nothing more.
TEST_F(TurnClientCoturnTest, RegressionRelayedTransportsRouterLockedAboveTheManager)
{
    StartServer();
    CoturnTestServer stunServer("no-auth\nstun-only\n");
    Allocate();
    ASSERT_FALSE(PermitLoopback());
    const auto transmitter = boost::make_shared<Client::TurnClientDatagramTransmitter>(client, *route);
    const StunEndPoint local = *relayed;
    StunClientStack plain(service, transports.NewProtocol(), {}, {}, transports.manager, transports.factory);
    plain.client->AddAttribute(
        boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerXorMappedAddress>>());
    const auto halfRoute = boost::make_shared<StunHalfRoute>(plain.client, local, StunRouteOptions{});
    plain.client->AddUdpTransport(boost::make_shared<StunTransportProtocolRawUdp>(
        transmitter, local,
        "[StunTransportRawUdpViaTurn " + local.ToString() + " (" + route->local.ToString() + " " +
            route->remote.ToString() + ")]"));
    boost::optional<StunRequestResult> answer;
    plain.client->SendRequest(StunTransportId(local, StunEndPoint(stunServer.Endpoint())),
                              CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding),
                              [&](const StunRequestResult& result) { answer = result; });
    ASSERT_TRUE(Drive([&] { return bool(answer); }));
    ASSERT_EQ(answer->kind, StunRequestResultKind::Success) << int(answer->failureCode);
    StunAttributeSerializerXorMappedAddress& mappedAddress = *StunAttributeSerializerXorMappedAddress::Instance();
    ASSERT_TRUE(answer->response->GetAttribute(mappedAddress));
    EXPECT_EQ(StunEndPoint(StunProtocolType::Udp, mappedAddress.GetIPEndPoint()), *relayed);

    transmitter->Close();
    std::vector<std::uint8_t> bytes(16);
    UdpEndPoint from;
    std::vector<boost::optional<boost::system::error_code>> outcomes(2);
    std::vector<std::size_t> counts(2, 99);
    transmitter->AsyncSendTo(Tavrin::Utility::ConstBufferDescriptor(bytes.data(), bytes.size()),
                             stunServer.Endpoint(), [&](const boost::system::error_code& e, std::size_t n) {
                                 outcomes[0] = e;
                                 counts[0] = n;
                             });
    transmitter->AsyncReceiveFrom(Tavrin::Utility::MutableBufferDescriptor(bytes.data(), bytes.size()), from,
                                  [&](const boost::system::error_code& e, std::size_t n) {
                                      outcomes[1] = e;
                                      counts[1] = n;
                                  });
    EXPECT_FALSE(outcomes[0] || outcomes[1]) << "completed inside the call";
    ASSERT_TRUE(Drive([&] { return outcomes[0] && outcomes[1]; }));
    for (std::size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ(*outcomes[i], make_error_code(StunFailureCode::NoTransport)) << i;
        EXPECT_EQ(counts[i], 0u) << i;
    }
    EXPECT_FALSE(client->FindUdpAllocation(*route));

    // The release went out once: a second Close or an Abort sends nothing more.
    const std::size_t sent = transport->SentCount();
    transmitter->Close();
    transmitter->Abort();
    Drive([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(transport->SentCount(), sent);
    route.reset();
}

// turnutils_uclient, with an allocation of its own, sends datagrams to our relayed
// address; our client echoes each back to its sender through the relay, and
// uclient reports no loss.
TEST_F(TurnClientCoturnTest, EveryDatagramOfTurnutilsUclientComesBackThroughOurRelay)
{
    StartServer();
    Allocate();
    ASSERT_FALSE(PermitLoopback());
    Tavrin::Testing::TemporaryDirectory dir;
    const std::string output = (dir.Path() / "uclient.log").string();
    Tavrin::Testing::ChildProcess uclient(
        std::vector<std::string>{Tavrin::Testing::OutsideProgram("turnutils_uclient"), "-u", "alice", "-w", "secret",
                                 "-p", std::to_string(coturn->Endpoint().port()), "-e", "127.0.0.1", "-r",
                                 std::to_string(relayed->GetPort()), "-n", "50", "-l", "120", "-z", "5", "-c",
                                 "127.0.0.1"},
        {}, Tavrin::Testing::ChildProcess::FileOutput, output);
    std::size_t echoed = 0;
    std::function<void()> echo = [&] {
        receivedBytes.assign(2048, 0);
        client->AsyncReceiveFrom(*route, Tavrin::Utility::MutableBufferDescriptor(receivedBytes.data(), receivedBytes.size()),
                                 sender, [&](const boost::system::error_code& e, std::size_t n) {
                                     if (e)
                                         return;
                                     client->AsyncSendTo(*route, Tavrin::Utility::ConstBufferDescriptor(receivedBytes.data(), n),
                                                         sender, [&](const boost::system::error_code&, std::size_t) {
                                                             ++echoed;
                                                             echo();
                                                         });
                                 });
    };
    echo();
    EXPECT_TRUE(Drive([&] { return !uclient.IsRunning(); }, std::chrono::milliseconds(60000)));
    EXPECT_EQ(uclient.Wait(), 0);
    std::ifstream log(output);
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    const std::size_t lost = text.find("Total lost packets ");
    ASSERT_NE(lost, std::string::npos) << text;
    EXPECT_EQ(text.substr(lost, text.find('\n', lost) - lost).find("Total lost packets 0 "), 0u) << text;
    EXPECT_GE(echoed, 50u);
}

} // namespace
