#include "Support/UdpPeerMessageChannel.h"

#include "Net/ReliableDatagram/ErsatzTcpStreamChannel.h"
#include "Net/ReliableDatagram/StreamPair.h"
#include "Support/ServiceSteps.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <gtest/gtest.h>

#include <netinet/in.h>

#include <string>
#include <vector>

using Tavrin::Testing::UdpPeerMessageChannel;
using udp = boost::asio::ip::udp;

namespace {

const udp::endpoint AnyLoopbackPort(boost::asio::ip::address_v4::loopback(), 0);

// A channel on loopback talking to a plain socket that plays the peer.
struct ChannelAndPeer
{
    ChannelAndPeer() : peer(service, AnyLoopbackPort)
    {
        channel = UdpPeerMessageChannel::Create(service, AnyLoopbackPort, peer.local_endpoint());
    }

    ~ChannelAndPeer()
    {
        channel->abort();
        Tavrin::Testing::RunAWhile(service);
    }

    // Starts one read of size bytes; its result lands in result and bytes.
    void Read(std::size_t size)
    {
        buffer.assign(size, '\0');
        done = false;
        channel->async_read_message(boost::asio::buffer(buffer), [this](const boost::system::error_code& e,
                                                                        std::size_t n) {
            result = e;
            bytes.assign(buffer.data(), n);
            done = true;
        });
    }

    void WaitForRead()
    {
        Tavrin::Testing::RunUntil(service, [this] { return done; });
    }

    boost::asio::io_service service;
    udp::socket peer;
    boost::shared_ptr<UdpPeerMessageChannel> channel;
    std::vector<char> buffer;
    boost::system::error_code result;
    std::string bytes;
    bool done = false;
};

TEST(UdpPeerMessageChannel, RegressionATruncatedDatagramFailsTheReadWithMessageSize)
{
    // asio's receive reports a cut datagram as a success of the buffer's length; a
    // cut packet carrying FIN would then end the stream early, a byte lost.
    ChannelAndPeer c;
    c.Read(912);
    c.peer.send_to(boost::asio::buffer(std::string(1000, 'x')), c.channel->GetLocalEndpoint());
    c.WaitForRead();
    EXPECT_EQ(c.result, boost::asio::error::message_size);
    EXPECT_EQ(c.bytes, "");
    // The channel goes on with the next datagram.
    c.Read(912);
    c.peer.send_to(boost::asio::buffer(std::string(912, 'y')), c.channel->GetLocalEndpoint());
    c.WaitForRead();
    EXPECT_FALSE(c.result) << c.result.message();
    EXPECT_EQ(c.bytes, std::string(912, 'y'));
}

TEST(UdpPeerMessageChannel, DatagramsFromOthersAreDroppedAndDontFragmentIsInProbeMode)
{
    ChannelAndPeer c;
    EXPECT_EQ(c.channel->GetMtuDiscoverMode(), IP_PMTUDISC_PROBE);
    udp::socket stranger(c.service, AnyLoopbackPort);
    c.Read(100);
    stranger.send_to(boost::asio::buffer(std::string("not you")), c.channel->GetLocalEndpoint());
    c.peer.send_to(boost::asio::buffer(std::string("peer")), c.channel->GetLocalEndpoint());
    c.WaitForRead();
    EXPECT_FALSE(c.result) << c.result.message();
    EXPECT_EQ(c.bytes, "peer");
}

TEST(UdpPeerMessageChannel, AnIcmpErrorDoesNotEndReading)
{
    ChannelAndPeer c;
    const udp::endpoint peerEndpoint = c.peer.local_endpoint();
    c.Read(100);
    // The peer's port closes: the next datagram to it brings back port unreachable.
    c.peer.close();
    bool written = false;
    c.channel->async_write_message(boost::asio::buffer(std::string("anyone?")),
                                   [&](const boost::system::error_code&, std::size_t) { written = true; });
    Tavrin::Testing::RunUntil(c.service, [&] { return written && c.channel->icmpErrorsSkipped > 0; });
    EXPECT_FALSE(c.done) << c.result.message();
    // The peer is back on the same port and speaks: the read that waited gets it.
    udp::socket back(c.service, peerEndpoint.protocol());
    back.bind(peerEndpoint);
    back.send_to(boost::asio::buffer(std::string("back")), c.channel->GetLocalEndpoint());
    c.WaitForRead();
    EXPECT_FALSE(c.result) << c.result.message();
    EXPECT_EQ(c.bytes, "back");
}

TEST(UdpPeerMessageChannel, TwoStreamsOverLoopbackCarryBytesBothWaysToTheEnd)
{
    // On the real clock: the stream over real sockets, shut down and closed as an
    // owner would.
    boost::asio::io_service service;
    auto a = UdpPeerMessageChannel::Create(service, AnyLoopbackPort, AnyLoopbackPort);
    auto b = UdpPeerMessageChannel::Create(service, AnyLoopbackPort, a->GetLocalEndpoint());
    a->SetPeer(b->GetLocalEndpoint());
    Tavrin::IO::Channels::IStreamChannelPtr streams[2] = {
        Tavrin::Net::ErsatzTcp::ErsatzTcpStreamChannel::Create(a, 65536),
        Tavrin::Net::ErsatzTcp::ErsatzTcpStreamChannel::Create(b, 65536)};
    std::string bytes[2];
    for (int i = 0; i < 2; ++i)
        for (int k = 0; k < 256; ++k)
            bytes[i] += std::string(1024, static_cast<char>('a' + (k + i) % 26));
    Tavrin::Testing::StreamReader readers[2] = {Tavrin::Testing::StreamReader(streams[0]),
                                                Tavrin::Testing::StreamReader(streams[1])};
    Tavrin::Testing::StreamWriter writers[2] = {Tavrin::Testing::StreamWriter(streams[0], bytes[0], 16384),
                                                Tavrin::Testing::StreamWriter(streams[1], bytes[1], 16384)};
    int shutdowns = 0;
    for (int i = 0; i < 2; ++i)
    {
        readers[i].Start();
        streams[i]->async_shutdown_write([&](const boost::system::error_code& e) {
            EXPECT_FALSE(e) << e.message();
            ++shutdowns;
        });
    }
    for (int i = 0; i < 3000 && !(readers[0].done && readers[1].done && shutdowns == 2); ++i)
    {
        service.restart();
        service.run_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ(readers[i].end, boost::asio::error::eof) << readers[i].end.message();
        EXPECT_TRUE(readers[i].data == bytes[1 - i]) << readers[i].data.size() << " bytes";
        EXPECT_EQ(writers[i].completed, writers[i].started);
        streams[i]->close();
        readers[i].Release();
        writers[i].Release();
        streams[i].reset();
    }
    // Both FINs are through at once: the closes end without the linger limit.
    for (int i = 0; i < 100 && (a.use_count() > 1 || b.use_count() > 1); ++i)
    {
        service.restart();
        service.run_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(a.use_count(), 1);
    EXPECT_EQ(b.use_count(), 1);
}

} // namespace
