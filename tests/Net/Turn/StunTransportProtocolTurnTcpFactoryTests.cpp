// The TURN stack's TCP factory: the transports it makes on connected sockets.

#include "Net/Turn/StunTransportProtocolTurnTcpFactory.h"

#include "Net/Sockets/TcpSocket.h"
#include "Net/Turn/StunTransportProtocolTurnTcpTls.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <chrono>

using namespace Tavrin::Net;
namespace ip = boost::asio::ip;

namespace {

class ClosingTurnTcpFactory : public Turn::StunTransportProtocolTurnTcpFactory
{
public:
    // A server that reset before the transport was made: its endpoints can no longer
    // be read.
    bool closeFirst = false;

protected:
    Stun::IStunTransportProtocolPtr CreateTransportProtocol(const boost::shared_ptr<Sockets::TcpSocket>& socket,
                                                            boost::system::error_code& error) override
    {
        if (closeFirst)
            socket->close();
        return StunTransportProtocolTurnTcpFactory::CreateTransportProtocol(socket, error);
    }
};

struct Connected
{
    bool called = false;
    boost::system::error_code error;
    Stun::IStunTransportProtocolPtr transport;
};

// The transport lives on service, which must outlive it.
Connected Connect(boost::asio::io_context& service, bool closeFirst)
{
    ip::tcp::acceptor acceptor(service, ip::tcp::endpoint(ip::make_address("127.0.0.1"), 0));
    const auto factory = boost::make_shared<ClosingTurnTcpFactory>();
    factory->closeFirst = closeFirst;
    Connected result;
    factory->AsyncConnect(service, Stun::StunEndPoint(acceptor.local_endpoint()),
                          [&result](const boost::system::error_code& error,
                                    const Stun::IStunTransportProtocolPtr& transport) {
                              result.called = true;
                              result.error = error;
                              result.transport = transport;
                          });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!result.called && std::chrono::steady_clock::now() < deadline)
        service.run_one_for(std::chrono::milliseconds(100));
    return result;
}

// A control connection carries the TURN-over-TCP transport, named by both ends.
TEST(TurnTcpFactory, MakesTheTurnTransportOnAConnectedSocket)
{
    boost::asio::io_context service;
    const Connected result = Connect(service, false);
    ASSERT_TRUE(result.called);
    ASSERT_FALSE(result.error) << result.error.message();
    ASSERT_TRUE(boost::dynamic_pointer_cast<Turn::StunTransportProtocolTurnTcpTls>(result.transport));
    const Stun::StunEndPoint local = result.transport->GetLocalEndPoint();
    const Stun::StunEndPoint remote = result.transport->GetRemoteEndPoint();
    EXPECT_EQ(local.GetProtocol(), Stun::StunProtocolType::Tcp);
    EXPECT_EQ(remote.GetProtocol(), Stun::StunProtocolType::Tcp);
    EXPECT_EQ(result.transport->GetDescription(),
              "[StunTransportTurnTcp " + local.ToString() + " " + remote.ToString() + "]");
    EXPECT_EQ(result.transport->GetMaxMessageSize(), 65535u);
}

// Endpoints that cannot be read fail the connect with that error, not an exception.
TEST(TurnTcpFactory, UnreadableEndpointsFailTheConnect)
{
    boost::asio::io_context service;
    Connected result;
    ASSERT_NO_THROW(result = Connect(service, true));
    EXPECT_TRUE(result.called);
    EXPECT_EQ(result.error, boost::asio::error::bad_descriptor);
    EXPECT_FALSE(result.transport);
}

} // namespace
