// The three STUN stacks of an agent as the assembly builds them, in a network
// namespace of the test's own with coturn and silent peers on its loopback: they
// share their sockets, each retransmits as its retransmitter says, stopping one
// closes only what is routed to it, and each speaks its own framing over TCP.

#include "Net/Ice/IceStunStackAssembly.h"

#include "Net/Ice/IceAssembledStacks.h"
#include "Net/NetworkNamespace.h"
#include "Net/Stun/CoturnTestServer.h"
#include "Net/Stun/StunAgent.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Stun/StunFullRoute.h"
#include "Net/Stun/StunHalfRoute.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunPacket.h"
#include "Support/IOServiceRunner.h"
#include "Support/ManualClock.h"
#include "Support/ProcessLogCapture.h"

#include <boost/algorithm/string/predicate.hpp>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <future>
#include <string>

using namespace Tavrin;
using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using Stun::StunEndPoint;
using Stun::StunProtocolType;
using Stun::StunTransportId;

namespace {

const boost::asio::ip::address Loopback = boost::asio::ip::make_address("127.0.0.1");
const StunEndPoint TcpAny(StunProtocolType::Tcp, Stun::StunAddress(Loopback), 0);

// The stacks with their ICE sockets on loopback.
struct Stacks : Ice::Testing::IceAssembledStacks
{
    using IceAssembledStacks::IceAssembledStacks;
    StunEndPoint OpenIceSocket() { return IceAssembledStacks::OpenIceSocket(Loopback); }
};

// The routes of one socket that the ICE agent and the plain client share: the
// agent's as the ICE transport manager makes it, the plain client's as the
// STUN-server gatherer does (no transport of its own).
struct SharedSocketRoutes
{
    SharedSocketRoutes(Stacks& stacks, const StunEndPoint& local)
        : ice(boost::make_shared<Stun::StunHalfRoute>(stacks.stacks.stunAgent, local, Stun::StunRouteOptions{true, true})),
          plain(boost::make_shared<Stun::StunHalfRoute>(stacks.stacks.stunClient, local,
                                                        Stun::StunRouteOptions{false, false}))
    {
    }

    Stun::StunHalfRoutePtr ice;
    Stun::StunHalfRoutePtr plain;
};

Stun::StunRequestResult Await(std::future<Stun::StunRequestResult>& future)
{
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        throw std::runtime_error("no answer");
    return future.get();
}

Stun::IStunMessagePtr Binding()
{
    return Stun::CreateStunMessage(Stun::StunMessageClass::Request, Stun::StunMessageMethod::Binding);
}

// Runs body on a thread of a fresh namespace with its loopback up, with coturn there.
template <typename Body>
void InNamespaceWithCoturn(const char* purpose, Body body)
{
    Tavrin::Testing::NetworkNamespace space(purpose);
    if (!space.Available())
        GTEST_SKIP() << "network namespaces need root";
    space.Ip("link set lo up");
    Stun::Testing::CoturnTestServer coturn("no-auth\n", &space);
    space.Inside([&] {
        body(StunEndPoint(coturn.Endpoint()));
        return 0;
    });
}

TEST(IceStunStackAssemblyPeer, PlainClientsBindingLeavesFromTheSocketTheIceAgentHolds)
{
    InNamespaceWithCoturn("icestacks", [](const StunEndPoint& coturn) {
        Tavrin::Testing::IOServiceRunner runner(1);
        {
            Stacks stacks(runner.Service());
            const StunEndPoint local = stacks.OpenIceSocket();
            const SharedSocketRoutes routes(stacks, local);
            std::promise<Stun::StunRequestResult> answer;
            stacks.stacks.stunClient->SendRequest(StunTransportId(local, coturn), Binding(),
                                                  [&answer](const Stun::StunRequestResult& r) { answer.set_value(r); });
            std::future<Stun::StunRequestResult> future = answer.get_future();
            const Stun::StunRequestResult result = Await(future);
            ASSERT_EQ(Stun::StunRequestResultKind::Success, result.kind) << result.ToErrorCode().message();
            Stun::StunAttributeSerializerXorMappedAddress& mapped =
                *Stun::StunAttributeSerializerXorMappedAddress::Instance();
            ASSERT_TRUE(result.response->GetAttribute(mapped));
            EXPECT_EQ(local.ToIPEndPoint().ToString(), mapped.GetIPEndPoint().ToString());
            EXPECT_EQ(local, result.responseTransportId.local);
        }
        runner.Join();
    });
}

// A UDP socket on loopback that never answers and counts what reaches it.
class SilentPeer
{
public:
    SilentPeer() : m_socket(m_service, boost::asio::ip::udp::endpoint(Loopback, 0)) {}

    StunEndPoint Endpoint() const { return StunEndPoint(m_socket.local_endpoint()); }

    // How many datagrams arrive within the wait, after those counted before.
    int Count(std::chrono::milliseconds wait)
    {
        int count = 0;
        const auto end = std::chrono::steady_clock::now() + wait;
        for (;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd descriptor{m_socket.native_handle(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&descriptor, 1, static_cast<int>(left.count())) != 1)
                return count;
            char bytes[2048];
            boost::asio::ip::udp::endpoint from;
            m_socket.receive_from(boost::asio::buffer(bytes), from);
            ++count;
        }
    }

private:
    boost::asio::io_context m_service;
    boost::asio::ip::udp::socket m_socket;
};

// On the manual clock: the ICE client sends a UDP check once and again only when
// asked; the plain client and the TURN client resend at 0.5 s and 1.5 s by themselves.
TEST(IceStunStackAssemblyPeer, OnlyTheIceClientLeavesUdpRetransmissionsToItsOwner)
{
    InNamespaceWithCoturn("iceretransmit", [](const StunEndPoint&) {
        Tavrin::Testing::ManualClock clock;
        Tavrin::Testing::IOServiceRunner runner(1);
        const std::chrono::milliseconds settle(300);
        {
            Stacks stacks(runner.Service());
            const StunEndPoint local = stacks.OpenIceSocket();
            const SharedSocketRoutes routes(stacks, local);

            SilentPeer forIce;
            const Stun::IStunMessagePtr check = Binding();
            stacks.stacks.stunAgent->SendRequest(StunTransportId(local, forIce.Endpoint()), check,
                                                 [](const Stun::StunRequestResult&) {});
            EXPECT_EQ(1, forIce.Count(settle));
            clock.Advance(boost::chrono::seconds(5));
            EXPECT_EQ(0, forIce.Count(settle));
            stacks.stacks.stunAgent->RetransmitRequest(check);
            EXPECT_EQ(1, forIce.Count(settle));

            const auto expectSchedule = [&](SilentPeer& peer, const char* who) {
                SCOPED_TRACE(who);
                EXPECT_EQ(1, peer.Count(settle));
                clock.Advance(boost::chrono::milliseconds(499));
                EXPECT_EQ(0, peer.Count(settle));
                clock.Advance(boost::chrono::milliseconds(1));
                EXPECT_EQ(1, peer.Count(settle));
                clock.Advance(boost::chrono::milliseconds(999));
                EXPECT_EQ(0, peer.Count(settle));
                clock.Advance(boost::chrono::milliseconds(1));
                EXPECT_EQ(1, peer.Count(settle));
            };
            SilentPeer forPlain;
            stacks.stacks.stunClient->SendRequest(StunTransportId(local, forPlain.Endpoint()), Binding(),
                                                  [](const Stun::StunRequestResult&) {});
            expectSchedule(forPlain, "plain client");

            SilentPeer forTurn;
            stacks.stacks.turnClient->AllocateOnNewTransport(
                Stun::StunAddress(Loopback), forTurn.Endpoint(), StunProtocolType::Udp, Stun::StunAddressFamily::IPv4,
                [](const boost::system::error_code&, const boost::optional<StunTransportId>&,
                   const boost::optional<StunEndPoint>&, const boost::optional<StunEndPoint>&) {});
            expectSchedule(forTurn, "TURN client");
        }
        runner.Join();
    });
}

// A TCP listener on loopback whose first accepted connection the test reads.
struct Listener
{
    Listener() : acceptor(service, boost::asio::ip::tcp::endpoint(Loopback, 0)) {}

    StunEndPoint Endpoint() const { return StunEndPoint(acceptor.local_endpoint()); }

    // The first n bytes of the next connection.
    std::string Read(std::size_t n)
    {
        connection = std::make_unique<boost::asio::ip::tcp::socket>(acceptor.accept());
        std::string bytes(n, '\0');
        boost::asio::read(*connection, boost::asio::buffer(&bytes[0], n));
        return bytes;
    }

    // Whether the connection reaches its end (or a reset) within the wait.
    bool Ends(std::chrono::milliseconds wait)
    {
        pollfd descriptor{connection->native_handle(), POLLIN, 0};
        if (::poll(&descriptor, 1, static_cast<int>(wait.count())) != 1)
            return false;
        char byte;
        boost::system::error_code error;
        return connection->read_some(boost::asio::buffer(&byte, 1), error) == 0 && error;
    }

    boost::asio::io_context service;
    boost::asio::ip::tcp::acceptor acceptor;
    std::unique_ptr<boost::asio::ip::tcp::socket> connection;
};

bool IsMagicCookieAt(const std::string& bytes, std::size_t offset)
{
    return bytes.compare(offset, 4, std::string("\x21\x12\xA4\x42", 4)) == 0;
}

// A connection the ICE stack opens carries RFC 4571 frames, one the plain stack
// opens bare STUN.
TEST(IceStunStackAssemblyPeer, EachStackFramesTheConnectionsItOpens)
{
    InNamespaceWithCoturn("icetcp", [](const StunEndPoint&) {
        Tavrin::Testing::IOServiceRunner runner(1);
        {
            Stacks stacks(runner.Service());
            Listener iceListener;
            Listener plainListener;
            const StunTransportId iceId(TcpAny, iceListener.Endpoint());
            const StunTransportId plainId(TcpAny, plainListener.Endpoint());
            const auto iceRoute = boost::make_shared<Stun::StunFullRoute>(stacks.stacks.stunAgent, iceId,
                                                                          Stun::StunRouteOptions{true, true});
            const auto plainRoute = boost::make_shared<Stun::StunFullRoute>(stacks.stacks.stunClient, plainId,
                                                                            Stun::StunRouteOptions{true, false});
            stacks.stacks.stunAgent->SendRequest(iceId, Binding(), [](const Stun::StunRequestResult&) {});
            stacks.stacks.stunClient->SendRequest(plainId, Binding(), [](const Stun::StunRequestResult&) {});

            const std::string framed = iceListener.Read(10);
            EXPECT_EQ(std::string("\x00\x01", 2), framed.substr(2, 2)) << "a Binding request behind a length";
            EXPECT_TRUE(IsMagicCookieAt(framed, 6));
            const std::size_t length = static_cast<std::uint8_t>(framed[0]) << 8 | static_cast<std::uint8_t>(framed[1]);
            EXPECT_EQ(20u + (static_cast<std::uint8_t>(framed[4]) << 8 | static_cast<std::uint8_t>(framed[5])), length);
            const std::string bare = plainListener.Read(8);
            EXPECT_EQ(std::string("\x00\x01", 2), bare.substr(0, 2));
            EXPECT_TRUE(IsMagicCookieAt(bare, 4));
        }
        runner.Join();
    });
}

std::size_t CountStopped(const StunEndPoint& local)
{
    std::size_t stopped = 0;
    for (const std::string& line : Tavrin::Testing::ProcessLogCapture::Instance().Lines())
        if (line.find(" " + local.ToString() + "]") != std::string::npos && boost::ends_with(line, " Stopped"))
            ++stopped;
    return stopped;
}

// Stopping the ICE server alone leaves every transport open, the agent's included;
// stopping a client stops the transports routed to it and no other. The agent's
// routes are its client's, so the agent's stop ends its sockets.
TEST(IceStunStackAssemblyPeer, StoppingTheIceServerLeavesItsTransportsOpenAndAClientStopsThoseRoutedToIt)
{
    Tavrin::Testing::ProcessLogCapture::Instance();
    Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Stun");
    InNamespaceWithCoturn("icestop", [](const StunEndPoint&) {
        Tavrin::Testing::IOServiceRunner runner(1);
        {
            Stacks stacks(runner.Service());
            const StunEndPoint iceSocket = stacks.OpenIceSocket();
            const StunEndPoint plainSocket = stacks.OpenIceSocket();
            const auto iceRoute = boost::make_shared<Stun::StunHalfRoute>(stacks.stacks.stunAgent, iceSocket,
                                                                          Stun::StunRouteOptions{true, true});
            const auto plainRoute = boost::make_shared<Stun::StunHalfRoute>(stacks.stacks.stunClient, plainSocket,
                                                                            Stun::StunRouteOptions{false, false});
            SilentPeer peer;
            // The agent's socket still carries its checks.
            const auto carriesChecks = [&] {
                stacks.stacks.stunAgent->SendRequest(StunTransportId(iceSocket, peer.Endpoint()), Binding(),
                                                     [](const Stun::StunRequestResult&) {});
                return peer.Count(std::chrono::milliseconds(500));
            };

            const auto agent = boost::dynamic_pointer_cast<Stun::StunAgent>(stacks.stacks.stunAgent);
            ASSERT_TRUE(agent);
            agent->GetServer()->Stop();
            EXPECT_EQ(0u, CountStopped(iceSocket));
            EXPECT_EQ(0u, CountStopped(plainSocket));
            EXPECT_EQ(1, carriesChecks());

            stacks.stacks.stunClient->Stop();
            EXPECT_EQ(1u, CountStopped(plainSocket));
            EXPECT_EQ(0u, CountStopped(iceSocket));
            EXPECT_EQ(1, carriesChecks());

            stacks.stacks.stunAgent->Stop();
            EXPECT_EQ(1u, CountStopped(iceSocket));
        }
        runner.Join();
    });
}

} // namespace
