// The ICE stack's TCP factory over real loopback connections: the transport it makes
// frames what it sends, and a connection that is gone before the transport is made
// yields the error and no transport.

#include "Net/Ice/StunTransportProtocolIceTcpFactory.h"

#include "Net/Ice/IceTcpTestBytes.h"
#include "Net/Ice/StunTransportProtocolIceTcpTls.h"
#include "Net/Sockets/TcpSocket.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <limits>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice::Testing;
namespace ip = boost::asio::ip;

namespace {

// Before the transport is made, the peer resets the connection and the reset has
// arrived: the socket's remote endpoint can no longer be read.
class ResettingIceTcpFactory : public Ice::StunTransportProtocolIceTcpFactory
{
public:
    // A null acceptor leaves the connection alone, so the same class serves the test of the
    // successful connect.
    explicit ResettingIceTcpFactory(ip::tcp::acceptor* acceptor) : m_acceptor(acceptor) {}

    // Null until CreateTransportProtocol has run. Kept so that a test can compare the socket's
    // endpoint with the transport's, or see that the socket was closed after a failure.
    boost::shared_ptr<Sockets::TcpSocket> socket;

protected:
    // Called with the connected socket before a transport exists, which is the one moment at which
    // the reset has to happen. The base class then does the real work on the socket as it was
    // left.
    Stun::IStunTransportProtocolPtr CreateTransportProtocol(const boost::shared_ptr<Sockets::TcpSocket>& connected,
                                                            boost::system::error_code& error) override
    {
        socket = connected;
        if (m_acceptor)
        {
            // The synchronous accept takes the other end of the connection that was just
            // established, out of the acceptor's backlog.
            ip::tcp::socket peer = m_acceptor->accept();
            // Linger with a timeout of 0 makes close() send a reset. A plain close would end the
            // stream in an orderly way and leave the remote endpoint readable.
            peer.set_option(boost::asio::socket_base::linger(true, 0));
            peer.close();
            // Waits up to 10,000 ms for the reset to reach this end; without the wait the base
            // class could still find the connection intact. The error condition of a reset wakes
            // poll() whatever events were asked for.
            pollfd descriptor{connected->native_handle(), POLLIN, 0};
            ::poll(&descriptor, 1, 10000);
        }
        return StunTransportProtocolIceTcpFactory::CreateTransportProtocol(connected, error);
    }

private:
    ip::tcp::acceptor* m_acceptor;
};

struct Connected
{
    // Tells a connect that never completed from one that succeeded, since a default error_code
    // also means success.
    bool called = false;
    boost::system::error_code error;
    Stun::IStunTransportProtocolPtr transport;
};

Connected Connect(boost::asio::io_context& service, const boost::shared_ptr<ResettingIceTcpFactory>& factory,
                  const ip::tcp::acceptor& acceptor)
{
    Connected result;
    factory->AsyncConnect(service, Stun::StunEndPoint(acceptor.local_endpoint()),
                          [&result](const boost::system::error_code& error,
                                    const Stun::IStunTransportProtocolPtr& transport) {
                              result.called = true;
                              result.error = error;
                              result.transport = transport;
                          });
    // Each turn runs at most one handler or waits 100 ms and then looks at the flag again, so a
    // completion that never comes fails the caller's assertion after about 10 seconds and does not
    // hang the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!result.called && std::chrono::steady_clock::now() < deadline)
        service.run_one_for(std::chrono::milliseconds(100));
    return result;
}

TEST(IceTcpFactory, MakesAnIceTcpTransportThatFramesWhatItSends)
{
    boost::asio::io_context service;
    // Port 0 lets the system choose a free port, which local_endpoint() then reports. The
    // listening socket completes the handshake by itself, so the connect succeeds although
    // accept() is called only later.
    ip::tcp::acceptor acceptor(service, ip::tcp::endpoint(ip::make_address("127.0.0.1"), 0));
    const auto factory = boost::make_shared<ResettingIceTcpFactory>(nullptr);
    const Connected result = Connect(service, factory, acceptor);
    ASSERT_TRUE(result.called);
    // These assertions must stop the test, because the lines after them dereference the transport.
    ASSERT_FALSE(result.error) << result.error.message();
    ASSERT_TRUE(boost::dynamic_pointer_cast<Ice::StunTransportProtocolIceTcpTls>(result.transport));
    const Stun::StunEndPoint local = result.transport->GetLocalEndPoint();
    const Stun::StunEndPoint remote = result.transport->GetRemoteEndPoint();
    EXPECT_EQ(Stun::StunEndPoint(factory->socket->local_endpoint()), local);
    EXPECT_EQ(Stun::StunEndPoint(acceptor.local_endpoint()), remote);
    EXPECT_EQ(Stun::StunProtocolType::Tcp, result.transport->GetProtocolType());
    EXPECT_EQ(Stun::StunAddressFamily::IPv4, result.transport->GetAddressFamily());
    EXPECT_EQ("[StunTransportIceTcp " + local.ToString() + " " + remote.ToString() + "]",
              result.transport->GetDescription());
    EXPECT_EQ(std::numeric_limits<std::size_t>::max(), result.transport->GetMaxMessageSize());

    ip::tcp::socket peer = acceptor.accept();
    // 28 bytes are the 20-byte STUN header and one 8-byte FINGERPRINT attribute.
    const std::string stun = FingerprintedStun(28);
    bool sent = false;
    Stun::StunTransportErrorPtr failure;
    std::size_t count = 0;
    result.transport->AsyncSend(Stun::StunPacketType::Stun, Tavrin::Utility::ConstBufferDescriptor(stun.data(), 28),
                                remote, [&](const Stun::StunTransportErrorPtr& error, std::size_t bytes) {
                                    sent = true;
                                    failure = error;
                                    count = bytes;
                                });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!sent && std::chrono::steady_clock::now() < deadline)
    {
        // A service that ran out of work is stopped, and run_one_for would then return at once
        // without running the send's handlers; restart() clears that state.
        service.restart();
        service.run_one_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(sent);
    ASSERT_FALSE(failure) << failure->cause.message();
    // The count covers the caller's 28 bytes, not the two bytes of framing.
    EXPECT_EQ(28u, count);
    // The frame is 2 + 28 = 30 bytes: the length in network byte order, 0x001C = 28, then the
    // message. The length argument of the expected string is needed because its first byte is a
    // NUL.
    std::string frame(30, '\0');
    boost::asio::read(peer, boost::asio::buffer(&frame[0], frame.size()));
    EXPECT_TRUE(frame == std::string("\x00\x1C", 2) + stun);
}

// Reading the endpoints of a connection the peer reset used to throw out of the
// connect's completion, which ended the process.
TEST(IceTcpFactory, RegressionConnectionResetBeforeTheTransportIsMadeFailsTheConnect)
{
    boost::asio::io_context service;
    ip::tcp::acceptor acceptor(service, ip::tcp::endpoint(ip::make_address("127.0.0.1"), 0));
    const auto factory = boost::make_shared<ResettingIceTcpFactory>(&acceptor);
    Connected result;
    // An exception thrown in the connect's completion would come out of run_one_for, and so out of
    // Connect.
    ASSERT_NO_THROW(result = Connect(service, factory, acceptor));
    ASSERT_TRUE(result.called);
    // The error must arrive through the completion, with no transport beside it.
    EXPECT_EQ(boost::asio::error::not_connected, result.error);
    EXPECT_FALSE(result.transport);
    ASSERT_TRUE(factory->socket);
    // The failed connect must also close the socket, even though this test still holds a reference
    // to it.
    EXPECT_FALSE(factory->socket->is_open());
}

} // namespace
