// The raw UDP transport with its router on a real socket, shared between STUN routes
// and application-data routes, against programs that do not share our code: coturn
// answers Bindings (with FINGERPRINT), socat sends plain datagrams, stun-client 0.97
// sends an RFC 3489 request (no magic cookie) and aioice's codec builds Bindings with
// and without FINGERPRINT.

#include "Net/Stun/StunUdpTransportProtocolRouter.h"

#include "CoturnTestServer.h"
#include "Net/NetworkNamespace.h"
#include "Net/Sockets/Datagrams/GenericDatagramTransmitter.h"
#include "Net/Sockets/UdpSocket.h"
#include "Net/Stun/IStunProtocol.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunTransportProtocolRawUdp.h"
#include "Support/ChildProcess.h"
#include "Support/IOServiceRunner.h"
#include "Support/OutsidePrograms.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;
using Tavrin::Net::UdpEndPoint;
using Tavrin::Net::Sockets::UdpSocket;
using Tavrin::Testing::ChildProcess;
using Tavrin::Testing::OutsideProgram;
using Tavrin::Utility::ConstBufferDescriptor;
using Tavrin::Utility::MutableBufferDescriptor;

namespace {

const std::chrono::seconds Patience(10);
const boost::asio::ip::address Loopback = boost::asio::ip::make_address("127.0.0.1");

// A STUN route's protocol layer that keeps what reaches it, for the test thread.
class RecordingProtocol : public IStunProtocol
{
public:
    struct Packet
    {
        StunTransportId id;
        std::string bytes;
    };

    void SetServerHandler(const IStunProtocolHandlerPtr&, const IStunVocabularyPtr&) override {}
    void SetClientHandler(const IStunProtocolHandlerPtr&, const IStunVocabularyPtr&) override {}
    void Send(const StunTransportId&, const IStunMessagePtr&, const IStunVocabularyPtr&) override {}
    void Receive(const StunTransportId& id, const ConstBufferDescriptor& buffer, std::size_t offset,
                 std::size_t length) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_packets.push_back(Packet{id, std::string(reinterpret_cast<const char*>(buffer.data) + offset, length)});
        m_changed.notify_all();
    }
    void OnTransportError(const StunTransportErrorPtr&, const StunEndPoint&,
                          const boost::optional<StunTransportId>&) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_errors;
    }

    // The count-th packet (from 1), once it has come.
    bool WaitFor(std::size_t count, Packet& packet)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (!m_changed.wait_for(lock, Patience, [&] { return m_packets.size() >= count; }))
            return false;
        packet = m_packets[count - 1];
        return true;
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_packets.size();
    }
    int ErrorCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors;
    }

private:
    std::mutex m_mutex;
    int m_errors = 0;
    std::condition_variable m_changed;
    std::vector<Packet> m_packets;
};

// What one application-data read got.
struct ReadResult
{
    boost::system::error_code error;
    std::string bytes;
    UdpEndPoint sender;
};

// A raw UDP transport and its router on a socket bound to 127.0.0.1 (in the given
// namespace, when there is one), driven by one I/O thread.
struct RouterOnLoopback
{
    explicit RouterOnLoopback(const Tavrin::Testing::NetworkNamespace* space = nullptr)
        : runner(1), socket(boost::make_shared<UdpSocket>(runner.Service()))
    {
        const auto open = [this] {
            socket->open(boost::asio::ip::udp::v4());
            socket->bind(UdpEndPoint(Loopback, 0));
            return true;
        };
        if (space != nullptr)
            space->Inside(open);
        else
            open();
        const StunEndPoint local(socket->local_endpoint());
        transport = boost::make_shared<StunTransportProtocolRawUdp>(
            boost::make_shared<Tavrin::Net::Sockets::Datagrams::GenericDatagramTransmitter<UdpSocket>>(socket), local,
            "[StunTransportRawUdp " + local.ToString() + "]");
        router = StunUdpTransportProtocolRouter::Create(transport);
    }

    ~RouterOnLoopback()
    {
        // Closing ends the outstanding receive, so that the I/O thread can finish.
        router->Close();
        router.reset();
        transport.reset();
        runner.Join();
    }

    std::uint16_t Port() const { return socket->local_endpoint().port(); }

    boost::shared_ptr<RecordingProtocol> AddStunRoute(const StunRouteKey& key, bool requireFingerprint)
    {
        const auto protocol = boost::make_shared<RecordingProtocol>();
        router->AddStunRoute(key, protocol, requireFingerprint);
        return protocol;
    }

    // A read of the route keyed remote, or of the any-remote route (with its sender).
    std::future<ReadResult> Read(const StunRouteKey& key)
    {
        struct Pending
        {
            std::string buffer = std::string(2000, '\0');
            UdpEndPoint sender;
            std::promise<ReadResult> promise;
        };
        const auto pending = boost::make_shared<Pending>();
        const StunIoCompletion handler = [pending](const boost::system::error_code& error, std::size_t n) {
            pending->promise.set_value(ReadResult{error, pending->buffer.substr(0, n), pending->sender});
        };
        std::future<ReadResult> result = pending->promise.get_future();
        const MutableBufferDescriptor buffer(&pending->buffer[0], pending->buffer.size());
        if (key)
            router->AsyncReceive(*key, buffer, handler);
        else
            router->AsyncReceiveFrom(buffer, &pending->sender, handler);
        return result;
    }

    // A Binding request to remote as a STUN message, its transaction id, and the
    // transport's result of the send.
    std::future<StunTransportErrorPtr> SendBinding(const StunEndPoint& remote, StunTransactionId* transactionId)
    {
        const IStunMessagePtr request = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
        if (transactionId != nullptr)
            *transactionId = request->GetTransactionId();
        const auto promise = boost::make_shared<std::promise<StunTransportErrorPtr>>();
        router->AsyncSendStunMessage(request->GetWireBytes(), remote,
                                     [request, promise](const StunTransportErrorPtr& error, std::size_t) {
                                         promise->set_value(error);
                                     });
        return promise->get_future();
    }

    // bytes as application data to remote; the socket's error.
    std::future<boost::system::error_code> SendData(const std::string& bytes, const UdpEndPoint& remote)
    {
        const auto kept = boost::make_shared<std::string>(bytes);
        const auto promise = boost::make_shared<std::promise<boost::system::error_code>>();
        router->AsyncSendTo(ConstBufferDescriptor(kept->data(), kept->size()), remote,
                            [kept, promise](const boost::system::error_code& error, std::size_t) {
                                promise->set_value(error);
                            });
        return promise->get_future();
    }

    Tavrin::Testing::IOServiceRunner runner;
    boost::shared_ptr<UdpSocket> socket;
    boost::shared_ptr<StunTransportProtocolRawUdp> transport;
    StunUdpTransportProtocolRouterPtr router;
};

template <typename T>
T Await(std::future<T>& future)
{
    if (future.wait_for(Patience) != std::future_status::ready)
        throw std::runtime_error("nothing came in time");
    return future.get();
}

StunEndPoint LoopbackUdp(std::uint16_t port)
{
    return StunEndPoint(StunProtocolType::Udp, StunAddress(Loopback), port);
}

// The Binding success response to the request with that transaction id.
void ExpectBindingAnswer(const RecordingProtocol::Packet& packet, const StunTransactionId& transactionId)
{
    const StunMessage answer(reinterpret_cast<const std::uint8_t*>(packet.bytes.data()), 0, packet.bytes.size());
    EXPECT_EQ(answer.GetClass(), StunMessageClass::SuccessResponse);
    EXPECT_EQ(answer.GetMethod(), StunMessageMethod::Binding);
    EXPECT_EQ(answer.GetTransactionId(), transactionId);
}

// A Binding request to coturn through the router, whose answer must reach route
// (as its first packet), keyed with coturn.
void ExpectCoturnAnswersOnItsRoute(RouterOnLoopback& loopback, const StunEndPoint& coturnEnd,
                                   RecordingProtocol& route)
{
    StunTransactionId transactionId;
    std::future<StunTransportErrorPtr> sent = loopback.SendBinding(coturnEnd, &transactionId);
    EXPECT_FALSE(Await(sent));
    RecordingProtocol::Packet answer;
    ASSERT_TRUE(route.WaitFor(1, answer)) << "coturn's answer did not reach its STUN route";
    EXPECT_EQ(answer.id.remote, coturnEnd);
    EXPECT_EQ(answer.id.local, loopback.transport->GetLocalEndPoint());
    ExpectBindingAnswer(answer, transactionId);
}

// socat sends bytes as one datagram from 127.0.0.1:from to 127.0.0.1:to.
void SocatSend(const std::string& bytes, std::uint16_t from, std::uint16_t to)
{
    ChildProcess socat("printf '%s' '" + bytes + "' | " + OutsideProgram("socat") + " -u - UDP-SENDTO:127.0.0.1:" +
                       std::to_string(to) + ",bind=127.0.0.1:" + std::to_string(from));
    ASSERT_EQ(socat.Wait(), 0);
}

TEST(StunUdpRouterPeer, OneSocketCarriesCoturnsStunAndOtherProgramsDatagramsToTheirRoutes)
{
    CoturnTestServer coturn("no-auth\n");
    const StunEndPoint coturnEnd(coturn.Endpoint());
    RouterOnLoopback loopback;
    const std::uint16_t socatPort = FreeLoopbackPort();
    const StunEndPoint socatEnd = LoopbackUdp(socatPort);
    const auto coturnRoute = loopback.AddStunRoute(StunRouteKey(coturnEnd), false);
    const auto anyStunRoute = loopback.AddStunRoute(StunRouteKey(), false);
    loopback.router->AddApplicationDataRoute(StunRouteKey(socatEnd));
    loopback.router->AddApplicationDataRoute(StunRouteKey());
    loopback.router->Start();

    ExpectCoturnAnswersOnItsRoute(loopback, coturnEnd, *coturnRoute);

    // socat's datagram to the route keyed with socat, another's to the any-remote
    // route with its sender filled in.
    std::future<ReadResult> keyed = loopback.Read(StunRouteKey(socatEnd));
    SocatSend("from socat", socatPort, loopback.Port());
    const ReadResult fromSocat = Await(keyed);
    EXPECT_FALSE(fromSocat.error);
    EXPECT_EQ(fromSocat.bytes, "from socat");

    const std::uint16_t otherPort = FreeLoopbackPort();
    std::future<ReadResult> any = loopback.Read(StunRouteKey());
    SocatSend("from elsewhere", otherPort, loopback.Port());
    const ReadResult fromElsewhere = Await(any);
    EXPECT_FALSE(fromElsewhere.error);
    EXPECT_EQ(fromElsewhere.bytes, "from elsewhere");
    EXPECT_EQ(fromElsewhere.sender, UdpEndPoint(Loopback, otherPort));

    // An RFC 3489 request has no magic cookie: data, not STUN, for the any-remote
    // route, although an any-remote STUN route listens too.
    const std::uint16_t stunClientPort = FreeLoopbackPort();
    std::future<ReadResult> legacy = loopback.Read(StunRouteKey());
    ChildProcess stunClient(OutsideProgram("stun") + " 127.0.0.1:" + std::to_string(loopback.Port()) + " 1 -p " +
                                std::to_string(stunClientPort) + " >/dev/null 2>&1",
                            ChildProcess::InheritOutput);
    const ReadResult request = Await(legacy);
    EXPECT_FALSE(request.error);
    EXPECT_EQ(request.sender, UdpEndPoint(Loopback, stunClientPort));
    ASSERT_GE(request.bytes.size(), 20u);
    EXPECT_EQ(request.bytes.substr(0, 2), std::string("\x00\x01", 2)) << "not a Binding request";
    EXPECT_EQ(anyStunRoute->Count(), 0u);
    EXPECT_EQ(coturnRoute->Count(), 1u);
}

TEST(StunUdpRouterPeer, WithRequiredFingerprintAioicesPlainBindingIsDataAndCoturnsAnswersAreStun)
{
    CoturnTestServer coturn("no-auth\n");
    const StunEndPoint coturnEnd(coturn.Endpoint());
    RouterOnLoopback loopback;
    const auto coturnRoute = loopback.AddStunRoute(StunRouteKey(coturnEnd), true);
    const auto anyStunRoute = loopback.AddStunRoute(StunRouteKey(), true);
    loopback.router->AddApplicationDataRoute(StunRouteKey());
    loopback.router->Start();

    // coturn runs with FINGERPRINT: its answers are STUN for a route that requires it.
    ExpectCoturnAnswersOnItsRoute(loopback, coturnEnd, *coturnRoute);

    // aioice's Binding without FINGERPRINT, then one with MESSAGE-INTEGRITY and
    // FINGERPRINT, from one socket.
    std::future<ReadResult> plain = loopback.Read(StunRouteKey());
    const std::string script =
        "import socket, sys\n"
        "from aioice import stun\n"
        "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
        "to = ('127.0.0.1', int(sys.argv[1]))\n"
        "plain = stun.Message(stun.Method.BINDING, stun.Class.REQUEST)\n"
        "s.sendto(bytes(plain), to)\n"
        "signed = stun.Message(stun.Method.BINDING, stun.Class.REQUEST)\n"
        "signed.attributes['USERNAME'] = 'a:b'\n"
        "signed.add_message_integrity(b'key')\n"
        "s.sendto(bytes(signed), to)\n";
    ChildProcess aioice({Tavrin::Testing::PythonWithModules({"aioice"}), "-c", script, std::to_string(loopback.Port())},
                        {}, ChildProcess::InheritOutput);
    ASSERT_EQ(aioice.Wait(), 0);
    const ReadResult data = Await(plain);
    EXPECT_FALSE(data.error);
    EXPECT_EQ(data.bytes.size(), 20u) << "not aioice's bare Binding";
    EXPECT_EQ(data.sender.address(), Loopback);
    RecordingProtocol::Packet fingerprinted;
    ASSERT_TRUE(anyStunRoute->WaitFor(1, fingerprinted)) << "aioice's Binding with FINGERPRINT was not STUN";
    EXPECT_EQ(fingerprinted.id.remote, StunEndPoint(data.sender));
    EXPECT_EQ(fingerprinted.bytes.substr(0, 2), std::string("\x00\x01", 2));
}

// Regression: an error about one destination (no route to it, or a firewall that
// refuses it) was taken for a failure of the whole socket (scope Transport), which
// fails every transaction on it. In a namespace of its own with only loopback, a
// send to 10.99.0.1 has no route and nftables drops what goes to 127.0.0.9: each
// fails alone, with scope Remote, and a Binding to coturn on the same socket
// completes afterwards.
TEST(StunUdpRouterPeer, RegressionUnreachableDestinationFailsAloneWhileCoturnsBindingCompletes)
{
    Tavrin::Testing::NetworkNamespace space("stunudp");
    if (!space.Available())
        GTEST_SKIP() << "network namespaces need root";
    space.Ip("link set lo up");
    const std::string nft = OutsideProgram("nft");
    space.Exec(nft + " add table inet refuse");
    space.Exec(nft + " add chain inet refuse output '{ type filter hook output priority 0; }'");
    space.Exec(nft + " add rule inet refuse output ip daddr 127.0.0.9 drop");
    CoturnTestServer coturn("no-auth\n", &space);
    const StunEndPoint coturnEnd(coturn.Endpoint());
    RouterOnLoopback loopback(&space);
    const auto coturnRoute = loopback.AddStunRoute(StunRouteKey(coturnEnd), false);
    loopback.router->Start();

    const StunEndPoint noRoute(StunProtocolType::Udp, StunAddress(boost::asio::ip::make_address("10.99.0.1")), 3478);
    std::future<StunTransportErrorPtr> unreachable = loopback.SendBinding(noRoute, nullptr);
    const StunTransportErrorPtr unreachableError = Await(unreachable);
    ASSERT_TRUE(unreachableError) << "a send without a route succeeded";
    EXPECT_EQ(unreachableError->cause, boost::system::error_code(ENETUNREACH, boost::system::system_category()));
    EXPECT_EQ(unreachableError->scope, StunTransportErrorScope::Remote);

    const StunEndPoint dropped(StunProtocolType::Udp, StunAddress(boost::asio::ip::make_address("127.0.0.9")), 3478);
    std::future<StunTransportErrorPtr> droppedStun = loopback.SendBinding(dropped, nullptr);
    const StunTransportErrorPtr droppedError = Await(droppedStun);
    ASSERT_TRUE(droppedError) << "nftables let the send through";
    EXPECT_EQ(droppedError->cause, boost::system::error_code(EPERM, boost::system::system_category()));
    EXPECT_EQ(droppedError->scope, StunTransportErrorScope::Remote);
    std::future<boost::system::error_code> droppedData =
        loopback.SendData("data", dropped.ToUdpEndpoint());
    EXPECT_EQ(Await(droppedData), boost::system::error_code(EPERM, boost::system::system_category()));

    // The socket goes on working after the failed sends.
    ExpectCoturnAnswersOnItsRoute(loopback, coturnEnd, *coturnRoute);
    EXPECT_EQ(coturnRoute->ErrorCount(), 0);
}

} // namespace
