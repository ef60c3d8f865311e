#include "Net/Sockets/TcpStreamChannel.h"

#include "IO/Channels/ManagedStreamChannel.h"
#include "Net/Sockets/TcpSocket.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/make_shared.hpp>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using Tavrin::IO::Channels::IStreamChannel;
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

// Our end of a loopback connection with a small send buffer, and the peer's end.
struct TcpGatheredWrite : testing::Test
{
    TcpGatheredWrite() : acceptor(context, {boost::asio::ip::address_v4::loopback(), 0}), peer(context)
    {
        ours->connect(acceptor.local_endpoint());
        acceptor.accept(peer);
        ours->set_option(boost::asio::socket_base::send_buffer_size(16 * 1024));
    }

    // count buffers of uneven sizes, byteCount bytes in all, each byte telling its
    // place; empty ones among them.
    void MakeBuffers(std::size_t count, std::size_t byteCount)
    {
        for (std::size_t i = 0; i < byteCount; ++i)
            all.push_back(static_cast<char>(i * 131 % 251));
        std::size_t at = 0;
        for (std::size_t i = 0; i < count; ++i)
        {
            const std::size_t size = i % 5 == 3 ? 0 : std::min(byteCount - at, 1 + (i * 7919) % (2 * byteCount / count));
            buffers.push_back(boost::asio::buffer(all.data() + at, i + 1 == count ? byteCount - at : size));
            at += buffers.back().size();
        }
    }

    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor;
    boost::asio::ip::tcp::socket peer;
    const boost::shared_ptr<TcpSocket> ours = boost::make_shared<TcpSocket>(context);
    const boost::shared_ptr<TcpStreamChannel> channel = boost::make_shared<TcpStreamChannel>(ours, 0);
    std::string all;
    IStreamChannel::ConstBuffers buffers;
};

// The peer does not read: a gathered write-some of more than the connection holds
// takes what fits, a prefix of the buffers that may end inside one, and the peer gets
// exactly those bytes.
TEST_F(TcpGatheredWrite, WriteSomeOfMoreThanTheConnectionHoldsTakesAPrefixOfTheBuffers)
{
    MakeBuffers(40, std::size_t(32) << 20);
    int calls = 0;
    std::size_t written = 0;
    channel->async_write_some_gathered(buffers, [&](const boost::system::error_code& error, std::size_t n) {
        ++calls;
        EXPECT_FALSE(error) << error.message();
        written = n;
    });
    context.run();
    ASSERT_EQ(calls, 1);
    ASSERT_GT(written, 0u);
    ASSERT_LT(written, all.size());

    std::string received(written, '\0');
    boost::asio::read(peer, boost::asio::buffer(&received[0], written));
    EXPECT_TRUE(received == all.substr(0, written)) << "the bytes differ from the buffers' first " << written;
    pollfd entry = {peer.native_handle(), POLLIN, 0};
    EXPECT_EQ(::poll(&entry, 1, 200), 0) << "more arrived than the write reported";
}

// Through the managed handle, a gathered write of every byte of more buffers than one
// system call takes, over a connection that fills up again and again, arrives whole
// and in order.
TEST_F(TcpGatheredWrite, ManagedWriteOfManyBuffersThroughAFullConnectionArrivesWholeAndInOrder)
{
    MakeBuffers(1000, std::size_t(2) << 20);
    std::string received(all.size(), '\0');
    std::thread reader([&] {
        boost::system::error_code error;
        for (std::size_t at = 0; at < received.size() && !error;)
        {
            // Small reads, so that the writer finds the connection full often.
            at += peer.read_some(boost::asio::buffer(&received[at], std::min<std::size_t>(4096, received.size() - at)),
                                 error);
        }
    });
    int calls = 0;
    std::size_t written = 0;
    // The handle aborts the channel when it goes: it stays until the end.
    const auto handle = boost::make_shared<Tavrin::IO::Channels::ManagedStreamChannel>(channel);
    handle->AsyncWriteGathered(
        buffers, boost::make_shared<int>(0), [&](const boost::system::error_code& error, std::size_t n) {
            ++calls;
            EXPECT_FALSE(error) << error.message();
            written = n;
        });
    context.run();
    reader.join();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(written, all.size());
    EXPECT_TRUE(received == all) << "the bytes arrived changed or out of order";
}

} // namespace
