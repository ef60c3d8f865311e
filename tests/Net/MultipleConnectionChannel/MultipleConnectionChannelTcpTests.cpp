// The channel over kernel TCP on loopback: a long transfer both ways while the
// connections under it are aborted and replaced again and again.
#include "Net/MultipleConnectionChannel/MultipleConnectionChannel.h"

#include "Net/MultipleConnectionChannel/ChannelPair.h"
#include "Net/MultipleConnectionChannel/StreamTraffic.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "Support/IOServiceRunner.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

namespace Tavrin {
namespace Testing {
namespace {

typedef boost::shared_ptr<Net::Sockets::TcpStreamChannel> TcpChannelPtr;

// Both ends of a new loopback TCP connection.
std::pair<TcpChannelPtr, TcpChannelPtr> TcpConnection(IO::io_service& service)
{
    boost::asio::ip::tcp::acceptor acceptor(
        service, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    const Net::Sockets::TcpSocketPtr client = boost::make_shared<Net::Sockets::TcpSocket>(service);
    const Net::Sockets::TcpSocketPtr server = boost::make_shared<Net::Sockets::TcpSocket>(service);
    client->connect(acceptor.local_endpoint());
    acceptor.accept(*server);
    return std::make_pair(boost::make_shared<Net::Sockets::TcpStreamChannel>(client, 0),
                          boost::make_shared<Net::Sockets::TcpStreamChannel>(server, 0));
}

// Every 4 MiB that B has read, connection 0 or 1 in turn is aborted at A's end or at
// B's. Every other time a fresh connection takes its number at once, before either
// side may have noticed the loss (it replaces the old one); otherwise only once both
// sides have reported the loss. Nothing may be lost or arrive twice.
TEST(MultipleConnectionChannelOverTcp, MovesHalfAGibibyteEachWayWhileConnectionsAreAbortedAndReplaced)
{
    const std::uint64_t size = std::uint64_t(512) << 20;
    const std::uint64_t step = std::uint64_t(4) << 20;
    const std::chrono::seconds watchdog(120);
    IOServiceRunner runner(4);
    const std::shared_ptr<LossRecord> lossesA = std::make_shared<LossRecord>();
    const std::shared_ptr<LossRecord> lossesB = std::make_shared<LossRecord>();
    std::pair<TcpChannelPtr, TcpChannelPtr> connections[2] = {TcpConnection(runner.Service()),
                                                              TcpConnection(runner.Service())};
    const Net::MultipleConnectionChannelPtr a =
        MakeChannel(runner.Service(), true, connections[0].first, 0, lossesA);
    const Net::MultipleConnectionChannelPtr b =
        MakeChannel(runner.Service(), false, connections[0].second, 0, lossesB);
    a->AddChannel(connections[1].first, 1);
    b->AddChannel(connections[1].second, 1);

    const boost::shared_ptr<StreamTraffic> userA = boost::make_shared<StreamTraffic>(a, size, 11);
    const boost::shared_ptr<StreamTraffic> userB = boost::make_shared<StreamTraffic>(b, size, 12);
    for (const boost::shared_ptr<StreamTraffic>& user : {userA, userB})
    {
        user->StartWriting();
        user->StartReading();
    }

    int round = 0;
    for (std::uint64_t next = step; next < size - step; next += step, ++round)
    {
        ASSERT_TRUE(userB->WaitForRead(next, watchdog)) << "stalled at " << userB->Read().bytes;
        const int number = round % 2;
        const bool atA = round / 2 % 2 == 0;
        const bool waitForLoss = round / 4 % 2 == 1;
        const std::size_t lostA = lossesA->Count(number);
        const std::size_t lostB = lossesB->Count(number);
        (atA ? connections[number].first : connections[number].second)->abort();
        if (waitForLoss)
        {
            ASSERT_TRUE(lossesA->WaitForMore(number, lostA, watchdog)) << "round " << round;
            ASSERT_TRUE(lossesB->WaitForMore(number, lostB, watchdog)) << "round " << round;
        }
        connections[number] = TcpConnection(runner.Service());
        a->AddChannel(connections[number].first, number);
        b->AddChannel(connections[number].second, number);
    }

    ASSERT_TRUE(userA->Wait(watchdog)) << "A: " << userA->Written().bytes << " written, " << userA->Read().bytes
                                       << " read";
    ASSERT_TRUE(userB->Wait(watchdog)) << "B: " << userB->Written().bytes << " written, " << userB->Read().bytes
                                       << " read";
    for (const auto& direction : {std::make_pair(userA->Written(), userB->Read()),
                                  std::make_pair(userB->Written(), userA->Read())})
    {
        EXPECT_FALSE(direction.first.error) << direction.first.error.message();
        EXPECT_EQ(direction.second.error, boost::asio::error::eof) << direction.second.error.message();
        EXPECT_EQ(direction.second.bytes, size);
        EXPECT_EQ(direction.second.sha256, direction.first.sha256);
    }
    EXPECT_GE(round, 120);
    // The handler never hears -1: a connection was left at all times.
    EXPECT_EQ(lossesA->Count(-1), 0u);
    EXPECT_EQ(lossesB->Count(-1), 0u);
    a->abort();
    b->abort();
}

} // namespace
} // namespace Testing
} // namespace Tavrin
