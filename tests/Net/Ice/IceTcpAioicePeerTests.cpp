// ICE over TCP against a peer that speaks RFC 4571 frames with python3-aioice's STUN
// codec: our fingerprinted Bindings are answered and our data comes back, over a
// direct connection and over a coturn RFC 6062 data connection made into an ICE-TCP
// transport of the ICE STUN agent.

#include "Net/Ice/MakeIceTcpTransportViaTurn.h"

#include "Net/Ice/IceStunStackAssembly.h"
#include "Net/Ice/IceTcpTestBytes.h"
#include "Net/Ice/IceLocalCandidate.h"
#include "Net/Ice/IceTransportManager.h"
#include "Net/Ice/StunTransportProtocolIceTcpFactory.h"
#include "Net/Ice/StunTransportProtocolIceTcpTls.h"
#include "Net/Stun/CoturnTestServer.h"
#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunPacket.h"
#include "Net/Turn/TurnRealTimeDriving.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

using namespace Tavrin;
using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;
using Stun::StunEndPoint;
using Stun::StunProtocolType;
using Stun::StunTransportId;

namespace {

// Two tests talk over loopback sockets to a peer in a child process, each with one io_context that
// the test's own thread runs. The helpers make asynchronous transport calls look blocking: they
// start the operation, drive the context until the handler has set a flag and return what it
// captured. The first test checks bytes in and out of the framed transport itself. The second
// builds a chain of allocation, permission, connection, ICE transport and STUN request, in which
// later steps use the route and relayed endpoint the allocation gave.
const boost::asio::ip::address Loopback = boost::asio::ip::make_address("127.0.0.1");
// Given both to the peer process and to the agent as its remote password; the two must agree,
// because ICE keys the integrity of an outgoing check with the remote side's password.
const char* const RemotePassword = "remotepasswordof24chars2";

// The constructor blocks until the child prints its first line, the port it listens on, so the
// endpoint can be connected to as soon as the object exists. A first line that does not start with
// a number makes std::stoi throw.
struct AioicePeer
{
    explicit AioicePeer(const std::string& key)
        : process({Tavrin::Testing::PythonWithModules({"aioice"}), ICE_TCP_PEER, key}, {},
                  Tavrin::Testing::ChildProcess::PipeOutput),
          endpoint(StunProtocolType::Tcp, Stun::StunAddress(Loopback),
                   static_cast<std::uint16_t>(std::stoi(process.ReadLine())))
    {
    }

    // Declared before endpoint, whose initializer reads the port from this process.
    Tavrin::Testing::ChildProcess process;
    StunEndPoint endpoint;
};

// The common limit of ten seconds for a wait. Callers test the result, since a false one means
// that the handler's variables were not filled in.
bool Drive(boost::asio::io_context& service, const std::function<bool()>& done)
{
    return Turn::Testing::DriveInRealTime(service, done, std::chrono::milliseconds(10000));
}

// One frame's payload from the transport, or the failure.
std::string ReceiveOne(boost::asio::io_context& service, const Stun::IStunTransportProtocolPtr& transport)
{
    bool done = false;
    std::string payload;
    transport->AsyncReceive([&](const Stun::StunTransportErrorPtr& error, Stun::StunPacketType, const StunEndPoint&,
                                const boost::optional<StunTransportId>&, Utility::ConstBufferDescriptor buffer,
                                std::size_t offset, std::size_t length) {
        done = true;
        // The payload is the length bytes that start at offset, not the whole buffer. A failure
        // becomes the text "failed", which neither passes as a STUN message nor equals the data
        // sent.
        payload = error ? "failed" : std::string(reinterpret_cast<const char*>(buffer.data) + offset, length);
    });
    EXPECT_TRUE(Drive(service, [&] { return done; }));
    return payload;
}

// Gives the number of payload bytes the transport reports as taken, which can be less than was
// offered, or 0 for a failure; a caller with more to send goes on from there.
std::size_t SendOne(boost::asio::io_context& service, const Stun::IStunTransportProtocolPtr& transport,
                    Stun::StunPacketType type, const std::string& bytes)
{
    bool done = false;
    std::size_t sent = 0;
    transport->AsyncSend(type, Utility::ConstBufferDescriptor(bytes.data(), bytes.size()), StunEndPoint(),
                         [&](const Stun::StunTransportErrorPtr& error, std::size_t count) {
                             done = true;
                             sent = error ? 0 : count;
                         });
    EXPECT_TRUE(Drive(service, [&] { return done; }));
    return sent;
}

TEST(IceTcpAioicePeer, AnswersOurBindingAndReturnsOurDataOverADirectConnection)
{
    AioicePeer peer("");
    boost::asio::io_context service;
    const auto factory = boost::make_shared<StunTransportProtocolIceTcpFactory>();
    Stun::IStunTransportProtocolPtr transport;
    bool connected = false;
    factory->AsyncConnect(service, peer.endpoint,
                          [&](const boost::system::error_code& error, const Stun::IStunTransportProtocolPtr& made) {
                              EXPECT_FALSE(error) << error.message();
                              transport = made;
                              connected = true;
                          });
    ASSERT_TRUE(Drive(service, [&] { return connected; }));
    // Checked apart from the flag, since the handler sets connected on a failure too and the code
    // below uses the pointer.
    ASSERT_TRUE(transport);

    // 48 bytes are a 20-byte header, a SOFTWARE attribute of 4 + 16 and a FINGERPRINT of 8.
    const std::string binding = FingerprintedStun(48);
    // The count is of the payload: 48, without the two length bytes of the frame.
    EXPECT_EQ(48u, SendOne(service, transport, Stun::StunPacketType::Stun, binding));
    const std::string answer = ReceiveOne(service, transport);
    // Stops the test here because the substr calls below throw on a text shorter than their start.
    ASSERT_NE(0u, Stun::IsStunPacket(Utility::ConstBufferDescriptor(answer.data(), answer.size()), 0, answer.size(), true))
        << "aioice's answer is not a fingerprinted STUN message";
    // 0x0101 is a Binding success response: the request's 0x0001 with the class bits for success.
    EXPECT_EQ(std::string("\x01\x01", 2), answer.substr(0, 2));
    // Bytes 8 to 19 hold the transaction id, after two bytes of type, two of length and four of
    // magic cookie.
    EXPECT_EQ(binding.substr(8, 12), answer.substr(8, 12)) << "another transaction";

    // Data that begins with a whole Binding goes one byte short of its end, so the
    // peer never takes it for STUN, and comes back as sent.
    const std::string data = FingerprintedStun(28) + PlainData(1000);
    std::string echoed;
    // One receive per send, as each send makes one frame and the peer returns it as one. Of the
    // 1028 bytes the first send takes 27, so offset becomes 27 and the next send offers the other
    // 1001.
    for (std::size_t offset = 0; offset < data.size();)
    {
        const std::size_t sent = SendOne(service, transport, Stun::StunPacketType::ApplicationData, data.substr(offset));
        // A failed send gives 0, which would leave offset where it is and repeat the loop forever.
        ASSERT_NE(0u, sent);
        echoed += ReceiveOne(service, transport);
        offset += sent;
    }
    // Compared inside EXPECT_TRUE, so a mismatch does not print two strings of 1028 raw bytes.
    EXPECT_TRUE(echoed == data);
}

// Fault pinned down: the transport took its TURN channel's lock level, the TURN
// client's (40,004,000), so the router the STUN transport manager installs on it
// locked at 40,004,001 while the manager held its own mutex (40,001,500), and
// AddTcpTransport threw a lock hierarchy violation.
TEST(IceTcpAioicePeer, AnswersTheIceAgentsCheckOverACoturnDataConnection)
{
    AioicePeer peer(RemotePassword);
    Stun::Testing::CoturnTestServer coturn("lt-cred-mech\nrealm=corvath.test\nuser=alice:secret\nallow-loopback-peers\n");
    boost::asio::io_context service;
    const auto credentials = boost::make_shared<IceCredentialsManager>("lfrg", "localpasswordof24chars01");
    credentials->SetRemoteCredentials("rfrg", RemotePassword);
    const IceStunStacks stacks = IceStunStackAssembly(service, credentials);
    stacks.stunAgent->AddRequestMethod(Stun::StunMessageMethod::Binding, 1);
    // Lets the agent read the mapped address out of the response, which the last check needs.
    stacks.stunAgent->AddAttribute(
        boost::make_shared<Stun::StunAttributeSerializerFactory<Stun::StunAttributeSerializerXorMappedAddress>>());
    stacks.stunAgent->Start();
    stacks.turnClient->SetCredentials("corvath.test", "alice", "secret");
    stacks.turnClient->Start();
    const auto transportManager = boost::make_shared<IceTransportManager>(stacks.stunAgent);

    boost::optional<StunTransportId> route;
    boost::optional<StunEndPoint> relayed;
    bool allocated = false;
    // TCP twice: for the connection to coturn and for the relayed side, since Connect works on a
    // TCP allocation.
    stacks.turnClient->AllocateOnNewTransport(
        StunEndPoint(StunProtocolType::Tcp, Stun::StunAddress(Loopback), coturn.Endpoint().port()),
        StunProtocolType::Tcp, Stun::StunAddressFamily::IPv4,
        [&](const boost::system::error_code& error, const boost::optional<StunTransportId>& r,
            const boost::optional<StunEndPoint>&, const boost::optional<StunEndPoint>& relay) {
            EXPECT_FALSE(error) << error.message();
            route = r;
            relayed = relay;
            allocated = true;
        });
    ASSERT_TRUE(Drive(service, [&] { return allocated; }));
    // The handler also runs on an error, when either of the two may be unset, and both are
    // dereferenced from here on.
    ASSERT_TRUE(route && relayed);
    // An optional, because a plain error_code starts out as success and could not be told from an
    // answer that has not come.
    boost::optional<boost::system::error_code> permitted;
    // TURN permissions are for an address without a port, so this one holds whatever port the peer
    // process picked.
    stacks.turnClient->CreatePermission(*route, {Stun::StunAddress(Loopback)},
                                        [&](const boost::system::error_code& e) { permitted = e; });
    ASSERT_TRUE(Drive(service, [&] { return bool(permitted); }));
    ASSERT_FALSE(*permitted) << permitted->message();
    boost::optional<boost::system::error_code> connected;
    stacks.turnClient->Connect(*route, peer.endpoint,
                               [&](const boost::system::error_code& e, const StunTransportId&, const StunEndPoint&) {
                                   connected = e;
                               });
    ASSERT_TRUE(Drive(service, [&] { return bool(connected); }));
    ASSERT_FALSE(*connected) << connected->message();

    const IIceLocalCandidatePtr candidate = boost::make_shared<IceLocalCandidate>(
        1, 1, "R", StunProtocolType::Tcp, IceCandidateType::Relayed, IceCandidateType::Relayed, IceTcpType::Active,
        100, relayed->GetAddress(), relayed->GetPort(), IIceCandidateManagerPtr());
    const Stun::IStunTransportProtocolPtr transport = MakeIceTcpTransportViaTurn(
        transportManager, stacks.stunAgent, stacks.turnClient, *route, *relayed, peer.endpoint, candidate);
    // The local end is the address coturn relays from, not this side's own socket: the manager's
    // records and the agent's request go by this id.
    const StunTransportId id(*relayed, peer.endpoint);
    EXPECT_EQ("[StunTransportIceTcpViaTurn " + relayed->ToString() + " " + peer.endpoint.ToString() + "]",
              transport->GetDescription());
    EXPECT_EQ(candidate, transportManager->GetLocalCandidate(id));
    // The agent sends by this id below, so a missing route ends the test before the request is
    // made.
    ASSERT_TRUE(transportManager->GetFullRoute(id));

    boost::optional<Stun::StunRequestResult> result;
    stacks.stunAgent->SendRequest(id, Stun::CreateStunMessage(Stun::StunMessageClass::Request,
                                                              Stun::StunMessageMethod::Binding),
                                  [&](const Stun::StunRequestResult& r) { result = r; });
    ASSERT_TRUE(Drive(service, [&] { return bool(result); }));
    ASSERT_EQ(Stun::StunRequestResultKind::Success, result->kind) << result->ToErrorCode().message();
    // The peer saw the connection come from coturn's relayed address.
    Stun::StunAttributeSerializerXorMappedAddress& mapped = *Stun::StunAttributeSerializerXorMappedAddress::Instance();
    // Fills in mapped as well as testing for the attribute, so the address can be read just after
    // it succeeds.
    ASSERT_TRUE(result->response->GetAttribute(mapped));
    EXPECT_EQ(relayed->ToIPEndPoint().ToString(), mapped.GetIPEndPoint().ToString());

    // No handler tells when the release is done. The condition below stays false, so the service
    // runs for the full 200 ms, which gives the request time to leave before the client stops.
    stacks.turnClient->ReleaseAllocation(*route);
    Turn::Testing::DriveInRealTime(service, [] { return false; }, std::chrono::milliseconds(200));
    stacks.turnClient->Stop();
    stacks.stunAgent->Stop();
}

} // namespace
