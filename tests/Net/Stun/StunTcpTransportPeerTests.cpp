// The TCP side of the STUN transports against peers that do not share our code:
// Bindings to coturn over TCP and over TLS through a factory-made raw TCP transport
// (or one over the TLS stream channel) and its router; and the connects that need a
// network namespace of their own: a firewall that drops SYNs, a link-local address.

#include "Net/Stun/StunTcpTransportProtocolRouter.h"

#include "CoturnTestServer.h"
#include "Net/NetworkNamespace.h"
#include "Net/Security/SslStreamChannel.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "Net/Stun/IStunProtocol.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunStreamChannel.h"
#include "Net/Stun/StunTransportProtocolFactory.h"
#include "Net/Stun/StunTransportProtocolRawTcpFactory.h"
#include "Net/Stun/StunTransportProtocolRawTcpTls.h"
#include "Net/Stun/StunTransportProtocolRawUdpFactory.h"
#include "StunRouterOwnerFake.h"
#include "Support/OutsidePrograms.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <net/if.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;
using Tavrin::Net::Sockets::TcpSocket;
using Tavrin::Utility::ConstBufferDescriptor;
namespace ip = boost::asio::ip;

namespace {

const ip::address Loopback = ip::make_address("127.0.0.1");

// Runs handlers on the test thread until done() holds, for 10 s at most.
bool RunUntil(boost::asio::io_context& service, const std::function<bool()>& done)
{
    // The limit is taken once, before the loop, so a steady trickle of handlers cannot extend it.
    // A condition that is never met costs a test about ten seconds and then gives false instead of
    // a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // An io_context that ran out of work in an earlier run stays stopped, and run_one_for would
    // then return at once without running a handler. The restart clears that state.
    service.restart();
    // done() is asked before each handler, so no further handler runs once it holds. The 100 ms
    // slice limits how long a quiet service can delay the next look at the deadline.
    while (!done() && std::chrono::steady_clock::now() < deadline)
        service.run_one_for(std::chrono::milliseconds(100));
    // Asked once more because the deadline may have ended the loop: a last handler that met the
    // condition still counts as success.
    return done();
}

// Keeps the STUN messages and failures that reach it.
class KeepingProtocol : public IStunProtocol
{
public:
    void SetServerHandler(const IStunProtocolHandlerPtr&, const IStunVocabularyPtr&) override {}
    void SetClientHandler(const IStunProtocolHandlerPtr&, const IStunVocabularyPtr&) override {}
    void Send(const StunTransportId&, const IStunMessagePtr&, const IStunVocabularyPtr&) override {}
    void Receive(const StunTransportId& id, const ConstBufferDescriptor& buffer, std::size_t offset,
                 std::size_t length) override
    {
        // ids and messages grow together, one entry in each per receive, so back() of both speaks
        // of the same packet. ExpectBinding relies on that.
        ids.push_back(id);
        messages.push_back(boost::make_shared<StunMessage>(buffer.data, offset, length));
    }
    void OnTransportError(const StunTransportErrorPtr& error, const StunEndPoint&,
                          const boost::optional<StunTransportId>&) override
    {
        // Nothing is asserted here. The tests compare the number of errors themselves, empty while
        // the connection lives and one after the peer has closed it.
        errors.push_back(error);
    }

    std::vector<StunTransportId> ids;
    std::vector<IStunMessagePtr> messages;
    std::vector<StunTransportErrorPtr> errors;
};

// One Binding over the router; the response's XOR-MAPPED-ADDRESS must be the local
// endpoint of the connection, and the response must come on its transport id.
void ExpectBinding(boost::asio::io_context& service, const StunTcpTransportProtocolRouterPtr& router,
                   KeepingProtocol& protocol)
{
    const IStunMessagePtr request = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
    // The helper runs more than once on the same protocol object, so it waits for growth and not
    // for a fixed count. On a second call before is 1, and the wait ends when messages holds 2;
    // the first response cannot be taken for the second.
    const std::size_t before = protocol.messages.size();
    StunTransportErrorPtr sendError;
    bool sent = false;
    // The completion writes into locals of this function, and request owns the bytes being sent.
    // Both stay in scope through the wait below, which needs the completion to have run.
    router->AsyncSendStunMessage(request->GetWireBytes(), [&](const StunTransportErrorPtr& error, std::size_t) {
        sent = true;
        sendError = error;
    });
    // The send completion and the response are separate events on the service, so both are waited
    // for without assuming which is seen first.
    ASSERT_TRUE(RunUntil(service, [&] { return sent && protocol.messages.size() > before; }));
    EXPECT_FALSE(sendError);
    const IStunMessagePtr response = protocol.messages.back();
    EXPECT_EQ(response->GetClass(), StunMessageClass::SuccessResponse);
    // The matching transaction id ties the response to this request; the class alone would also
    // fit an answer to an earlier Binding.
    EXPECT_EQ(response->GetTransactionId(), request->GetTransactionId());
    // The serializer is one shared instance that also holds the parsed value. GetAttribute has to
    // succeed first, because GetIPEndPoint below reads what it left in this object.
    StunAttributeSerializerXorMappedAddress& mapped = *StunAttributeSerializerXorMappedAddress::Instance();
    ASSERT_TRUE(response->GetAttribute(mapped));
    // The attribute carries an address and a port but no transport protocol, so Tcp is added
    // before comparing. Client and server talk over loopback with no address translation between
    // them, hence the server sees exactly the router's local endpoint.
    EXPECT_EQ(StunEndPoint(StunProtocolType::Tcp, mapped.GetIPEndPoint()), router->GetLocalEndPoint());
    EXPECT_EQ(protocol.ids.back(), StunTransportId(router->GetLocalEndPoint(), router->GetRemoteEndPoint()));
}

// One connection goes through its whole life here: made by the factory, a Binding, a refused
// application write, another Binding, then the server's close. The steps build on each other, so
// the order matters.
TEST(StunTcpCoturn, AFactoryMadeTransportCarriesABindingAndRefusesApplicationData)
{
    CoturnTestServer coturn("no-auth\n");
    boost::asio::io_context service;
    const auto factory = boost::make_shared<StunTransportProtocolFactory>(
        service, boost::make_shared<StunTransportProtocolRawUdpFactory>(),
        boost::make_shared<StunTransportProtocolRawTcpFactory>());
    IStunTransportProtocolPtr transport;
    boost::system::error_code connectError;
    bool connected = false;
    const StunEndPoint server(StunProtocolType::Tcp, StunAddress(Loopback), coturn.Endpoint().port());
    // The local side is an address without a port, while the remote is a full endpoint with the
    // port the test server reports.
    factory->AsyncCreateTcpTransport(StunAddress(Loopback), server,
                                     [&](const boost::system::error_code& error, const IStunTransportProtocolPtr& t) {
                                         connected = true;
                                         connectError = error;
                                         transport = t;
                                     });
    // The wait is on the called flag and not on transport, so a failed connect ends it at once and
    // the next assertion can print the reason.
    ASSERT_TRUE(RunUntil(service, [&] { return connected; }));
    ASSERT_FALSE(connectError) << connectError.message();
    ASSERT_TRUE(transport);
    EXPECT_EQ(transport->GetRemoteEndPoint(), server);

    const auto protocol = boost::make_shared<KeepingProtocol>();
    const auto router = StunTcpTransportProtocolRouter::Create(transport);
    // Handler and application data are set up before Start. Start begins receiving when a handler
    // is there; without one, and without a parked read, it would leave the connection unread.
    router->SetStunHandler(protocol, false);
    router->EnableApplicationData();
    router->Start();
    ExpectBinding(service, router, *protocol);

    // The application-data side of a raw TCP transport: a write fails on its own,
    // and the connection still carries STUN.
    const auto owner = boost::make_shared<StunRouterOwnerFake>(service);
    const StunTransportId id(transport->GetLocalEndPoint(), transport->GetRemoteEndPoint());
    // The router is registered under the same id that the stream channel is built with, in the
    // owner handed to that channel.
    owner->manager.tcp[id] = router;
    const auto channel = boost::make_shared<StunStreamChannel>(owner, id);
    const std::string data = "not STUN";
    bool wrote = false;
    boost::system::error_code writeError;
    channel->async_write_some(boost::asio::buffer(data), [&](const boost::system::error_code& error, std::size_t) {
        wrote = true;
        writeError = error;
    });
    ASSERT_TRUE(RunUntil(service, [&] { return wrote; }));
    EXPECT_EQ(writeError, make_error_code(StunFailureCode::TransportSendFailed));
    ExpectBinding(service, router, *protocol);
    // The refused write must not have reached the STUN handler as an error. An empty list here
    // also makes the count of one after the close belong to the close alone.
    EXPECT_TRUE(protocol->errors.empty());

    // coturn closing the connection: one failure for the STUN side, and a read
    // parked on the stream channel completes instead of waiting for ever.
    char buffer[8];
    // buffer, read and readError are used by the parked read, so they have to live until the wait
    // below has seen it complete.
    bool read = false;
    boost::system::error_code readError;
    channel->async_read_some(boost::asio::buffer(buffer), [&](const boost::system::error_code& error, std::size_t) {
        read = true;
        readError = error;
    });
    coturn.Stop();
    // The read's completion and the handler's error may come in either order; waiting for one of
    // them could end before the other has run.
    ASSERT_TRUE(RunUntil(service, [&] { return read && !protocol->errors.empty(); }));
    // The test asks for some error and leaves open which one, while the scope on the STUN side is
    // fixed as Remote.
    EXPECT_TRUE(readError);
    EXPECT_EQ(protocol->errors.size(), 1u);
    EXPECT_EQ(protocol->errors[0]->scope, StunTransportErrorScope::Remote);
    router->Close();
    // The owner's map still has an entry for the router. It is cleared before the last poll, so
    // that handlers posted while things are torn down run with the locals they refer to still in
    // place.
    owner->manager.tcp.clear();
    service.restart();
    service.poll();
}

TEST(StunTcpCoturn, ABindingOverTheTlsStreamChannel)
{
    CoturnTestServer coturn("no-auth\n", nullptr, true);
    boost::asio::io_context service;
    const auto socket = boost::make_shared<TcpSocket>(service);
    // Connect and handshake both block on the test thread. No asynchronous operation has been
    // started on the socket yet, and the handshake is expected to finish in the single SSL_connect
    // call, which returns 1 on success.
    socket->connect(coturn.TlsEndpoint());
    // The session is negotiated here, as the HTTP library would; the channel then
    // carries its records.
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(context, nullptr);
    SSL* session = SSL_new(context);
    SSL_set_fd(session, socket->native_handle());
    ASSERT_EQ(SSL_connect(session), 1);
    {
        // The inner scope ends the lives of channel, transport and router before the session is
        // freed below. The channel works on that session, so it must be gone by then.
        const auto tls = boost::make_shared<Tavrin::Net::Security::SslStreamChannel>(
            boost::make_shared<Tavrin::Net::Sockets::TcpStreamChannel>(socket, 0), session);
        const StunEndPoint local(socket->local_endpoint());
        const StunEndPoint remote(socket->remote_endpoint());
        const auto transport = boost::make_shared<StunTransportProtocolRawTcpTls>(
            tls, local, remote, "[StunTransportRawTcp " + local.ToString() + " " + remote.ToString() + "]");
        const auto protocol = boost::make_shared<KeepingProtocol>();
        const auto router = StunTcpTransportProtocolRouter::Create(transport);
        router->SetStunHandler(protocol, false);
        router->Start();
        ExpectBinding(service, router, *protocol);
        // A second Binding on the same session shows that the first response was consumed exactly:
        // a byte too many or too few would leave the framing out of step for this one.
        ExpectBinding(service, router, *protocol);
        EXPECT_TRUE(protocol->errors.empty());
        // The order counts: the abort ends operations in progress, the poll runs their completions
        // while the channel still has its session, and only then is the session detached.
        router->Abort();
        service.restart();
        service.poll();
        tls->DetachSession();
    }
    // Leaving the scope may have posted more handlers; they are run before the session goes. The
    // test created session and context itself and frees both here.
    service.restart();
    service.poll();
    SSL_free(session);
    SSL_CTX_free(context);
}

struct ConnectResult
{
    // A default error_code means success, so error alone cannot tell a finished connect from one
    // that has not completed. called makes the difference.
    bool called = false;
    boost::system::error_code error;
    IStunTransportProtocolPtr transport;
};

// The completion holds a reference, so the ConnectResult has to outlive the connect. The tests
// declare it before starting the connect and wait for called.
StunTransportConnectCompletion Into(ConnectResult& result)
{
    return [&result](const boost::system::error_code& error, const IStunTransportProtocolPtr& transport) {
        result.called = true;
        result.error = error;
        result.transport = transport;
    };
}

// A connect whose SYNs the namespace's firewall drops stays in flight; Stop ends it
// with operation_aborted and a null transport, and the factory stays usable.
TEST(StunTcpFactoryNamespace, StopDuringAConnectGivesOperationAborted)
{
    Tavrin::Testing::NetworkNamespace space("stunsyn");
    if (!space.Available())
        GTEST_SKIP() << "network namespaces need root";
    // The loopback interface of a new network namespace starts out down, and nothing could be sent
    // over it.
    space.Ip("link set lo up");
    space.Ip("addr add 10.78.0.1/32 dev lo");
    const std::string nft = Tavrin::Testing::OutsideProgram("nft");
    space.Exec(nft + " add table inet stunsyn");
    space.Exec(nft + " add chain inet stunsyn input '{ type filter hook input priority 0; }'");
    // Sender and receiver are the same host, so the SYN passes the input hook and vanishes there.
    // Without the rule the kernel would answer for a port nobody listens on, and the connect would
    // be refused at once instead of staying in flight.
    space.Exec(nft + " add rule inet stunsyn input tcp dport 9 drop");
    boost::asio::io_context service;
    const auto factory = boost::make_shared<StunTransportProtocolRawTcpFactory>();
    ConnectResult result;
    // A socket belongs to the namespace in which it is opened, so the connect is started inside.
    // Its completion can be run outside later. Inside hands back the callable's result, hence the
    // otherwise unused true.
    space.Inside([&] {
        factory->AsyncConnect(service, StunEndPoint(StunProtocolType::Tcp, StunAddress(ip::make_address("10.78.0.1")), 9),
                              Into(result));
        return true;
    });
    service.restart();
    // poll runs what is ready and does not block, so a connect that was already refused would show
    // in the check below.
    service.poll();
    EXPECT_FALSE(result.called) << "the SYN was not dropped";
    factory->Stop();
    ASSERT_TRUE(RunUntil(service, [&] { return result.called; }));
    EXPECT_EQ(result.error, boost::asio::error::operation_aborted);
    EXPECT_FALSE(result.transport);
}

// A link-local remote named without a scope id is reached through the interface of
// the local address; the transport's description shows the remote without one.
TEST(StunTcpFactoryNamespace, ALinkLocalRemoteTakesTheScopeOfTheLocalAddress)
{
    Tavrin::Testing::NetworkNamespace space("stunll");
    if (!space.Available())
        GTEST_SKIP() << "network namespaces need root";
    // Without the scope id, a connect to a link-local address fails with EINVAL.
    space.Ip("link set lo up");
    // nodad skips duplicate address detection, so the address can be bound at once and is not held
    // as tentative first.
    space.Ip("addr add fe80::5:1/64 dev lo nodad");
    // Interface indexes are counted per namespace, so the lookup has to run inside. A result of 0
    // means that no such interface was found.
    const unsigned scope = space.Inside([] { return ::if_nametoindex("lo"); });
    ASSERT_NE(scope, 0u);
    boost::asio::io_context service;
    ip::address_v6 scoped = ip::make_address_v6("fe80::5:1");
    scoped.scope_id(scope);
    // Port 0 lets the kernel choose a free port, read back below. Nobody calls accept: the kernel
    // completes the handshake for a listening socket, so the connect succeeds as long as the
    // acceptor stays open.
    const auto acceptor = space.Inside([&] {
        return std::make_shared<ip::tcp::acceptor>(service, ip::tcp::endpoint(scoped, 0));
    });
    const std::uint16_t port = acceptor->local_endpoint().port();
    const auto factory = boost::make_shared<StunTransportProtocolRawTcpFactory>();
    ConnectResult result;
    // The scope id is given on the local address alone; the remote is the same address without
    // one. The connect can succeed only if the factory carries the scope over.
    space.Inside([&] {
        factory->AsyncConnect(service, StunEndPoint(StunProtocolType::Tcp, StunAddress(scoped), 0),
                              StunEndPoint(StunProtocolType::Tcp, StunAddress(ip::make_address("fe80::5:1")), port),
                              Into(result));
        return true;
    });
    ASSERT_TRUE(RunUntil(service, [&] { return result.called; }));
    ASSERT_FALSE(result.error) << result.error.message();
    ASSERT_TRUE(result.transport);
    const StunEndPoint unscoped(StunProtocolType::Tcp, StunAddress(ip::make_address("fe80::5:1")), port);
    EXPECT_EQ(result.transport->GetRemoteEndPoint(), unscoped);
    const std::string description = result.transport->GetDescription();
    // The description ends in a space, the remote endpoint and a closing bracket, so the tail
    // compared is the endpoint's length plus 2. A scope id left in the remote would change that
    // tail, even if the endpoint comparison above ignored it.
    EXPECT_EQ(description.substr(description.size() - unscoped.ToString().size() - 2), " " + unscoped.ToString() + "]");
    result.transport->Abort();
    service.restart();
    service.poll();
}

} // namespace
