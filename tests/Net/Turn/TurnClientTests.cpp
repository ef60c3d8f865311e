// The TURN client's own part: the Allocate request and what its answer makes, the
// allocations kept by route, and the operations on routes that have no allocation.

#include "Net/Turn/Client/TurnClient.h"

#include "TurnClientTestStack.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Turn/StunAttributeSerializerRequestedAddressFamily.h"
#include "Net/Turn/StunAttributeSerializerRequestedTransport.h"

#include <boost/asio/ip/udp.hpp>
#include <gtest/gtest.h>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Turn;
using namespace Tavrin::Net::Turn::Testing;
using Stun::StunMessageMethod;

namespace {

// Holds what one Allocate completion delivered. The optionals stay empty unless the completion
// passes a value, so a test can tell a failure without a route or relayed endpoint from a success.
struct AllocateOutcome
{
    bool done = false;
    boost::system::error_code error;
    boost::optional<Stun::StunTransportId> route;
    boost::optional<Stun::StunEndPoint> mapped;
    boost::optional<Stun::StunEndPoint> relayed;
};

// Builds a completion that copies its arguments into the outcome. It keeps a reference, not a
// copy, so the outcome has to stay in place until the completion has run. The flag is set last,
// after the other fields are filled, and is what the tests wait on with RunUntil.
Client::TurnAllocateCompletion Into(AllocateOutcome& o)
{
    return [&o](const boost::system::error_code& e, const boost::optional<Stun::StunTransportId>& route,
                const boost::optional<Stun::StunEndPoint>& mapped, const boost::optional<Stun::StunEndPoint>& relayed) {
        o.error = e;
        o.route = route;
        o.mapped = mapped;
        o.relayed = relayed;
        o.done = true;
    };
}


// Reads the attribute straight from the encoded message. The second member of a list entry is the
// attribute's offset in the wire bytes, and the 4 added to it skips the 16-bit type and 16-bit
// length in front of the value. An attribute at offset 20 therefore gives byte 24. A missing
// attribute gives 0xFF, which matches neither 17 nor 2, so the expectations below fail rather than
// pass by accident.
std::uint8_t FirstValueByte(const Stun::IStunMessagePtr& message, Stun::StunAttributeType type)
{
    for (const auto& a : message->GetAttributeList())
        if (a.first == type)
            return message->GetWireBytes().data[a.second + 4];
    return 0xFF;
}

IPEndPoint Ip(const char* address, std::uint16_t port)
{
    return IPEndPoint(boost::asio::ip::make_address(address), port);
}

// An IPv4 UDP relay asks with REQUESTED-TRANSPORT 17 alone; an IPv6 one with
// REQUESTED-ADDRESS-FAMILY 2 first.
TEST(TurnClientAllocate, RequestCarriesTheTransportAndForIPv6TheFamily)
{
    // The default stack has already been through the challenge and has cleared its record of sent
    // messages. Allocate requests thus go out signed at once, and index 0 is the first one this
    // test causes.
    TurnClientTestStack s;
    AllocateOutcome ignored;
    s.client->Allocate(s.route, Stun::StunProtocolType::Udp, Stun::StunAddressFamily::IPv4, Into(ignored));
    s.client->Allocate(s.route, Stun::StunProtocolType::Udp, Stun::StunAddressFamily::IPv6, Into(ignored));
    // Neither request is answered. SentOf counts a retransmitted request once, so reaching two
    // means both calls have sent their own request, and the indices below follow the order of
    // sending.
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::Allocate, 2));
    const auto requests = s.SentOf(StunMessageMethod::Allocate);
    EXPECT_EQ(TurnTypesOf(requests[0]), (std::vector<Stun::StunAttributeType>{Stun::StunAttributeType::RequestedTransport}));
    EXPECT_EQ(FirstValueByte(requests[0], Stun::StunAttributeType::RequestedTransport), 17);
    EXPECT_EQ(TurnTypesOf(requests[1]),
              (std::vector<Stun::StunAttributeType>{Stun::StunAttributeType::RequestedAddressFamily,
                                                    Stun::StunAttributeType::RequestedTransport}));
    EXPECT_EQ(FirstValueByte(requests[1], Stun::StunAttributeType::RequestedAddressFamily), 2);
}

// A success completes with the route, the mapped endpoint (of the route's protocol)
// and the relayed one; the allocation is found by its relayed endpoint, and a second
// Allocate on the route replaces it.
TEST(TurnClientAllocate, SuccessMakesAnAllocationUnderItsRouteAndALaterOneReplacesIt)
{
    TurnClientTestStack s;
    AllocateOutcome first;
    s.client->Allocate(s.route, Stun::StunProtocolType::Udp, Stun::StunAddressFamily::IPv4, Into(first));
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::Allocate, 1));
    s.Answer(s.AllocateSuccess(s.SentOf(StunMessageMethod::Allocate)[0], 600, Ip("192.0.2.10", 49152)));
    ASSERT_TRUE(RunUntil(s.service, [&] { return first.done; }));
    ASSERT_FALSE(first.error);
    EXPECT_EQ(*first.route, s.route);
    EXPECT_EQ(*first.mapped, UdpPeer("198.51.100.7", 40000));
    EXPECT_EQ(*first.relayed, UdpPeer("192.0.2.10", 49152));
    EXPECT_TRUE(s.client->FindAllocationRoute(UdpPeer("192.0.2.10", 49152)) == s.route);
    // Same address and port but TCP: the protocol is part of what the lookup compares, so the UDP
    // relay must not be found.
    EXPECT_FALSE(s.client->FindAllocationRoute(
        Stun::StunEndPoint(Stun::StunProtocolType::Tcp, Address("192.0.2.10"), 49152)));

    AllocateOutcome second;
    s.client->Allocate(s.route, Stun::StunProtocolType::Udp, Stun::StunAddressFamily::IPv4, Into(second));
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::Allocate, 2));
    // The relayed port moves from 49152 to 49153, so the two lookups below can tell the replaced
    // allocation from the new one although both were made on the same route.
    s.Answer(s.AllocateSuccess(s.SentOf(StunMessageMethod::Allocate)[1], 600, Ip("192.0.2.10", 49153)));
    ASSERT_TRUE(RunUntil(s.service, [&] { return second.done; }));
    EXPECT_FALSE(s.client->FindAllocationRoute(UdpPeer("192.0.2.10", 49152)));
    EXPECT_TRUE(s.client->FindAllocationRoute(UdpPeer("192.0.2.10", 49153)) == s.route);
}

// An unusable success makes no allocation: without LIFETIME it is BadResponse; with a
// relayed address of the other family also, and the allocation it made is released.
TEST(TurnClientAllocate, UnusableSuccessCompletesWithBadResponse)
{
    TurnClientTestStack s;
    AllocateOutcome noLifetime;
    s.client->Allocate(s.route, Stun::StunProtocolType::Udp, Stun::StunAddressFamily::IPv4, Into(noLifetime));
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::Allocate, 1));
    // AnswerSuccess adds no TURN attributes, so this response is correctly signed and matches the
    // request's transaction but says nothing about an allocation.
    s.AnswerSuccess(s.SentOf(StunMessageMethod::Allocate)[0]);
    ASSERT_TRUE(RunUntil(s.service, [&] { return noLifetime.done; }));
    EXPECT_EQ(noLifetime.error, make_error_code(Stun::StunFailureCode::BadResponse));
    EXPECT_FALSE(noLifetime.route);
    EXPECT_FALSE(s.client->FindUdpAllocation(s.route));

    AllocateOutcome otherFamily;
    s.client->Allocate(s.route, Stun::StunProtocolType::Udp, Stun::StunAddressFamily::IPv4, Into(otherFamily));
    // The count is cumulative: the first Allocate of this test is still in the record, so the new
    // request is the second, at index 1.
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::Allocate, 2));
    // The lifetime is valid and the signature good; only the IPv6 relayed address disagrees with
    // the IPv4 family that was requested.
    s.Answer(s.AllocateSuccess(s.SentOf(StunMessageMethod::Allocate)[1], 600, Ip("2001:db8::10", 49152)));
    ASSERT_TRUE(RunUntil(s.service, [&] { return otherFamily.done; }));
    EXPECT_EQ(otherFamily.error, make_error_code(Stun::StunFailureCode::BadResponse));
    EXPECT_FALSE(s.client->FindUdpAllocation(s.route));
    // The release shows up as a Refresh request. The stack's own authentication also used a
    // Refresh, but that was cleared from the record, so the one counted here comes from the
    // client.
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::Refresh, 1));
    EXPECT_TRUE(s.SentOf(StunMessageMethod::Refresh)[0]->HasAttribute(Stun::StunAttributeType::Lifetime));
}

// An error answer reaches the completion as "stun_error" with nothing else.
TEST(TurnClientAllocate, ErrorAnswerReachesTheCompletion)
{
    TurnClientTestStack s;
    AllocateOutcome o;
    s.client->Allocate(s.route, Stun::StunProtocolType::Udp, Stun::StunAddressFamily::IPv4, Into(o));
    ASSERT_TRUE(s.WaitForSent(StunMessageMethod::Allocate, 1));
    // The error is signed like a success, and its code comes through unchanged as the value of the
    // error_code.
    s.AnswerError(s.SentOf(StunMessageMethod::Allocate)[0], 486);
    ASSERT_TRUE(RunUntil(s.service, [&] { return o.done; }));
    EXPECT_EQ(o.error.value(), 486);
    EXPECT_STREQ(o.error.category().name(), "stun_error");
    EXPECT_FALSE(o.relayed);
}

// Every operation that names no suitable allocation completes, posted, with
// NoTransport; those without a completion do nothing.
TEST(TurnClientOperations, OperationsWithoutASuitableAllocationCompleteWithNoTransport)
{
    TurnClientTestStack s;
    ASSERT_TRUE(s.Allocate(600));
    // Differs from the stack's route only in the local port, 50001 instead of 50000, so a match on
    // the server endpoint alone would wrongly find the allocation.
    const Stun::StunTransportId elsewhere(UdpPeer("10.0.0.2", 50001), UdpPeer("192.0.2.10", 3478));
    const auto noTransport = make_error_code(Stun::StunFailureCode::NoTransport);
    std::vector<boost::system::error_code> results;
    const auto plain = [&](const boost::system::error_code& e) { results.push_back(e); };
    const auto transfer = [&](const boost::system::error_code& e, std::size_t n) {
        results.push_back(e);
        EXPECT_EQ(n, 0u);
    };
    // Even on failure the connection completions hand back the route and peer they were called
    // with, which lets a caller match the result to its request.
    const auto connection = [&](const boost::system::error_code& e, const Stun::StunTransportId& route,
                                const Stun::StunEndPoint& peer) {
        results.push_back(e);
        EXPECT_EQ(route, s.route);
        EXPECT_EQ(peer.GetPort(), 7000);
    };
    std::vector<std::uint8_t> buffer(8);
    Tavrin::Net::UdpEndPoint sender;
    // The route holds a UDP allocation, so the operations on this TCP peer fail for the kind of
    // allocation, not for want of one.
    const auto tcpPeer = Stun::StunEndPoint(Stun::StunProtocolType::Tcp, Address("203.0.113.5"), 7000);
    s.client->CreatePermission(elsewhere, {Address("203.0.113.5")}, plain);
    s.client->AsyncReceiveFrom(elsewhere, Tavrin::Utility::MutableBufferDescriptor(buffer.data(), buffer.size()),
                               sender, transfer);
    s.client->AsyncSendTo(elsewhere, Tavrin::Utility::ConstBufferDescriptor(buffer.data(), 1),
                          UdpPeer("203.0.113.5", 7000).ToUdpEndpoint(), transfer);
    // A peer of the other family on the route's IPv4 allocation.
    s.client->AsyncSendTo(s.route, Tavrin::Utility::ConstBufferDescriptor(buffer.data(), 1),
                          UdpPeer("2001:db8::5", 7000).ToUdpEndpoint(), transfer);
    s.client->Connect(s.route, tcpPeer, connection);
    s.client->AcceptConnection(s.route, tcpPeer, 1, connection);
    s.client->AsyncReadSome(s.route, tcpPeer, Tavrin::Utility::MutableBufferDescriptor(buffer.data(), 1), transfer);
    s.client->AsyncWriteSome(s.route, tcpPeer, Tavrin::Utility::ConstBufferDescriptor(buffer.data(), 1), transfer);
    s.client->AsyncShutdownWrite(s.route, tcpPeer, plain);
    // The service has not run since the calls above, so a result found here could only come from a
    // completion invoked inline.
    EXPECT_TRUE(results.empty()) << "completed inside the call";
    // Nine completions are due: one permission, one receive, two sends, connect, accept, read,
    // write and shutdown.
    ASSERT_TRUE(RunUntil(s.service, [&] { return results.size() == 9; }));
    for (const auto& e : results)
        EXPECT_EQ(e, noTransport);

    s.client->ChannelBind(s.route, UdpPeer("2001:db8::5", 7000));
    s.client->ChannelBind(elsewhere, UdpPeer("203.0.113.5", 7000));
    s.client->RemovePermission(elsewhere, {Address("203.0.113.5")});
    // These three calls report nothing, so the service gets a short run in which a wrongly made
    // request would reach the record.
    RunBriefly(s.service);
    EXPECT_TRUE(s.SentOf(StunMessageMethod::ChannelBind).empty());
    // Covers the CreatePermission call on the unknown route as well as the removal.
    EXPECT_TRUE(s.SentOf(StunMessageMethod::CreatePermission).empty());
}

// A TCP relay is not made: its request completes with NoTransport and sends nothing.
TEST(TurnClientAllocate, TcpRelayIsRefusedWithoutARequest)
{
    TurnClientTestStack s;
    AllocateOutcome o;
    // The stack's route is UDP by default, and the refusal is checked for that pairing.
    // AllocateTcp in the stack, meant for a TCP route, does wait for a request to go out.
    s.client->Allocate(s.route, Stun::StunProtocolType::Tcp, Stun::StunAddressFamily::IPv4, Into(o));
    // Nothing answers here, so the completion can only come from the client's own decision.
    // Waiting for it first gives the empty record below its meaning.
    ASSERT_TRUE(RunUntil(s.service, [&] { return o.done; }));
    EXPECT_EQ(o.error, make_error_code(Stun::StunFailureCode::NoTransport));
    EXPECT_TRUE(s.SentOf(StunMessageMethod::Allocate).empty());
}

} // namespace
