#include "Net/Sockets/TcpStreamChannel.h"

#include "Net/Sockets/TcpSocket.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using Tavrin::Net::Sockets::TcpSocket;
using Tavrin::Net::Sockets::TcpStreamChannel;

namespace {

struct EndCase
{
    const char* name;
    bool abort;
    int expectedRead; // 0 for end of stream, else the errno of the failed read
};

class TcpStreamChannelWithADuplicate : public ::testing::TestWithParam<EndCase>
{
};

// A channel whose connection has a second descriptor elsewhere (libcurl keeps one):
// closing only ours would leave the connection open, so the peer would see neither
// the end of the stream nor the reset.
TEST_P(TcpStreamChannelWithADuplicate, EndsTheConnectionAlthoughAnotherDescriptorStaysOpen)
{
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::address_v4::loopback(), 0});
    const boost::shared_ptr<TcpSocket> ours = boost::make_shared<TcpSocket>(context);
    ours->connect(acceptor.local_endpoint());
    boost::asio::ip::tcp::socket peer(context);
    acceptor.accept(peer);
    const int duplicate = ::fcntl(ours->native_handle(), F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(duplicate, 0);

    const auto channel = boost::make_shared<TcpStreamChannel>(ours, 0, TcpStreamChannel::Descriptor::Duplicated);
    if (GetParam().abort)
        channel->abort();
    else
        channel->close();

    pollfd entry = {peer.native_handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&entry, 1, 5000), 1) << "the peer saw nothing";
    char byte = 0;
    const ssize_t n = ::recv(peer.native_handle(), &byte, 1, 0);
    if (GetParam().expectedRead == 0)
        EXPECT_EQ(n, 0);
    else
    {
        EXPECT_EQ(n, -1);
        EXPECT_EQ(errno, GetParam().expectedRead);
    }
    ::close(duplicate);
}

INSTANTIATE_TEST_SUITE_P(CloseOrAbort, TcpStreamChannelWithADuplicate,
                         ::testing::Values(EndCase{"CloseEndsTheStream", false, 0},
                                           EndCase{"AbortResets", true, ECONNRESET}),
                         [](const ::testing::TestParamInfo<EndCase>& info) { return info.param.name; });

} // namespace
