#include "Net/Sockets/ManagedTcpConnector.h"

#include "Net/NetworkNamespace.h"
#include "Net/Sockets/ConnectorFixture.h"
#include "Net/Sockets/TcpSocket.h"
#include "Support/OutsidePrograms.h"

#include <gtest/gtest.h>

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>

using Tavrin::Net::Sockets::ManagedTcpConnector;
using Tavrin::Net::Sockets::TcpSocket;
using boost::asio::ip::tcp;

namespace {

// A namespace whose firewall drops every SYN to port 9 of its address 10.77.0.1, so
// that a connect there stays in flight until it is cancelled. Sockets are opened on
// a thread of the namespace and then driven by the test's I/O thread.
class BlackHoleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!space.Available())
            GTEST_SKIP() << "network namespaces need root";
        space.Ip("link set lo up");
        space.Ip("addr add 10.77.0.1/32 dev lo");
        const std::string nft = Tavrin::Testing::OutsideProgram("nft");
        space.Exec(nft + " add table inet blackhole");
        space.Exec(nft + " add chain inet blackhole input '{ type filter hook input priority 0; }'");
        space.Exec(nft + " add rule inet blackhole input tcp dport 9 drop");
    }

    // A connect that a fault left in flight would keep the I/O thread for minutes.
    void TearDown() override { runner.Service().stop(); }

    boost::shared_ptr<TcpSocket> SocketInTheNamespace()
    {
        return space.Inside([this] {
            auto socket = boost::make_shared<TcpSocket>(runner.Service());
            socket->open(tcp::v4());
            return socket;
        });
    }

    const tcp::endpoint blackHole{boost::asio::ip::make_address_v4("10.77.0.1"), 9};
    Tavrin::Testing::NetworkNamespace space{"blackhole"};
    Tavrin::Testing::IOServiceRunner runner{1};
    Tavrin::Testing::ConnectResults results;
};

const boost::system::error_code Cancelled(ECANCELED, boost::system::system_category());

} // namespace

TEST_F(BlackHoleTest, CloseCancelsEveryConnectInFlight)
{
    auto connector = ManagedTcpConnector::Create();
    auto first = SocketInTheNamespace();
    auto second = SocketInTheNamespace();
    connector->AsyncConnect(first, blackHole, results.Handler());
    connector->AsyncConnect(second, blackHole, results.Handler());
    EXPECT_EQ(0u, results.Count());
    connector->Close();
    const auto errors = results.WaitFor(2);
    ASSERT_EQ(2u, errors.size());
    EXPECT_EQ(Cancelled, errors[0]);
    EXPECT_EQ(Cancelled, errors[1]);
    EXPECT_FALSE(first->is_open());
    EXPECT_FALSE(second->is_open());
}

TEST_F(BlackHoleTest, DestroyingTheConnectorClosesTheSocketAndCallsNothing)
{
    auto socket = SocketInTheNamespace();
    {
        auto connector = ManagedTcpConnector::Create();
        connector->AsyncConnect(socket, blackHole, results.Handler());
    }
    runner.Join();
    EXPECT_EQ(0u, results.Count());
    EXPECT_FALSE(socket->is_open());
}

// Connecting a socket again while its first connect is in flight ends the first one;
// the first one's completion must not take the second connect's entry with it, or
// Close() could no longer reach the second.
TEST_F(BlackHoleTest, ReconnectingASocketKeepsTheNewConnectCancellable)
{
    auto connector = ManagedTcpConnector::Create();
    auto socket = SocketInTheNamespace();
    connector->AsyncConnect(socket, blackHole, results.Handler());
    // The socket is opened anew here, in the namespace, for the second connect.
    space.Inside([&] {
        connector->AsyncConnect(socket, blackHole, results.Handler());
        return 0;
    });
    EXPECT_EQ(Cancelled, results.WaitFor(1).at(0));
    connector->Close();
    const auto errors = results.WaitFor(2);
    ASSERT_EQ(2u, errors.size());
    EXPECT_EQ(Cancelled, errors[1]);
}
