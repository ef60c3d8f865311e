/*
 * Drives the managed TCP connector and acceptor over real loopback sockets, and checks the address
 * reuse options, the resolver and the weak completion handlers. Asynchronous work runs on the
 * service of an IOServiceRunner while the test thread blocks in WaitFor() or on a future until the
 * completion has come. The connection tests bind to port 0 through Listen() and read the chosen
 * port back from the acceptor's local endpoint, so no port number is fixed. The weak handlers are
 * called directly, without any I/O.
 */
#include "Net/Sockets/ManagedTcpConnector.h"

#include "Net/Sockets/AddressReuse.h"
#include "Net/Sockets/ConnectorFixture.h"
#include "Net/Sockets/ManagedTcpAcceptor.h"
#include "Net/Sockets/TcpAcceptor.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Interfaces/TcpResolver.h"

#include <gtest/gtest.h>

#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <future>
#include <sys/socket.h>

using Tavrin::Net::Sockets::ManagedTcpAcceptor;
using Tavrin::Net::Sockets::ManagedTcpConnector;
using Tavrin::Net::Sockets::TcpAcceptor;
using Tavrin::Net::Sockets::TcpSocket;
using boost::asio::ip::tcp;

namespace {

class ManagedTcpConnectorTest : public ::testing::Test
{
protected:
    // A listening loopback acceptor on a port of the system's choice.
    boost::shared_ptr<ManagedTcpAcceptor> Listen(const tcp::endpoint& where)
    {
        auto acceptor = boost::make_shared<TcpAcceptor>(runner.Service());
        // The order matters: the acceptor must be open before it can be bound, and bound before it
        // listens, or the system would pick another address for it.
        acceptor->open(where.protocol());
        acceptor->bind(where);
        auto managed = boost::make_shared<ManagedTcpAcceptor>(acceptor);
        boost::system::error_code error;
        managed->Listen(1, error);
        // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in
        // functions that return void.
        EXPECT_FALSE(error);
        return managed;
    }

    Tavrin::Testing::IOServiceRunner runner{1};
    Tavrin::Testing::ConnectResults results;
};

} // namespace

TEST_F(ManagedTcpConnectorTest, SuccessfulConnectLeavesTheSocketOpenAndOutOfClose)
{
    const auto listener = Listen(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    auto connector = ManagedTcpConnector::Create();
    // The socket is handed over unopened; AsyncConnect() opens it for the endpoint's protocol.
    auto socket = boost::make_shared<TcpSocket>(runner.Service());
    // Nobody accepts here. The kernel completes the handshake for a listening socket by itself, so
    // the connect still succeeds.
    connector->AsyncConnect(socket, listener->GetAcceptor()->local_endpoint(), results.Handler());
    const auto errors = results.WaitFor(1);
    ASSERT_EQ(1u, errors.size());
    EXPECT_FALSE(errors[0]);
    // The connect has completed, so it is no longer among those that Close() cancels, and the
    // socket now belongs to the caller alone.
    connector->Close();
    EXPECT_TRUE(socket->is_open());
}

TEST_F(ManagedTcpConnectorTest, IPv6EndpointOpensAnIPv6Socket)
{
    const auto listener = Listen(tcp::endpoint(boost::asio::ip::address_v6::loopback(), 0));
    auto connector = ManagedTcpConnector::Create();
    auto socket = boost::make_shared<TcpSocket>(runner.Service());
    connector->AsyncConnect(socket, listener->GetAcceptor()->local_endpoint(), results.Handler());
    EXPECT_FALSE(results.WaitFor(1).at(0));
    // The protocol is read from the connected socket, which shows that the family came from the
    // endpoint: the test never names one to the socket.
    EXPECT_EQ(tcp::v6(), socket->local_endpoint().protocol());
}

TEST_F(ManagedTcpConnectorTest, RefusedConnectReportsTheRefusal)
{
    // Filled inside the block below and used after it, when the listener has gone and its port
    // refuses connections.
    tcp::endpoint closed;
    {
        const auto listener = Listen(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        closed = listener->GetAcceptor()->local_endpoint();
    }
    auto connector = ManagedTcpConnector::Create();
    connector->AsyncConnect(boost::make_shared<TcpSocket>(runner.Service()), closed, results.Handler());
    EXPECT_EQ(boost::system::error_code(ECONNREFUSED, boost::system::system_category()), results.WaitFor(1).at(0));
}

TEST_F(ManagedTcpConnectorTest, AcceptorAcceptsAndItsCloseAbortsAPendingAccept)
{
    const auto listener = Listen(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    TcpSocket peer(runner.Service());
    Tavrin::Testing::ConnectResults accepted;
    // The accept is pending before the connect starts, so its completion is brought about by the
    // connection and not by one already waiting.
    listener->AsyncAccept(peer, accepted.Handler());
    auto connector = ManagedTcpConnector::Create();
    connector->AsyncConnect(boost::make_shared<TcpSocket>(runner.Service()),
                            listener->GetAcceptor()->local_endpoint(), results.Handler());
    // The accept and the connect report to separate ConnectResults, so the first entry here can
    // only be the accept's.
    EXPECT_FALSE(accepted.WaitFor(1).at(0));
    EXPECT_TRUE(peer.is_open());

    TcpSocket second(runner.Service());
    Tavrin::Testing::ConnectResults aborted;
    // Started and closed on the I/O thread, so that close follows the accept's start.
    std::promise<void> closed;
    boost::asio::post(runner.Service(), [&] {
        listener->AsyncAccept(second, aborted.Handler());
        boost::system::error_code error;
        listener->Close(error);
        EXPECT_FALSE(error);
        closed.set_value();
    });
    // The posted lambda refers to locals of this test, so the test must not go on to its end
    // before the lambda has run. The aborted accept's handler comes separately and is awaited
    // below.
    closed.get_future().wait();
    EXPECT_EQ(boost::asio::error::operation_aborted, aborted.WaitFor(1).at(0));
}

TEST(ManagedTcpAcceptor, ListenOnAnAcceptorNeverOpenedFailsWithEbadf)
{
    // No open() is called on the acceptor, so there is no valid descriptor to listen on and the
    // system's EBADF must come back through the error argument.
    Tavrin::Testing::IOServiceRunner runner(1);
    ManagedTcpAcceptor acceptor(boost::make_shared<TcpAcceptor>(runner.Service()));
    boost::system::error_code error;
    acceptor.Listen(10, error);
    EXPECT_EQ(boost::system::error_code(EBADF, boost::system::system_category()), error);
}

TEST(AddressReuse, SetsBothOptionsAndReportsAClosedDescriptor)
{
    Tavrin::Testing::IOServiceRunner runner(1);
    EXPECT_TRUE(Tavrin::Net::Sockets::IsReuseAddressSupported());
    TcpSocket socket(runner.Service());
    // Preset to an unrelated error, so that the comparison below can only succeed if
    // SetReuseAddress() writes the argument.
    boost::system::error_code error = boost::asio::error::eof;
    Tavrin::Net::Sockets::SetReuseAddress(socket, true, error);
    EXPECT_EQ(boost::system::error_code(EBADF, boost::system::system_category()), error);

    socket.open(tcp::v4());
    // The argument still holds EBADF from the call before; a successful call has to clear it.
    Tavrin::Net::Sockets::SetReuseAddress(socket, true, error);
    EXPECT_FALSE(error);
    int value = 0;
    socklen_t length = sizeof value;
    ASSERT_EQ(0, ::getsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEADDR, &value, &length));
    EXPECT_EQ(1, value);
    ASSERT_EQ(0, ::getsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &value, &length));
    EXPECT_EQ(1, value);
    // value is still 1 from the last read, so the 0 expected below must come from the option
    // having been switched off.
    Tavrin::Net::Sockets::SetReuseAddress(socket, false, error);
    ASSERT_EQ(0, ::getsockopt(socket.native_handle(), SOL_SOCKET, SO_REUSEPORT, &value, &length));
    EXPECT_EQ(0, value);

    // A stale error again, to show that success resets it.
    error = boost::asio::error::eof;
    Tavrin::Net::Sockets::SetExclusiveAddressUse(socket, false, error);
    EXPECT_FALSE(error);
}

TEST(TcpResolver, ResolvesThroughTheSystemResolver)
{
    Tavrin::Testing::IOServiceRunner runner(1);
    auto resolver = boost::make_shared<Tavrin::Net::TcpResolver>(runner.Service());
    // The endpoints are stored before set_value(), and the test reads them only after get() has
    // returned, so the vector needs no lock.
    std::promise<boost::system::error_code> done;
    std::vector<tcp::endpoint> endpoints;
    // A numeric address and port, so the answer does not depend on a name server or on the
    // services table.
    resolver->AsyncResolve(Tavrin::Net::TcpResolverQuery("127.0.0.1", "80"),
                           [&](const boost::system::error_code& error, const Tavrin::Net::TcpResolver::Results& r) {
                               for (const auto& entry : r)
                                   endpoints.push_back(entry.endpoint());
                               done.set_value(error);
                           });
    EXPECT_FALSE(done.get_future().get());
    ASSERT_FALSE(endpoints.empty());
    EXPECT_EQ(tcp::endpoint(boost::asio::ip::address_v4::loopback(), 80), endpoints[0]);
}

namespace {

// The target of the three weak handlers. They all append to the same vector, so an entry's index
// is the order of the calls: connect 0, accept 1, resolve 2.
struct Owner
{
    void OnDone(const boost::system::error_code& error) { errors.push_back(error); }
    void OnResolved(const boost::system::error_code& error, const Tavrin::Net::TcpResolver::Results& results)
    {
        errors.push_back(error);
        resolved += results.size();
    }
    std::vector<boost::system::error_code> errors;
    std::size_t resolved = 0;
};

} // namespace

TEST(WeakTcpHandlers, CallTheOwnerOnlyWhileItExists)
{
    auto owner = boost::make_shared<Owner>();
    // Each handler gets the owner as a shared pointer and must keep only a weak one, as the expiry
    // check further down shows.
    const Tavrin::Net::Sockets::WeakTcpConnectHandler<Owner> connect(owner, &Owner::OnDone);
    const Tavrin::Net::Sockets::WeakTcpAcceptHandler<Owner> accept(owner, &Owner::OnDone);
    const Tavrin::Net::WeakTcpResolverHandler<Owner> resolve(owner, &Owner::OnResolved);
    connect(boost::asio::error::eof);
    accept(boost::system::error_code());
    resolve(boost::asio::error::host_not_found, Tavrin::Net::TcpResolver::Results());
    ASSERT_EQ(3u, owner->errors.size());
    EXPECT_EQ(boost::asio::error::eof, owner->errors[0]);
    EXPECT_EQ(boost::asio::error::host_not_found, owner->errors[2]);

    // Expiry right after the only shared pointer is reset proves that none of the three handlers,
    // all still in scope, holds the owner.
    boost::weak_ptr<Owner> gone = owner;
    owner.reset();
    EXPECT_TRUE(gone.expired());
    // Nothing to call: these must not touch the destroyed owner.
    connect(boost::asio::error::eof);
    accept(boost::asio::error::eof);
    resolve(boost::asio::error::eof, Tavrin::Net::TcpResolver::Results());
}
