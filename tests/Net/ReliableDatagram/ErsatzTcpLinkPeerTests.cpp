// The reliable stream through the link emulator (tools/netemu): two network
// namespaces of the test's own joined by a TUN pair with delay, loss, duplication
// and reordering, one UDP socket in each. Needs root and /dev/net/tun; skipped with
// the reason when either is missing.

#include "Net/ReliableDatagram/ErsatzTcpStreamChannel.h"
#include "Net/ReliableDatagram/EmulatedLink.h"
#include "Support/UdpPeerMessageChannel.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Crypto/HashAlgorithmSha256OpenSsl.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using Tavrin::Testing::EmulatedLink;
using Tavrin::Testing::TunAvailable;
using Tavrin::Testing::UdpPeerMessageChannel;
using udp = boost::asio::ip::udp;

namespace {

// The high half of each byte comes first, so 0x3A becomes "3a". Writer and reader digests both
// pass through here and compare as text.
std::string Hex(const Tavrin::Utility::SimpleBuffer& digest)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < digest.GetSize(); ++i)
    {
        text.push_back(digits[digest.GetData()[i] >> 4]);
        text.push_back(digits[digest.GetData()[i] & 15]);
    }
    return text;
}

// Writes total bytes (chunks of a fixed random block, each stamped with its number)
// with two writes outstanding, digesting what it writes, then shuts down.
class BulkWriter
{
public:
    static constexpr std::size_t Chunk = 131072;

    // Digest and buffers must be ready before Next runs, because Next fills a buffer and starts a
    // write at once. The buffers are not resized after that, since pending writes point into them.
    // A total of 0 shuts down straight from here.
    BulkWriter(const Tavrin::IO::Channels::IStreamChannelPtr& stream, std::uint64_t total, unsigned seed)
        : m_stream(stream), m_total(total), m_block(Chunk)
    {
        std::uint32_t x = seed * 2654435761u + 7;
        for (char& c : m_block)
        {
            // A linear congruential step modulo 2^32. Its low bits repeat after short periods, so
            // the top byte is taken. The two seeds give different blocks, so the directions cannot
            // be mistaken for each other.
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        m_digest.Init();
        for (int i = 0; i < 2; ++i)
            m_buffers[i].resize(Chunk);
        Next(0);
        Next(1);
    }

    bool shutDown = false;
    boost::system::error_code error;
    std::string digest;

private:
    // Starts the next write in this slot, or retires the slot once everything is queued. A
    // completed write calls it again for its own slot, so a buffer is refilled only when its write
    // is over. A failed write does not come back: its slot is not counted idle, shutDown stays
    // false and digest stays empty.
    void Next(int slot)
    {
        if (m_queued >= m_total)
        {
            // The first slot to find nothing left only counts itself, as the other may still be
            // writing. The second knows that both writes are complete, so the digest is final and
            // the shutdown comes after all data.
            if (++m_idle == 2)
            {
                digest = Hex(m_digest.Final());
                m_stream->async_shutdown_write([this](const boost::system::error_code& e) {
                    error = e;
                    shutDown = true;
                });
            }
            return;
        }
        std::vector<char>& buffer = m_buffers[slot];
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(Chunk, m_total - m_queued));
        std::memcpy(buffer.data(), m_block.data(), n);
        // Chunk 0 is stamped 0, chunk 1 is stamped 1, and so on. Without the stamp full chunks
        // would be equal, and swapping two would not change the digest. The copy stops at n for a
        // last chunk under 8 bytes.
        const std::uint64_t number = m_queued / Chunk;
        std::memcpy(buffer.data(), &number, std::min<std::size_t>(n, sizeof number));
        m_digest.Update(buffer.data(), n);
        m_queued += n;
        // Both slots write to one stream, so a chunk has to go down in one piece. Asio's own
        // transfer_all passes at most 65536 bytes to each async_write_some, which would leave room
        // for the other slot's chunk between two halves of this one.
        boost::asio::async_write(*m_stream, boost::asio::buffer(buffer.data(), n),
                                 Tavrin::IO::Channels::IStreamChannel::transfer_all_unchunked_t(n),
                                 [this, slot](const boost::system::error_code& e, std::size_t) {
                                     if (e)
                                     {
                                         error = e;
                                         return;
                                     }
                                     Next(slot);
                                 });
    }

    const Tavrin::IO::Channels::IStreamChannelPtr m_stream;
    const std::uint64_t m_total;
    std::vector<char> m_block;
    std::vector<char> m_buffers[2];
    std::uint64_t m_queued = 0;
    int m_idle = 0;
    Tavrin::Utility::HashAlgorithmSha256OpenSsl m_digest;
};

// Reads to the end, digesting.
class BulkReader
{
public:
    explicit BulkReader(const Tavrin::IO::Channels::IStreamChannelPtr& stream) : m_stream(stream), m_buffer(65536)
    {
        m_digest.Init();
        Read();
    }

    std::uint64_t received = 0;
    bool done = false;
    boost::system::error_code end;
    std::string digest;

private:
    // Keeps one read outstanding and starts the next from its callback until an error arrives. The
    // end of the stream is reported as an error too, so done alone does not mean success: end
    // tells eof from a failure.
    void Read()
    {
        m_stream->async_read_some(boost::asio::buffer(m_buffer), [this](const boost::system::error_code& e,
                                                                        std::size_t n) {
            m_digest.Update(m_buffer.data(), n);
            received += n;
            if (!e)
                return Read();
            end = e;
            digest = Hex(m_digest.Final());
            done = true;
        });
    }

    const Tavrin::IO::Channels::IStreamChannelPtr m_stream;
    std::vector<char> m_buffer;
    Tavrin::Utility::HashAlgorithmSha256OpenSsl m_digest;
};

TEST(ErsatzTcpLink, BulkBothWaysThroughALossyReorderingLinkArrivesWhole)
{
    if (!TunAvailable())
        GTEST_SKIP() << "/dev/net/tun is not usable here: the link emulator needs it";
    // 256 MiB each way; the sanitizer build moves about 1 MB/s each way through the
    // lossy link, so it sends 24 MiB to stay within its three minutes.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::uint64_t total = 24ull << 20;
#else
    const std::uint64_t total = 256ull << 20;
#endif
    // Both passes use a link of MTU 1500; only the value given to the channels differs.
    for (const std::uint64_t interfaceMtu : {std::uint64_t(1500), std::uint64_t(0)})
    {
        SCOPED_TRACE("interface MTU " + std::to_string(interfaceMtu));
        EmulatedLink link(TAVRIN_NETEMU, {"--delay-ab", "1", "--delay-ba", "1", "--loss", "2", "--dup", "1", "--reorder", "2",
                           "--reorder-delay", "3", "--duration", "600", "--seed", "5"},
                          1500);
        if (!link.a.Available() || !link.b.Available())
            GTEST_SKIP() << "network namespaces are not permitted here (they need root)";
        ASSERT_TRUE(link.ready);
        boost::asio::io_service service;
        const udp::endpoint addressA(boost::asio::ip::make_address_v4("10.77.1.1"), 0);
        const udp::endpoint addressB(boost::asio::ip::make_address_v4("10.77.1.2"), 0);
        // A socket belongs to the network namespace it was created in, so only the creation runs
        // inside, and one service then drives both. Port 0 lets the system choose, so the real
        // endpoints are known only afterwards and are exchanged before the streams start.
        auto channelA = link.a.Inside([&] { return UdpPeerMessageChannel::Create(service, addressA, addressB); });
        auto channelB = link.b.Inside([&] { return UdpPeerMessageChannel::Create(service, addressB, addressA); });
        channelA->SetPeer(channelB->GetLocalEndpoint());
        channelB->SetPeer(channelA->GetLocalEndpoint());
        Tavrin::IO::Channels::IStreamChannelPtr streams[2] = {
            Tavrin::Net::ErsatzTcp::ErsatzTcpStreamChannel::Create(channelA, interfaceMtu),
            Tavrin::Net::ErsatzTcp::ErsatzTcpStreamChannel::Create(channelB, interfaceMtu)};
        const auto started = std::chrono::steady_clock::now();
        std::unique_ptr<BulkWriter> writers[2] = {std::unique_ptr<BulkWriter>(new BulkWriter(streams[0], total, 1)),
                                                  std::unique_ptr<BulkWriter>(new BulkWriter(streams[1], total, 2))};
        std::unique_ptr<BulkReader> readers[2] = {std::unique_ptr<BulkReader>(new BulkReader(streams[0])),
                                                  std::unique_ptr<BulkReader>(new BulkReader(streams[1]))};
        const auto deadline = started + std::chrono::minutes(3);
        // Runs in 50 ms slices to look at the flags and the deadline in between. Once the service
        // has run out of work it counts as stopped, and without restart the next run_for would
        // return at once.
        while (!(readers[0]->done && readers[1]->done && writers[0]->shutDown && writers[1]->shutDown) &&
               std::chrono::steady_clock::now() < deadline)
        {
            service.restart();
            service.run_for(std::chrono::milliseconds(50));
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::cout << (total >> 20) << " MiB each way at interface MTU " << interfaceMtu << ": " << seconds << " s ("
                  << readers[1]->received << " and " << readers[0]->received << " bytes)" << std::endl;
        // A failed write or a missed deadline leaves shutDown false. Reader i receives what writer
        // 1 - i sent, hence the crossed digests; the byte count tells missing data from changed
        // data.
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_TRUE(writers[i]->shutDown) << writers[i]->error.message();
            EXPECT_FALSE(writers[i]->error) << writers[i]->error.message();
            EXPECT_EQ(readers[i]->end, boost::asio::error::eof) << readers[i]->end.message();
            EXPECT_EQ(readers[i]->received, total);
            EXPECT_EQ(readers[i]->digest, writers[1 - i]->digest);
        }
        // The owner closes and lets go.
        for (int i = 0; i < 2; ++i)
        {
            streams[i]->close();
            streams[i].reset();
            writers[i].reset();
            readers[i].reset();
        }
        // Both FINs are through: the closes end without waiting for the limit.
        for (int i = 0; i < 600 && (channelA.use_count() > 1 || channelB.use_count() > 1); ++i)
        {
            service.restart();
            service.run_for(std::chrono::milliseconds(20));
        }
        // The one reference left is this test's own; a second means something still holds the
        // channel after its owner let go. The wait above allows 600 slices of 20 ms, 12 s in all.
        EXPECT_EQ(channelA.use_count(), 1) << "a close did not finish";
        EXPECT_EQ(channelB.use_count(), 1) << "a close did not finish";
        // HasFailure covers the whole test, so a failure in the first pass also prints the second
        // pass's log.
        if (HasFailure())
            std::cout << link.Log();
        service.restart();
        service.run_for(std::chrono::milliseconds(50));
    }
}

} // namespace
