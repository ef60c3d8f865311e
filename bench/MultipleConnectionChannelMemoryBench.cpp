// The heap of one multiple-connection channel under a hostile peer, counted by a
// replacement of the global operator new and delete that keeps the live bytes of
// the process and their peak. The channel has two loopback TCP connections (the
// transport's constants: segments of 32,738 bytes, a send buffer of 8 and a read
// buffer of 4 of them); its user writes without end and never reads. The peer, a
// script on plain blocking sockets, never reads and never acknowledges: it sends
// segments past a gap, the whole window in order, the same segments again, floods of
// headers without payload for longer than a retransmission time-out, and finally a
// segment past the window on each connection, which fails the connection and, the
// second time, the channel.
//
// The reference is what the channel holds by design, computed from its constants:
// its send buffer, its read buffer with room for the peer's window (the peer's 8
// segments beyond the last acknowledgement), and per connection two
// read buffers of two segments. Printed: the channel's peak heap (the process's peak over
// what it held just before the channel was made) against that reference, and against
// the goal of 1 MiB; then what is left once the channel is gone (should be 0).

#include "IO/IOService.h"
#include "Net/MultipleConnectionChannel/MultipleConnectionChannel.h"
#include "Net/MultipleConnectionChannel/MultipleConnectionSegmentHeader.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "Support/LiveHeapCounter.h"
#include "Support/ServiceThreads.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>


#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

using boost::asio::ip::tcp;
using Tavrin::Net::MultipleConnectionSegmentHeader;

const std::size_t SegmentSize = 32738;
const std::uint64_t OwnInitial = 1000;
const std::uint64_t PeerInitial = 5000;
const std::size_t ChunkBytes = 64 * 1024;

// What the channel holds by design.
const std::size_t SendBuffer = 8 * SegmentSize;
const std::size_t ReadBuffer = 4 * SegmentSize;
const std::size_t PeerWindow = 8 * SegmentSize;
// Per connection, two read buffers of two whole segments (a read carries up to two,
// and the core may hold bytes in place in the one read before). Segments are
// written straight from the send buffer.
const std::size_t PerConnection = 2 * 2 * (SegmentSize + MultipleConnectionSegmentHeader::Size);
const std::size_t Reference = SendBuffer + ReadBuffer + PeerWindow + 2 * PerConnection;
const std::size_t Goal = 1 << 20;

// The peer's side of one connection: segments written through a blocking socket,
// with their own timestamps; it never acknowledges (the acknowledgement stays at our
// initial sequence number) and never reads.
class ScriptedPeer
{
public:
    explicit ScriptedPeer(tcp::socket& socket)
        : m_socket(socket), m_segment(MultipleConnectionSegmentHeader::Size + SegmentSize, 'p')
    {
    }

    // Returns false once the channel has dropped the connection.
    bool Send(std::uint64_t sequence, std::uint32_t length)
    {
        MultipleConnectionSegmentHeader header;
        header.sequence = sequence;
        header.acknowledgement = OwnInitial;
        header.length = length;
        header.timestamp = ++m_timestamp;
        header.echo = 0;
        header.connections = 0x03;
        header.Encode(m_segment.data());
        boost::system::error_code error;
        boost::asio::write(m_socket,
                           boost::asio::buffer(m_segment.data(), MultipleConnectionSegmentHeader::Size + length), error);
        return !error;
    }

private:
    tcp::socket& m_socket;
    std::vector<std::uint8_t> m_segment;
    std::uint32_t m_timestamp = 0;
};

// Writes the chunk again and again until a write fails; never reads. The chunk is
// the caller's, made before the count starts.
class Writer : public std::enable_shared_from_this<Writer>
{
public:
    Writer(const Tavrin::IO::Channels::IStreamChannelPtr& channel, const std::vector<char>& chunk)
        : m_channel(channel), m_chunk(chunk)
    {
    }
    void Next()
    {
        const std::shared_ptr<Writer> self = shared_from_this();
        m_channel->async_write_some(boost::asio::buffer(m_chunk),
                                    [self](const boost::system::error_code& error, std::size_t n) {
                                        self->written += n;
                                        if (!error)
                                            self->Next();
                                    });
    }
    std::atomic<std::size_t> written{0};

private:
    const Tavrin::IO::Channels::IStreamChannelPtr m_channel;
    const std::vector<char>& m_chunk;
};

std::int64_t Live()
{
    return Tavrin::Testing::LiveHeap();
}

} // namespace

int main()
{
    std::signal(SIGPIPE, SIG_IGN);
    Tavrin::Bench::ServiceThreads threads(2);
    boost::asio::io_service peerService;
    tcp::acceptor acceptor(peerService, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    std::vector<Tavrin::IO::Channels::IStreamChannelPtr> ours;
    std::vector<std::unique_ptr<tcp::socket>> theirs;
    for (int number = 0; number < 2; ++number)
    {
        const boost::shared_ptr<Tavrin::Net::Sockets::TcpSocket> socket =
            boost::make_shared<Tavrin::Net::Sockets::TcpSocket>(threads.service);
        socket->connect(acceptor.local_endpoint());
        theirs.emplace_back(new tcp::socket(peerService));
        acceptor.accept(*theirs.back());
        ours.push_back(boost::make_shared<Tavrin::Net::Sockets::TcpStreamChannel>(socket, 0));
    }
    ScriptedPeer peer0(*theirs[0]);
    ScriptedPeer peer1(*theirs[1]);
    std::vector<std::pair<int, std::chrono::steady_clock::time_point>> losses;
    losses.reserve(16);
    std::promise<void> lastLost;
    std::mutex lossMutex;
    const auto began = std::chrono::steady_clock::now();
    std::size_t written = 0;
    std::int64_t before = 0;
    std::int64_t peak = 0;
    std::int64_t midway = 0;
    std::int64_t atEnd = 0;
    const std::vector<char> chunk(ChunkBytes, 'w');
    {
        before = Live();
        Tavrin::Testing::PeakHeapBytes().store(before);
        const Tavrin::Net::MultipleConnectionChannelPtr channel =
            boost::make_shared<Tavrin::Net::MultipleConnectionChannel>(
                threads.service, SegmentSize, SendBuffer, OwnInitial, ReadBuffer, PeerInitial, SegmentSize,
                SegmentSize, ours[0], 0, 1000, [&](int number) {
                    std::lock_guard<std::mutex> lock(lossMutex);
                    losses.emplace_back(number, std::chrono::steady_clock::now());
                    if (number == -1)
                        lastLost.set_value();
                });
        channel->AddChannel(ours[1], 1);
        const std::shared_ptr<Writer> writer = std::make_shared<Writer>(channel, chunk);
        writer->Next();

        // Past a gap, then the window in order, then again: all of it held while
        // the user reads nothing.
        for (int i = 0; i < 4; ++i)
            peer0.Send(PeerInitial + 2 * SegmentSize, SegmentSize);
        for (std::uint64_t k = 0; k < 8; ++k)
            peer0.Send(PeerInitial + k * SegmentSize, SegmentSize);
        for (int i = 0; i < 4; ++i)
            peer1.Send(PeerInitial, SegmentSize);
        // Our acknowledgement (of what the read buffer has room for) has gone out by
        // now, and with it the window has moved on by the read buffer.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        for (std::uint64_t k = 8; k < 12; ++k)
            peer0.Send(PeerInitial + k * SegmentSize, SegmentSize);
        // Headers without payload, past a retransmission time-out (3 s).
        const std::uint64_t next = PeerInitial + 12 * SegmentSize;
        for (int round = 0; round < 35; ++round)
        {
            for (int i = 0; i < 2000; ++i)
            {
                peer0.Send(next, 0);
                peer1.Send(next, 0);
            }
            if (round == 17)
                midway = Live();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        atEnd = Live();
        // Past the window: each connection fails, the second one with the channel.
        peer1.Send(next, SegmentSize);
        peer0.Send(next, SegmentSize);
        const bool failed = lastLost.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        peak = Tavrin::Testing::PeakHeapBytes().load() - before;
        written = writer->written;
        channel->abort();
        if (!failed)
        {
            std::printf("the channel did not fail on a segment past the window\n");
            return 1;
        }
    }
    // The completions still queued hold the channel: let them run.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::int64_t left = Live() - before;

    std::printf("user wrote %zu bytes (the send buffer), the peer flooded %d connections\n", written, 2);
    for (const auto& loss : losses)
        std::printf("connection %d dropped after %.2f s\n", loss.first,
                    std::chrono::duration<double>(loss.second - began).count());
    // The two segments past the window travel on two connections, so either may fail
    // first; the channel goes with the second.
    if (losses.size() != 2 || (losses[0].first != 0 && losses[0].first != 1) || losses[1].first != -1)
        std::printf("UNEXPECTED: the connections were not dropped by the segments past the window alone\n");
    std::printf("\nreference: the channel's fixed buffers plus the peer's window, %zu bytes\n", Reference);
    std::printf("channel heap: peak %lld bytes, midway %lld, at the end of the flood %lld, left after it %lld\n",
                static_cast<long long>(peak), static_cast<long long>(midway - before),
                static_cast<long long>(atEnd - before), static_cast<long long>(left));
    std::printf("peak / reference: %.3f; peak / 1 MiB: %.3f (goal < 1)\n", static_cast<double>(peak) / Reference,
                static_cast<double>(peak) / Goal);
    return 0;
}
