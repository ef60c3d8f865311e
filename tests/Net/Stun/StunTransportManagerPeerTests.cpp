// The transport manager against a real TCP peer on loopback: a route whose connection
// is made on demand keeps to one connection however many sends come before it is up.

#include "Net/Stun/StunTransportManager.h"

#include "StunClientLayerFakes.h"
#include "StunClientStackFixture.h"
#include "StunRealTransports.h"
#include "Net/Stun/StunFullRoute.h"
#include "Net/Stun/StunMessage.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <vector>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;
using boost::asio::ip::tcp;

namespace {

const boost::asio::ip::address Loopback = boost::asio::ip::make_address("127.0.0.1");

// Counts the connections it takes and answers every STUN request on them with a
// success response of the same transaction.
class CountingStunListener
{
public:
    // Accepting starts at once, on a port the system picks. The handlers capture a plain this, so
    // the listener must stay alive while the service runs them.
    explicit CountingStunListener(boost::asio::io_context& service) : m_acceptor(service, tcp::endpoint(Loopback, 0))
    {
        Accept();
    }

    std::uint16_t Port() const { return m_acceptor.local_endpoint().port(); }
    // Pending operations end with an error and start nothing new, but their handlers still need
    // the service to run afterwards.
    void Close()
    {
        boost::system::error_code ignored;
        m_acceptor.close(ignored);
        for (const auto& connection : m_connections)
            connection->socket.close(ignored);
    }

    int connections = 0;
    int answered = 0;

private:
    // Holds the socket and the buffers of one peer. Each pending handler keeps a shared pointer to
    // it, so the buffers outlast the operation that uses them.
    struct Connection
    {
        explicit Connection(boost::asio::io_context& service) : socket(service) {}
        tcp::socket socket;
        std::vector<std::uint8_t> bytes;
        std::vector<std::uint8_t> reply;
    };
    typedef std::shared_ptr<Connection> ConnectionPtr;

    void Accept()
    {
        // The acceptor was built on an io_context, so the cast of its execution context back to
        // that type is valid.
        const auto connection =
            std::make_shared<Connection>(static_cast<boost::asio::io_context&>(m_acceptor.get_executor().context()));
        m_acceptor.async_accept(connection->socket, [this, connection](const boost::system::error_code& error) {
            if (error)
                return;
            ++connections;
            // Kept so that Close can reach the socket; Accept then waits for a further connection,
            // which is how a surplus one would be counted.
            m_connections.push_back(connection);
            ReadHeader(connection);
            Accept();
        });
    }

    void ReadHeader(const ConnectionPtr& connection)
    {
        // A STUN header has 20 bytes. TCP keeps no message borders, so the header is read first to
        // learn how much follows.
        connection->bytes.assign(20, 0);
        boost::asio::async_read(connection->socket, boost::asio::buffer(connection->bytes),
                                [this, connection](const boost::system::error_code& error, std::size_t) {
                                    if (!error)
                                        ReadBody(connection);
                                });
    }

    void ReadBody(const ConnectionPtr& connection)
    {
        // The length field is big-endian and leaves out the header: bytes 00 08 mean 8 more bytes,
        // 28 in all.
        const std::size_t length = (connection->bytes[2] << 8) | connection->bytes[3];
        // The header stays in front, so Answer can parse the whole message from one buffer.
        connection->bytes.resize(20 + length);
        boost::asio::async_read(connection->socket, boost::asio::buffer(&connection->bytes[20], length),
                                [this, connection](const boost::system::error_code& error, std::size_t) {
                                    if (!error)
                                        Answer(connection);
                                });
    }

    void Answer(const ConnectionPtr& connection)
    {
        const StunMessage request(connection->bytes.data(), 0, connection->bytes.size());
        // The method and transaction id of the request are reused, since the client matches a
        // response to its request by that id.
        const IStunMessagePtr response = CreateStunMessage(StunMessageClass::SuccessResponse, request.GetMethod(),
                                                           request.GetTransactionId());
        const Tavrin::Utility::ConstBufferDescriptor bytes = response->GetWireBytes();
        // The response is gone when this method returns, while the write is still under way, so
        // its bytes are copied into the connection.
        connection->reply.assign(bytes.data, bytes.data + bytes.size);
        ++answered;
        // The next request is read only after the write ends, so reply is not overwritten while it
        // is being sent.
        boost::asio::async_write(connection->socket, boost::asio::buffer(connection->reply),
                                 [this, connection](const boost::system::error_code& error, std::size_t) {
                                     if (!error)
                                         ReadHeader(connection);
                                 });
    }

    tcp::acceptor m_acceptor;
    std::vector<ConnectionPtr> m_connections;
};

// Two Bindings on a TCP route before its connection is up used to open two connections
// (the second replacing the first with what was queued on it): the listener sees one
// connection, answers both, and both requests succeed.
TEST(StunTransportManagerPeer, RegressionTwoConnectionsForOneTcpRoute)
{
    // Declared first and so destroyed last, after the listener and the transports that use it.
    boost::asio::io_context service;
    CountingStunListener listener(service);
    StunRealTransports transports(service);
    const StunProtocolTapPtr tap = transports.NewProtocol();
    StunClientStack stack(service, tap, {}, {}, transports.manager, transports.factory);
    // Local port 0 leaves the choice to the system; the remote is the port the listener was given.
    const StunTransportId id(StunEndPoint(StunProtocolType::Tcp, StunAddress(Loopback), 0),
                             StunEndPoint(StunProtocolType::Tcp, StunAddress(Loopback), listener.Port()));
    auto route = boost::make_shared<StunFullRoute>(stack.client, id, StunRouteOptions{true, false});
    std::vector<StunRequestResult> results;
    // The service does not run between the two calls, so the second request is sent while the
    // connection is still not up.
    for (int i = 0; i < 2; ++i)
        stack.client->SendRequest(id, CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding),
                                  [&results](const StunRequestResult& result) { results.push_back(result); });
    // The callbacks run inside this call. If both results do not arrive, the test stops here,
    // before the counts are compared.
    ASSERT_TRUE(RunUntil(service, [&] { return results.size() == 2; }));
    for (const StunRequestResult& result : results)
        EXPECT_EQ(result.kind, StunRequestResultKind::Success) << result.ToErrorCode().message();
    // A second connection would raise this to 2 even if both requests succeeded, so the results
    // alone would not be enough.
    EXPECT_EQ(listener.connections, 1);
    EXPECT_EQ(listener.answered, 2);
    stack.client->Abort(id);
    route.reset();
    listener.Close();
    // Lets the handlers ended by the abort and the close run while the listener they point to
    // still exists.
    RunBriefly(service);
}

} // namespace
