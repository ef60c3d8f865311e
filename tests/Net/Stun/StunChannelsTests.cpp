/*
 * Drives StunStreamChannel and StunMessageChannel through a transport manager and checks what
 * comes out at both ends. Setup follows one order: a full route for the transport id, the
 * application data route, then the transport; the channel is built from the owner and that same
 * id. Below the channel the input splits: STUN messages go to the protocol's lines and other data
 * to the channel's reads. Results are gathered by handlers that run on the io_context, so the
 * tests run it before they look. The last test replaces the fake transports with loopback UDP
 * sockets.
 */
#include "Net/Stun/StunMessageChannel.h"
#include "Net/Stun/StunStreamChannel.h"

#include "Endpoint/ServiceDriving.h"
#include "FakeStunTransportProtocol.h"
#include "Net/Stun/StunTcpTransportProtocolRouter.h"
#include "Net/Stun/StunTransportProtocolRawTcpTls.h"
#include "Net/Stun/StunUdpTransportProtocolRouter.h"
#include "StunBindingBytes.h"
#include "StunChunkedStreamChannel.h"
#include "StunClientLayerFakes.h"
#include "StunFramingTestTransport.h"
#include "FakeStunTransportManager.h"
#include "Net/Stun/StunClientServerBase.h"
#include "Net/Stun/StunFullRoute.h"
#include "Net/Stun/StunTransportManager.h"
#include "StunRealTransports.h"
#include "StunTcpFramingDriver.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;
using Tavrin::Testing::DrainService;

namespace {

const StunEndPoint Local = TcpPeer("10.0.0.1", 5000);
const StunEndPoint Remote = TcpPeer("192.0.2.1", 3478);
// The local end comes first, then the remote. Route, transport and channel must all use this same
// pair, since it is the key by which the manager brings them together.
const StunTransportId Id(Local, Remote);

// The engine that a channel holds: its routes, transports and application data go to
// the real transport manager with its own destination.
class ChannelOwner : public StunClientServerBase
{
public:
    // Supplies a fake transport factory on the same io_context, for tests that hand their
    // transports to the owner themselves.
    ChannelOwner(const IStunProtocolPtr& protocol, const IStunTransportManagerPtr& manager,
                 boost::asio::io_context& service)
        : ChannelOwner(protocol, manager, boost::make_shared<FakeStunTransportProtocolFactory>(service))
    {
    }
    // Takes the caller's factory, which lets the loopback test share the one that makes its real
    // sockets.
    ChannelOwner(const IStunProtocolPtr& protocol, const IStunTransportManagerPtr& manager,
                 const IStunTransportProtocolFactoryPtr& factory)
        : StunClientServerBase(protocol, manager, factory, false)
    {
    }
};

// Puts category and number into one string, so that an expected value pins both: the code with
// value 6 in category stun_failure reads "stun_failure:6", and success reads "ok".
std::string ErrorText(const boost::system::error_code& error)
{
    return error ? std::string(error.category().name()) + ":" + std::to_string(error.value()) : "ok";
}

// A stream channel through the transport manager over the framing transport on a
// scripted stream: the owner's full route, application data, then the transport.
struct StreamChannelFixture : testing::Test
{
    // The initialisers can use protocol, manager and service because those members are declared
    // earlier and so already exist. The chunk of 1 << 20 bytes is far above any input here, so the
    // stream never splits a read or a write by itself.
    StreamChannelFixture()
        : owner(boost::make_shared<ChannelOwner>(protocol, manager, service))
        , stream(boost::make_shared<StunChunkedStreamChannel>(service, "", 1 << 20))
    {
        // With nothing left to play, a read on the stream now waits instead of reporting end of
        // stream, so the connection stays up between the steps of a test.
        stream->endAtEnd = false;
        route = boost::make_shared<StunFullRoute>(owner, Id, StunRouteOptions{});
        owner->AddApplicationDataRoute(Id);
        owner->AddTcpTransport(boost::make_shared<StunFramingTestTransport>(stream, Local, Remote));
        channel = boost::make_shared<StunStreamChannel>(owner, Id);
    }

    // The handler holds the buffer by shared pointer, so the memory outlives this call until the
    // read completes. The event ends with just the n bytes delivered; with n of 0 it ends in a
    // space, as the failure tests expect.
    void Read(std::size_t size)
    {
        const auto buffer = boost::make_shared<std::string>(size, '.');
        channel->async_read_some(boost::asio::buffer(&(*buffer)[0], size),
                                 [this, buffer](const boost::system::error_code& error, std::size_t n) {
                                     events.push_back("read " + ErrorText(error) + " " + buffer->substr(0, n));
                                 });
    }
    // Keeps a copy of the bytes alive in the handler until the write completes, and records the
    // count reported to the caller.
    void Write(const std::string& bytes)
    {
        const auto kept = boost::make_shared<std::string>(bytes);
        channel->async_write_some(boost::asio::buffer(*kept),
                                  [this, kept](const boost::system::error_code& error, std::size_t n) {
                                      events.push_back("wrote " + ErrorText(error) + " " + std::to_string(n));
                                  });
    }
    // Runs the pending handlers first, then takes the list by swap, so each call returns just the
    // events since the previous one, in completion order.
    std::vector<std::string> Events()
    {
        DrainService(service);
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    }

    // Declared first, so it is built before the members that take a reference to it and destroyed
    // after them.
    boost::asio::io_context service;
    std::vector<std::string> lines;
    boost::shared_ptr<StunLineProtocol> protocol = boost::make_shared<StunLineProtocol>(lines);
    StunTransportManagerPtr manager = StunTransportManager::Create(service);
    boost::shared_ptr<ChannelOwner> owner;
    boost::shared_ptr<StunChunkedStreamChannel> stream;
    // Owns the registration with the manager: after a reset, the manager has no TCP route for the
    // id any more, which one test relies on.
    StunFullRoutePtr route;
    boost::shared_ptr<StunStreamChannel> channel;
    std::vector<std::string> events;
};

TEST_F(StreamChannelFixture, IsItsOwnLowestLayerAtTheEnginesLevel)
{
    // The prefix carries the class name and an eight-character id of capital letters and the
    // digits 2 to 7, so the test can check its form but not its value.
    EXPECT_TRUE(std::regex_match(channel->GetLogPrefix(), std::regex(R"(\[StunStreamChannel [A-Z2-7]{8}\] )")))
        << channel->GetLogPrefix();
    // The channel does not expose the transport or the stream below it as a lower layer; it
    // answers with itself.
    EXPECT_EQ(&channel->lowest_layer(), channel.get());
    EXPECT_EQ(channel->GetLockLevel(), 40002000);
    EXPECT_EQ(&channel->get_io_service(), &service);
}

TEST_F(StreamChannelFixture, ReadsAndWritesCarryApplicationDataBesideStun)
{
    // Three frames go in as one input, so the channel has to find the boundaries itself and cannot
    // lean on how the bytes arrived.
    stream->Append(StunFramingTestTransport::Frame("hello ") + StunFramingTestTransport::Frame(StunBytes()) +
                   StunFramingTestTransport::Frame("world"));
    // There is room for 64 bytes, yet the read ends at the 6 bytes of the first frame. It neither
    // waits to fill the buffer nor joins on the data behind the STUN message.
    Read(64);
    EXPECT_EQ(Events(), std::vector<std::string>{"read ok hello "});
    // A read shorter than the frame takes "wor" and leaves "ld" for the next read: the rest of a
    // frame is kept, not dropped.
    Read(3);
    EXPECT_EQ(Events(), std::vector<std::string>{"read ok wor"});
    Read(64);
    EXPECT_EQ(Events(), std::vector<std::string>{"read ok ld"});
    ASSERT_EQ(lines.size(), 1u) << "the STUN message between went to the STUN side";
    // A Binding request without attributes is just the STUN header, which is 20 bytes long.
    EXPECT_EQ(lines[0].compare(0, 11, "message 20 "), 0);

    Write("abc");
    EXPECT_EQ(Events(), std::vector<std::string>{"wrote ok 3"});
    // The caller was told 3, the length of its own data, although the stream received those bytes
    // inside a frame.
    EXPECT_EQ(stream->written, StunFramingTestTransport::Frame("abc"));
    bool shut = false;
    channel->async_shutdown_write([&](const boost::system::error_code& error) { shut = !error; });
    DrainService(service);
    EXPECT_TRUE(shut);
    // The shut-down travels through the transport to the stream and does so once.
    EXPECT_EQ(stream->shutdowns, 1);
}

TEST_F(StreamChannelFixture, AReadAfterTheStreamEndedGetsItsCause)
{
    Read(8);
    // Whether the stream's read is already parked or starts only during the drain, it ends with
    // operation_aborted, and the channel must pass on that code, not a general failure.
    stream->abort();
    EXPECT_EQ(Events(), std::vector<std::string>{"read " + ErrorText(boost::asio::error::operation_aborted) + " "});
    // The ending is remembered: a read begun afterwards completes with the same cause instead of
    // waiting for data that cannot come.
    Read(8);
    EXPECT_EQ(Events(), std::vector<std::string>{"read " + ErrorText(boost::asio::error::operation_aborted) + " "});
}

TEST_F(StreamChannelFixture, WithoutARouterEveryOperationGetsNoTransportLater)
{
    // Dropping the full route removes the manager's TCP route, while the channel itself lives on
    // and must still answer its callers.
    route.reset();
    EXPECT_FALSE(manager->HasTcpRoute(Id));
    Read(4);
    Write("x");
    int shutdowns = 0;
    channel->async_shutdown_write([&](const boost::system::error_code& error) {
        EXPECT_EQ(error, make_error_code(StunFailureCode::NoTransport));
        ++shutdowns;
    });
    // Nothing may complete inside the initiating call. A handler run there could re-enter the
    // caller, so even an immediate failure waits for the service.
    EXPECT_TRUE(events.empty());
    // Read and write both report the NoTransport code that the shut-down handler compares by name;
    // the write also reports 0 bytes.
    EXPECT_EQ(Events(), (std::vector<std::string>{"read stun_failure:6 ", "wrote stun_failure:6 0"}));
    EXPECT_EQ(shutdowns, 1);
}

TEST_F(StreamChannelFixture, DestroyingTheChannelLeavesTheTransportAndCloseEndsIt)
{
    channel.reset();
    DrainService(service);
    // Both counters only grow, so a sum of 0 means that neither a close nor an abort reached the
    // stream.
    EXPECT_EQ(stream->closes + stream->aborts, 0);
    // A second channel for the same id can be made once the first is gone, and it reaches the same
    // transport.
    channel = boost::make_shared<StunStreamChannel>(owner, Id);
    channel->close();
    // Checked without draining: the close reaches the stream within the call.
    EXPECT_EQ(stream->closes, 1);
    // An abort after a close is still passed down, so it can end what a close left behind.
    channel->abort();
    EXPECT_EQ(stream->aborts, 1);
}

// Over the raw TCP transport, which carries STUN only, a write fails on its own and
// the STUN messages of the connection still go out.
TEST(StunStreamChannelOverRawTcp, AWriteFailsWithTransportSendFailedAndStunStillGoesOut)
{
    boost::asio::io_context service;
    std::vector<std::string> lines;
    const auto protocol = boost::make_shared<StunLineProtocol>(lines);
    const StunTransportManagerPtr manager = StunTransportManager::Create(service);
    const auto owner = boost::make_shared<ChannelOwner>(protocol, manager, service);
    const auto stream = boost::make_shared<StunChunkedStreamChannel>(service, "", 1 << 20);
    stream->endAtEnd = false;
    const auto route = boost::make_shared<StunFullRoute>(owner, Id, StunRouteOptions{});
    owner->AddApplicationDataRoute(Id);
    owner->AddTcpTransport(
        boost::make_shared<StunTransportProtocolRawTcpTls>(stream, Local, Remote, "[StunTransportRawTcp test]"));
    const auto channel = boost::make_shared<StunStreamChannel>(owner, Id);
    // Starts out as success, so the comparison below also fails if the write's handler never ran.
    boost::system::error_code written;
    const std::string data = "data";
    channel->async_write_some(boost::asio::buffer(data),
                              [&](const boost::system::error_code& error, std::size_t) { written = error; });
    const std::string binding = StunBytes();
    bool sent = false;
    // Goes to the manager by id and not through the channel, after the failed write was started,
    // to show that the failure does not end the connection for STUN.
    manager->AsyncSendStunMessage(Id, Tavrin::Utility::ConstBufferDescriptor(binding.data(), binding.size()),
                                  [&](const StunTransportErrorPtr& error, std::size_t n) {
                                      sent = !error && n == binding.size();
                                  });
    DrainService(service);
    EXPECT_EQ(written, make_error_code(StunFailureCode::TransportSendFailed));
    EXPECT_EQ(written.message(), "Transport send failed");
    EXPECT_TRUE(sent);
    // The stream holds exactly the Binding request: no byte of "data" leaked out, and this
    // transport adds no framing.
    EXPECT_EQ(stream->written, binding);
}

// A message channel through the transport manager over a UDP transport the test
// drives: the owner's full route to the remote and its application data.
struct MessageChannelFixture : testing::Test
{
    // The end points can be used here because they are declared before the members built from
    // them. The transport is added in the body, after the route exists and application data is
    // registered.
    MessageChannelFixture()
        : owner(boost::make_shared<ChannelOwner>(protocol, manager, service))
        , transport(boost::make_shared<FakeStunTransportProtocol>(service, UdpLocal))
        , route(boost::make_shared<StunFullRoute>(owner, StunTransportId(UdpLocal, UdpRemote), StunRouteOptions{}))
        , channel(boost::make_shared<StunMessageChannel>(owner, StunTransportId(UdpLocal, UdpRemote)))
    {
        owner->AddApplicationDataRoute(StunTransportId(UdpLocal, UdpRemote));
        owner->AddUdpTransport(transport);
    }

    // Must stay above the transport, route and channel, since members are initialised in order of
    // declaration.
    const StunEndPoint UdpLocal{StunProtocolType::Udp, StunAddress(boost::asio::ip::make_address("10.0.0.1")), 5000};
    const StunEndPoint UdpRemote{StunProtocolType::Udp, StunAddress(boost::asio::ip::make_address("192.0.2.7")), 7};
    boost::asio::io_context service;
    std::vector<std::string> lines;
    boost::shared_ptr<StunLineProtocol> protocol = boost::make_shared<StunLineProtocol>(lines);
    StunTransportManagerPtr manager = StunTransportManager::Create(service);
    boost::shared_ptr<ChannelOwner> owner;
    boost::shared_ptr<FakeStunTransportProtocol> transport;
    StunFullRoutePtr route;
    boost::shared_ptr<StunMessageChannel> channel;
};

TEST_F(MessageChannelFixture, CarriesDatagramsOfTheRemoteAndAnswersItsLimits)
{
    EXPECT_TRUE(std::regex_match(channel->GetLogPrefix(), std::regex(R"(\[StunMessageChannel [A-Z2-7]{8}\] )")));
    // The largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP header.
    EXPECT_EQ(channel->GetMaxMessageSize(), 65507u);
    EXPECT_EQ(channel->GetLockLevel(), 40002000);
    // Deliberately half the size of the 8-byte datagram, to see what a read does when the message
    // does not fit.
    char buffer[4];
    std::vector<std::string> results;
    channel->async_read_message(boost::asio::buffer(buffer), [&](const boost::system::error_code& error,
                                                                 std::size_t n) {
        results.push_back(ErrorText(error) + " " + std::string(buffer, n));
    });
    transport->CompleteReceive("datagram", UdpRemote);
    DrainService(service);
    // The read reports EMSGSIZE but still hands over the 4 bytes that fit, so n counts the bytes
    // stored, not the datagram's length.
    EXPECT_EQ(results, std::vector<std::string>{ErrorText(boost::system::error_code(EMSGSIZE,
                                                                                    boost::system::system_category())) +
                                                " data"});
    const std::string out = "out";
    channel->async_write_message(boost::asio::buffer(out), [&](const boost::system::error_code&, std::size_t) {});
    // The send shows up without a drain, because the write reaches the transport within the call.
    // The remote is that of the channel's id, as the write itself names none.
    ASSERT_EQ(transport->sends.size(), 1u);
    EXPECT_EQ(transport->sends[0].bytes, "out");
    EXPECT_EQ(transport->sends[0].remote, UdpRemote);
}

TEST_F(MessageChannelFixture, ShuttingDownSucceedsLaterAndSendsNothing)
{
    bool done = false;
    channel->async_shutdown_write([&](const boost::system::error_code& error) { done = !error; });
    // Success, too, is reported later and not from inside the call.
    EXPECT_FALSE(done);
    DrainService(service);
    EXPECT_TRUE(done);
    // UDP has no half-close to signal, so the shut-down leaves no trace on the transport.
    EXPECT_TRUE(transport->sends.empty());
}

TEST_F(MessageChannelFixture, WithoutItsTransportTheChannelHasNoTransportAndALimitOfOne)
{
    // The fixture still holds the transport, but the manager no longer finds it under the local
    // end point, and that lookup is what counts for the channel.
    route.reset();
    EXPECT_FALSE(manager->HasUdpRoute(UdpLocal));
    // The limit falls back to 1, not 0, so code that divides data by the limit still has a usable
    // size.
    EXPECT_EQ(channel->GetMaxMessageSize(), 1u);
    char buffer[4];
    boost::system::error_code read;
    channel->async_read_message(boost::asio::buffer(buffer),
                                [&](const boost::system::error_code& error, std::size_t) { read = error; });
    DrainService(service);
    EXPECT_EQ(read, make_error_code(StunFailureCode::NoTransport));
    channel.reset();
    // Neither losing the route nor destroying the channel closes or aborts the transport.
    EXPECT_EQ(transport->closes + transport->aborts, 0);
}

// A message channel over a raw UDP socket on loopback, through the real manager and
// router, with a plain UDP socket as the remote: every datagram arrives whole at the other
// side, byte for byte, up to the largest that IPv4 carries, and a stranger's
// datagram to the socket never reaches the channel.
TEST(StunMessageChannelOverRawUdp, CarriesWholeDatagramsBothWaysWithAPlainSocketAsTheRemote)
{
    typedef boost::asio::ip::udp udp;
    const boost::asio::ip::address loopback = boost::asio::ip::make_address("127.0.0.1");
    boost::asio::io_context service;
    StunRealTransports transports(service);
    std::vector<std::string> lines;
    const auto owner = boost::make_shared<ChannelOwner>(boost::make_shared<StunLineProtocol>(lines),
                                                        transports.manager, transports.factory);
    // Port 0 lets the system pick a free port; the ids below are built from the ports actually
    // bound.
    udp::socket peer(service, udp::endpoint(loopback, 0));
    udp::socket stranger(service, udp::endpoint(loopback, 0));
    const IStunTransportProtocolPtr transport = transports.NewLoopbackUdpTransport();
    const StunTransportId id(transport->GetLocalEndPoint(),
                             StunEndPoint(StunProtocolType::Udp, StunAddress(loopback), peer.local_endpoint().port()));
    const udp::endpoint channelEnd(loopback, id.local.GetPort());
    auto route = boost::make_shared<StunFullRoute>(owner, id, StunRouteOptions{});
    owner->AddApplicationDataRoute(id);
    owner->AddUdpTransport(transport);
    const auto channel = boost::make_shared<StunMessageChannel>(owner, id);
    EXPECT_EQ(channel->GetMaxMessageSize(), 65507u);

    // A fixed seed gives the same datagrams in every run, so a failure can be repeated.
    std::mt19937 random(45);
    // Needs a size of at least 1, since it sets bits in the first byte.
    const auto datagramOf = [&random](std::size_t size) {
        std::string bytes(size, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        // The two high bits set: never taken for a STUN message.
        bytes[0] = static_cast<char>(bytes[0] | 0xC0);
        return bytes;
    };
    const std::string strangers = datagramOf(16);
    // The sizes sit at edges: 1472 plus 28 bytes of headers just fills a 1500-byte packet, 1473 is
    // the first above it, and 65507 is the maximum.
    for (const std::size_t size : {std::size_t(1), std::size_t(21), std::size_t(1472), std::size_t(1473),
                                   std::size_t(9000), std::size_t(65507)})
    {
        SCOPED_TRACE("a datagram of " + std::to_string(size) + " bytes");
        const std::string in = datagramOf(size);
        std::vector<char> buffer(65507);
        bool read = false;
        boost::system::error_code readError;
        std::size_t readLength = 0;
        channel->async_read_message(boost::asio::buffer(buffer),
                                    [&](const boost::system::error_code& error, std::size_t n) {
                                        read = true;
                                        readError = error;
                                        readLength = n;
                                    });
        // The stranger sends first. If its 16 bytes got through, they would complete the waiting
        // read, and no size in the list is 16, so the length check would fail.
        stranger.send_to(boost::asio::buffer(strangers), channelEnd);
        peer.send_to(boost::asio::buffer(in), channelEnd);
        ASSERT_TRUE(RunUntil(service, [&] { return read; }));
        EXPECT_FALSE(readError) << readError.message();
        ASSERT_EQ(readLength, size);
        // Comparing inside EXPECT_TRUE keeps up to 65507 random bytes out of the failure output.
        EXPECT_TRUE(std::string(buffer.data(), readLength) == in) << "the bytes read differ from those sent";

        const std::string out = datagramOf(size);
        bool written = false;
        boost::system::error_code writeError;
        std::size_t writtenLength = 0;
        channel->async_write_message(boost::asio::buffer(out),
                                     [&](const boost::system::error_code& error, std::size_t n) {
                                         written = true;
                                         writeError = error;
                                         writtenLength = n;
                                     });
        std::vector<char> arrived(65536);
        udp::endpoint sender;
        std::size_t arrivedLength = 0;
        bool received = false;
        peer.async_receive_from(boost::asio::buffer(arrived), sender,
                                [&](const boost::system::error_code& error, std::size_t n) {
                                    EXPECT_FALSE(error) << error.message();
                                    arrivedLength = n;
                                    received = true;
                                });
        // Waits for both handlers, as the write's completion and the datagram's arrival can come
        // in either order.
        ASSERT_TRUE(RunUntil(service, [&] { return written && received; }));
        EXPECT_FALSE(writeError) << writeError.message();
        EXPECT_EQ(writtenLength, size);
        // The channel sends from the very port it receives on, so the remote can answer to the
        // address it sees.
        EXPECT_EQ(sender, channelEnd);
        ASSERT_EQ(arrivedLength, size);
        EXPECT_TRUE(std::string(arrived.data(), arrivedLength) == out) << "the bytes received differ from those written";
    }
    EXPECT_TRUE(lines.empty()) << "application data reached the STUN side";
    // Ends the channel and the route first, then runs the service so that handlers still queued
    // can finish while the locals they refer to exist.
    channel->abort();
    route.reset();
    RunBriefly(service);
}

} // namespace
