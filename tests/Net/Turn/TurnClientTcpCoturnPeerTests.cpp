// The TURN client over TCP against coturn with long-term credentials on loopback,
// over the real transport manager with the TURN-over-TCP factory: a TCP relay
// (RFC 6062) whose data connections carry a socat echo's bytes and a peer's that
// connected to the relayed address, and a UDP relay reached over a TCP or TLS control
// connection exchanging padded ChannelData with turnutils_peer.

#include "Net/Turn/Client/TurnClient.h"

#include "Net/Security/SslStreamChannel.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "Net/Stun/CoturnTestServer.h"
#include "TurnRealTimeDriving.h"
#include "Net/Stun/StunClientTurnStackFixture.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Stun/StunRealTransports.h"
#include "Net/Stun/StunTransportProtocolFactory.h"
#include "Net/Stun/StunTransportProtocolRawUdpFactory.h"
#include "Net/Turn/Client/TurnClientChannel.h"
#include "Net/Turn/Client/TurnClientCredentialsManager.h"
#include "Net/Turn/Client/TurnClientTcpAllocation.h"
#include "Net/Turn/Client/TurnClientUdpAllocation.h"
#include "Net/Turn/StunTransportProtocolTurnTcpFactory.h"
#include "Net/Turn/StunTransportProtocolTurnTcpTls.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>

#include <openssl/ssl.h>
#include <poll.h>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;
using namespace Tavrin::Net::Turn;

namespace {

const char* const Credentials = "lt-cred-mech\nrealm=corvath.test\nuser=alice:secret\nallow-loopback-peers\n";

const boost::asio::ip::address LoopbackAddress = boost::asio::ip::make_address("127.0.0.1");

// Waits until a TCP connect to the port succeeds (a peer program is listening).
bool WaitForListener(std::uint16_t port)
{
    boost::asio::io_context service;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        boost::asio::ip::tcp::socket probe(service);
        boost::system::error_code error;
        probe.connect(boost::asio::ip::tcp::endpoint(LoopbackAddress, port), error);
        if (!error)
            return true;
        ::poll(nullptr, 0, 50);
    }
    return false;
}

// socat echoing every connection to the port on 127.0.0.1, once it listens.
std::unique_ptr<Tavrin::Testing::ChildProcess> StartEcho(std::uint16_t port)
{
    auto echo = std::make_unique<Tavrin::Testing::ChildProcess>(
        "exec " + Tavrin::Testing::OutsideProgram("socat") + " TCP-LISTEN:" + std::to_string(port) +
        ",bind=127.0.0.1,reuseaddr,fork PIPE");
    if (!WaitForListener(port))
        throw std::runtime_error("socat does not listen");
    return echo;
}

// Whether the socket has something to read (or its end) within the time.
bool Readable(int descriptor, int milliseconds)
{
    pollfd entry{descriptor, POLLIN, 0};
    return ::poll(&entry, 1, milliseconds) == 1;
}

class TurnClientTcpCoturnTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        coturn.reset(new CoturnTestServer(Credentials));
        server = StunEndPoint(StunProtocolType::Tcp, StunAddress(LoopbackAddress), coturn->Endpoint().port());
        factory = boost::make_shared<StunTransportProtocolFactory>(
            service, boost::make_shared<StunTransportProtocolRawUdpFactory>(),
            boost::make_shared<StunTransportProtocolTurnTcpFactory>());
        credentials = boost::make_shared<Turn::Client::TurnClientCredentialsManager>();
        turn.reset(new StunClientTurnStack(service, transports.NewProtocol(), credentials, transports.manager, factory));
        client = boost::make_shared<Turn::Client::TurnClient>(turn->stack.client, credentials);
        client->SetCredentials("corvath.test", "alice", "secret");
        client->Start();
    }

    void TearDown() override
    {
        if (route)
            client->ReleaseAllocation(*route);
        Drive([] { return false; }, std::chrono::milliseconds(50));
        client.reset();
        turn->stack.client->Stop();
        Drive([] { return false; }, std::chrono::milliseconds(20));
        turn.reset();
        coturn.reset();
    }

    // Runs the client's handlers on this thread until done() holds, for at most the
    // limit of real time.
    bool Drive(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
    {
        return Turn::Testing::DriveInRealTime(service, done, limit);
    }

    void ExpectPaddedChannelDataEchoed(const StunEndPoint& peer);

    void Allocate(StunProtocolType relay)
    {
        bool done = false;
        client->AllocateOnNewTransport(server, relay, StunAddressFamily::IPv4,
                                       [&](const boost::system::error_code& error,
                                           const boost::optional<StunTransportId>& r, const boost::optional<StunEndPoint>&,
                                           const boost::optional<StunEndPoint>& relay) {
                                           EXPECT_FALSE(error) << error.message();
                                           route = r;
                                           relayed = relay;
                                           done = true;
                                       });
        ASSERT_TRUE(Drive([&] { return done; }));
        ASSERT_TRUE(route && relayed);
        EXPECT_EQ(route->GetProtocolType(), StunProtocolType::Tcp);
        EXPECT_EQ(relayed->GetProtocol(), relay);
    }

    void PermitLoopback()
    {
        boost::optional<boost::system::error_code> permitted;
        client->CreatePermission(*route, {StunAddress(LoopbackAddress)},
                                 [&](const boost::system::error_code& e) { permitted = e; });
        ASSERT_TRUE(Drive([&] { return bool(permitted); }));
        ASSERT_FALSE(*permitted) << permitted->message();
    }

    // Writes all of out and reads as many bytes back through the channel, at once.
    std::string Exchange(Tavrin::IO::Channels::IStreamChannel& channel, const std::string& out,
                         std::chrono::milliseconds limit)
    {
        m_out = out;
        bool& written = m_written;
        written = false;
        boost::asio::async_write(channel, boost::asio::buffer(m_out),
                                 [this](const boost::system::error_code& error, std::size_t) {
                                     EXPECT_FALSE(error) << error.message();
                                     m_written = true;
                                 });
        std::string& in = m_in;
        in.clear();
        std::vector<char>& buffer = m_buffer;
        buffer.resize(65536);
        bool& failed = m_failed;
        failed = false;
        m_read = [this, &channel, expected = out.size()] {
            channel.async_read_some(boost::asio::buffer(m_buffer), [this, expected](const boost::system::error_code& error,
                                                                                    std::size_t n) {
                m_in.append(m_buffer.data(), n);
                if (error)
                    m_failed = true;
                else if (m_in.size() < expected)
                    m_read();
            });
        };
        m_read();
        EXPECT_TRUE(Drive([&] { return (written && in.size() >= out.size()) || failed; }, limit));
        EXPECT_FALSE(failed);
        if (!written || in.size() < out.size())
            ADD_FAILURE() << "stalled after " << in.size() << " of " << out.size() << " bytes";
        return in;
    }

    boost::asio::io_context service;
    StunRealTransports transports{service};
    std::unique_ptr<CoturnTestServer> coturn;
    StunEndPoint server;
    IStunTransportProtocolFactoryPtr factory;
    Turn::Client::TurnClientCredentialsManagerPtr credentials;
    std::unique_ptr<StunClientTurnStack> turn;
    Turn::Client::TurnClientPtr client;
    boost::optional<StunTransportId> route;
    boost::optional<StunEndPoint> relayed;
    // Exchange's state, which a read or write still under way after a failure uses.
    std::string m_out;
    bool m_written = false;
    std::string m_in;
    std::vector<char> m_buffer;
    bool m_failed = false;
    std::function<void()> m_read;
};

std::string SeededBytes(std::size_t size)
{
    std::mt19937 random(6062);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// Connect asks coturn to connect to a socat echo; 64 MiB go out and come back
// through the data connection as a stream channel, byte for byte.
TEST_F(TurnClientTcpCoturnTest, ConnectCarriesAnEchoBothWaysThroughTheChannel)
{
    const std::uint16_t echoPort = FreeLoopbackPort();
    const auto echo = StartEcho(echoPort);
    Allocate(StunProtocolType::Tcp);
    PermitLoopback();
    const StunEndPoint peer(StunProtocolType::Tcp, StunAddress(LoopbackAddress), echoPort);
    boost::optional<boost::system::error_code> connected;
    client->Connect(*route, peer, [&](const boost::system::error_code& e, const StunTransportId& r,
                                      const StunEndPoint& p) {
        EXPECT_EQ(r, *route);
        EXPECT_EQ(p, peer);
        connected = e;
    });
    ASSERT_TRUE(Drive([&] { return bool(connected); }, std::chrono::milliseconds(10000)));
    ASSERT_FALSE(*connected) << connected->message();

    const auto channel = boost::make_shared<Turn::Client::TurnClientChannel>(client, *route, peer);
    const std::string data = SeededBytes(64 << 20);
    // In steps of 256 KiB, each echoed before the next goes: coturn at times stops
    // reading a data connection for good while it holds much in flight to the peer,
    // with the socket buffers of every hop empty.
    const std::size_t step = 256 << 10;
    std::string back;
    for (std::size_t at = 0; at < data.size() && !HasFatalFailure(); at += step)
        back += Exchange(*channel, data.substr(at, step), std::chrono::milliseconds(10000));
    EXPECT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
}

// Fault pinned down: the data-connection table only grew, Close and Abort of a peer
// left its entry, and later operations reached the ended connection. Close and Abort
// now remove the entry: later operations on the peer get NoTransport, posted.
TEST_F(TurnClientTcpCoturnTest, RegressionDataConnectionTableOnlyGrew)
{
    const std::uint16_t echoPort = FreeLoopbackPort();
    const auto echo = StartEcho(echoPort);
    Allocate(StunProtocolType::Tcp);
    PermitLoopback();
    const auto allocation =
        boost::dynamic_pointer_cast<Turn::Client::TurnClientTcpAllocation>(client->FindTcpAllocation(*route));
    ASSERT_TRUE(allocation);
    for (const bool abort : {false, true})
    {
        SCOPED_TRACE(abort ? "Abort" : "Close");
        const StunEndPoint peer(StunProtocolType::Tcp, StunAddress(LoopbackAddress), echoPort);
        boost::optional<boost::system::error_code> connected;
        client->Connect(*route, peer, [&](const boost::system::error_code& e, const StunTransportId&,
                                          const StunEndPoint&) { connected = e; });
        ASSERT_TRUE(Drive([&] { return bool(connected); }, std::chrono::milliseconds(10000)));
        ASSERT_FALSE(*connected) << connected->message();
        EXPECT_EQ(allocation->GetDataConnectionCount(), 1u);
        if (abort)
            client->Abort(*route, peer);
        else
            client->Close(*route, peer);
        EXPECT_EQ(allocation->GetDataConnectionCount(), 0u);
        const std::string bytes = "after the end";
        boost::optional<boost::system::error_code> written;
        client->AsyncWriteSome(*route, peer, Tavrin::Utility::ConstBufferDescriptor(bytes.data(), bytes.size()),
                               [&](const boost::system::error_code& e, std::size_t) { written = e; });
        EXPECT_FALSE(written) << "completed inside the call";
        ASSERT_TRUE(Drive([&] { return bool(written); }));
        EXPECT_EQ(*written, make_error_code(StunFailureCode::NoTransport));
    }
}

// A peer that connects to the relayed address is offered only once it has a
// permission; accepted, its first bytes (written before we read) arrive whole, our
// answer reaches it, and destroying the allocation aborts the data connection.
TEST_F(TurnClientTcpCoturnTest, AcceptedPeerKeepsItsFirstBytesAndEndsWithTheAllocation)
{
    Allocate(StunProtocolType::Tcp);
    std::vector<std::pair<StunEndPoint, std::uint32_t>> attempts;
    client->SetConnectionAttemptHandler(*route, [&](const StunEndPoint& p, std::uint32_t id) {
        attempts.emplace_back(p, id);
    });
    boost::asio::io_context peerService;
    const boost::asio::ip::tcp::endpoint relayedEndpoint(LoopbackAddress, relayed->GetPort());
    {
        boost::asio::ip::tcp::socket unpermitted(peerService);
        boost::system::error_code error;
        unpermitted.connect(relayedEndpoint, error);
        Drive([] { return false; }, std::chrono::milliseconds(500));
        EXPECT_TRUE(attempts.empty());
    }
    PermitLoopback();
    boost::asio::ip::tcp::socket peer(peerService);
    peer.connect(relayedEndpoint);
    const std::string first = "the peer's first bytes, written before anyone reads";
    boost::asio::write(peer, boost::asio::buffer(first));
    ASSERT_TRUE(Drive([&] { return !attempts.empty(); }));
    ASSERT_EQ(attempts.size(), 1u);
    const StunEndPoint peerEndPoint = attempts[0].first;
    EXPECT_EQ(peerEndPoint, StunEndPoint(peer.local_endpoint()));
    Drive([] { return false; }, std::chrono::milliseconds(200));

    boost::optional<boost::system::error_code> accepted;
    client->AcceptConnection(*route, peerEndPoint, attempts[0].second,
                             [&](const boost::system::error_code& e, const StunTransportId&, const StunEndPoint&) {
                                 accepted = e;
                             });
    ASSERT_TRUE(Drive([&] { return bool(accepted); }));
    ASSERT_FALSE(*accepted) << accepted->message();

    Turn::Client::TurnClientChannel channel(client, *route, peerEndPoint);
    std::string in;
    std::vector<char> buffer(4096);
    std::function<void()> read = [&] {
        channel.async_read_some(boost::asio::buffer(buffer), [&](const boost::system::error_code& error, std::size_t n) {
            in.append(buffer.data(), n);
            if (!error && in.size() < first.size())
                read();
        });
    };
    read();
    ASSERT_TRUE(Drive([&] { return in.size() >= first.size(); }));
    EXPECT_EQ(in, first);

    const std::string answer = "our answer";
    bool written = false;
    boost::asio::async_write(channel, boost::asio::buffer(answer),
                             [&](const boost::system::error_code& e, std::size_t) { written = !e; });
    ASSERT_TRUE(Drive([&] { return written; }));
    ASSERT_TRUE(Readable(peer.native_handle(), 2000));
    std::string got(answer.size(), '\0');
    boost::asio::read(peer, boost::asio::buffer(&got[0], got.size()));
    EXPECT_EQ(got, answer);

    Turn::Client::ITurnClientTcpAllocationPtr allocation = client->FindTcpAllocation(*route);
    ASSERT_TRUE(allocation);
    client->ReleaseAllocation(*route);
    route.reset();
    Drive([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(boost::dynamic_pointer_cast<Turn::Client::TurnClientTcpAllocation>(allocation)->GetDataConnectionCount(),
              1u);
    boost::weak_ptr<Turn::Client::ITurnClientTcpAllocation> gone = allocation;
    // The test's own reference is the last.
    allocation.reset();
    EXPECT_TRUE(gone.expired());
    ASSERT_TRUE(Readable(peer.native_handle(), 5000));
    char byte = 0;
    boost::system::error_code end;
    EXPECT_EQ(peer.read_some(boost::asio::buffer(&byte, 1), end), 0u);
    EXPECT_TRUE(end) << "the data connection stayed open";
}

// turnutils_peer echoing every datagram to its port on 127.0.0.1.
std::unique_ptr<Tavrin::Testing::ChildProcess> StartUdpEcho(std::uint16_t port)
{
    auto echo = std::make_unique<Tavrin::Testing::ChildProcess>("exec " +
                                                                Tavrin::Testing::OutsideProgram("turnutils_peer") +
                                                                " -L 127.0.0.1 -p " + std::to_string(port) +
                                                                " >/dev/null 2>&1");
    ::poll(nullptr, 0, 300);
    return echo;
}

// Binds a channel to the UDP echo on the fixture's UDP relay, then sends datagrams
// of every length modulo 4 through it; each comes back byte for byte.
void TurnClientTcpCoturnTest::ExpectPaddedChannelDataEchoed(const StunEndPoint& peer)
{
    client->ChannelBind(*route, peer);
    const auto allocation =
        boost::dynamic_pointer_cast<Turn::Client::TurnClientUdpAllocation>(client->FindUdpAllocation(*route));
    ASSERT_TRUE(allocation);
    ASSERT_TRUE(Drive([&] { return allocation->FindChannelNumber(peer) != 0; }));
    for (const std::size_t length : {1u, 2u, 3u, 4u, 5u, 7u, 1201u})
    {
        SCOPED_TRACE(length);
        const std::string datagram = SeededBytes(length);
        boost::optional<boost::system::error_code> sent;
        client->AsyncSendTo(*route, Tavrin::Utility::ConstBufferDescriptor(datagram.data(), datagram.size()),
                            peer.ToUdpEndpoint(), [&](const boost::system::error_code& e, std::size_t) { sent = e; });
        std::vector<char> buffer(2048);
        UdpEndPoint sender;
        boost::optional<std::string> received;
        client->AsyncReceiveFrom(*route, Tavrin::Utility::MutableBufferDescriptor(buffer.data(), buffer.size()), sender,
                                 [&](const boost::system::error_code& e, std::size_t n) {
                                     EXPECT_FALSE(e) << e.message();
                                     received = std::string(buffer.data(), n);
                                 });
        ASSERT_TRUE(Drive([&] { return sent && received; }));
        EXPECT_FALSE(*sent);
        EXPECT_TRUE(*received == datagram);
        EXPECT_EQ(StunEndPoint(sender), peer);
    }
}

// A UDP relay over the TCP control connection: ChannelData of every length modulo 4
// goes to turnutils_peer padded and its echo comes back, byte for byte.
TEST_F(TurnClientTcpCoturnTest, UdpRelayOverTcpExchangesPaddedChannelData)
{
    const std::uint16_t peerPort = FreeLoopbackPort();
    const auto echo = StartUdpEcho(peerPort);
    Allocate(StunProtocolType::Udp);
    ExpectPaddedChannelDataEchoed(StunEndPoint(StunProtocolType::Udp, StunAddress(LoopbackAddress), peerPort));
}

// The same over a TLS control connection to coturn's TLS port (a certificate made for
// the run): the TURN-over-TCP transport over the TLS stream channel, added to the
// manager, carries the Allocate, the ChannelBind and the padded ChannelData frames.
TEST_F(TurnClientTcpCoturnTest, UdpRelayOverATlsControlConnectionExchangesPaddedChannelData)
{
    coturn.reset(new CoturnTestServer(Credentials, nullptr, true));
    const std::uint16_t peerPort = FreeLoopbackPort();
    const auto echo = StartUdpEcho(peerPort);
    const auto socket = boost::make_shared<Tavrin::Net::Sockets::TcpSocket>(service);
    socket->connect(coturn->TlsEndpoint());
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(context, nullptr);
    SSL* session = SSL_new(context);
    SSL_set_fd(session, socket->native_handle());
    ASSERT_EQ(SSL_connect(session), 1);
    const auto tls = boost::make_shared<Tavrin::Net::Security::SslStreamChannel>(
        boost::make_shared<Tavrin::Net::Sockets::TcpStreamChannel>(socket, 0), session);
    const StunEndPoint local(socket->local_endpoint());
    const StunEndPoint remote(socket->remote_endpoint());
    turn->stack.client->AddTcpTransport(boost::make_shared<Turn::StunTransportProtocolTurnTcpTls>(
        tls, local, remote, "[StunTransportTurnTcp " + local.ToString() + " " + remote.ToString() + "]"));

    boost::optional<boost::system::error_code> allocated;
    client->Allocate(StunTransportId(local, remote), StunProtocolType::Udp, StunAddressFamily::IPv4,
                     [&](const boost::system::error_code& error, const boost::optional<StunTransportId>& r,
                         const boost::optional<StunEndPoint>&, const boost::optional<StunEndPoint>& relay) {
                         allocated = error;
                         route = r;
                         relayed = relay;
                     });
    EXPECT_TRUE(Drive([&] { return bool(allocated); }));
    if (allocated && !*allocated && route && relayed)
    {
        EXPECT_EQ(*route, StunTransportId(local, remote));
        EXPECT_EQ(relayed->GetProtocol(), StunProtocolType::Udp);
        ExpectPaddedChannelDataEchoed(StunEndPoint(StunProtocolType::Udp, StunAddress(LoopbackAddress), peerPort));
    }
    else
        ADD_FAILURE() << "no allocation over TLS: " << (allocated ? allocated->message() : "no answer");
    client->ReleaseAllocation(StunTransportId(local, remote));
    route.reset();
    Drive([] { return false; }, std::chrono::milliseconds(50));
    // From here the channel makes no call on the session, which can go.
    tls->DetachSession();
    Drive([] { return false; }, std::chrono::milliseconds(20));
    SSL_free(session);
    SSL_CTX_free(context);
}

} // namespace
