#pragma once
// The user of one peer-to-peer stream in a test: writes a number of pseudo-random
// bytes (in writes of up to 64 KiB) and reads until the stream ends or fails. Both
// digests are SHA-256, as hex; the received one covers the first count bytes, and
// whatever comes after them is only counted (the test checks there was nothing),
// since the digest is final by then.
//
// The writes may be held at a mark the test moves (Allow), so that a test does
// something to the paths under the stream at a known point of it; and the pump may
// shut its sending side down after the last byte, so that the peer reads the end of
// stream once it has everything.
#include "IO/Channels/IStreamChannel.h"
#include "Utility/Crypto/HashAlgorithmSha256OpenSsl.h"
#include "Utility/Text/HexEncoding.h"

#include <boost/asio/buffer.hpp>
#include <boost/enable_shared_from_this.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

class StreamPump : public boost::enable_shared_from_this<StreamPump>
{
public:
    static constexpr std::size_t ChunkSize = 64 * 1024;

    StreamPump(const IO::Channels::IStreamChannelPtr& stream, std::uint64_t count, std::uint32_t seed,
               bool shutdownAtEnd = false)
        : m_stream(stream)
        , m_left(count)
        , m_expected(count)
        , m_state(seed)
        , m_shutdownAtEnd(shutdownAtEnd)
        , m_chunk(ChunkSize)
        , m_read(ChunkSize)
    {
        m_sentDigest.Init();
        m_receivedDigest.Init();
    }
    void Start()
    {
        Write();
        Read();
    }
    // Lets the writes go on up to total bytes written in all (from any thread: a held
    // pump has no write in flight, so the caller starts the next one).
    void Allow(std::uint64_t total)
    {
        {
            std::lock_guard<std::mutex> lock(m_gate);
            m_allowed = total;
            if (!m_held)
                return;
            m_held = false;
        }
        Write();
    }
    // The digest of what was sent (or why a write or the shut-down failed), once all is sent.
    std::future<std::string> sent() { return m_sentPromise.get_future(); }
    std::future<std::string> received() { return m_receivedPromise.get_future(); }
    std::future<boost::system::error_code> readEnd() { return m_readEndPromise.get_future(); }
    // Bytes read so far; final once readEnd() is ready (no read runs after it).
    std::uint64_t receivedBytes() const { return m_received; }

private:
    void Write()
    {
        if (m_left == 0)
            return Finish();
        std::uint64_t allowed = 0;
        {
            std::lock_guard<std::mutex> lock(m_gate);
            if (m_written >= m_allowed)
            {
                m_held = true;
                return;
            }
            allowed = m_allowed - m_written;
        }
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(std::min<std::uint64_t>(m_left, ChunkSize), allowed));
        for (std::size_t i = 0; i < n; ++i)
        {
            m_state ^= m_state << 13;
            m_state ^= m_state >> 17;
            m_state ^= m_state << 5;
            m_chunk[i] = static_cast<unsigned char>(m_state);
        }
        m_sentDigest.Update(m_chunk.data(), n);
        m_offset = 0;
        m_pending = n;
        WriteSome();
    }
    void WriteSome()
    {
        const auto self = shared_from_this();
        m_stream->async_write_some(boost::asio::buffer(m_chunk.data() + m_offset, m_pending - m_offset),
                                   [self](const boost::system::error_code& error, std::size_t n) {
                                       if (error)
                                           return self->m_sentPromise.set_value("write failed: " + error.message());
                                       self->m_offset += n;
                                       self->m_left -= n;
                                       self->m_written += n;
                                       if (self->m_offset < self->m_pending)
                                           return self->WriteSome();
                                       self->Write();
                                   });
    }
    void Finish()
    {
        const std::string digest = Utility::ToHexString(m_sentDigest.Final());
        if (!m_shutdownAtEnd)
            return m_sentPromise.set_value(digest);
        const auto self = shared_from_this();
        m_stream->async_shutdown_write([self, digest](const boost::system::error_code& error) {
            self->m_sentPromise.set_value(error ? "shut-down failed: " + error.message() : digest);
        });
    }
    void Read()
    {
        const auto self = shared_from_this();
        m_stream->async_read_some(boost::asio::buffer(m_read), [self](const boost::system::error_code& error,
                                                                     std::size_t n) {
            if (!self->m_receivedDone && n > 0)
                self->m_receivedDigest.Update(self->m_read.data(), n);
            self->m_received += n;
            if (!self->m_receivedDone && (error || self->m_received >= self->m_expected))
            {
                self->m_receivedDone = true;
                self->m_receivedPromise.set_value(Utility::ToHexString(self->m_receivedDigest.Final()));
            }
            if (!error)
                return self->Read();
            self->m_readEndPromise.set_value(error);
        });
    }

    const IO::Channels::IStreamChannelPtr m_stream;
    std::uint64_t m_left;
    const std::uint64_t m_expected;
    std::atomic<std::uint64_t> m_received{0};
    std::uint64_t m_written = 0;
    std::mutex m_gate;
    std::uint64_t m_allowed = std::numeric_limits<std::uint64_t>::max();
    bool m_held = false;
    std::uint32_t m_state;
    const bool m_shutdownAtEnd;
    std::vector<unsigned char> m_chunk;
    std::vector<unsigned char> m_read;
    std::size_t m_offset = 0;
    std::size_t m_pending = 0;
    bool m_receivedDone = false;
    Utility::HashAlgorithmSha256OpenSsl m_sentDigest;
    Utility::HashAlgorithmSha256OpenSsl m_receivedDigest;
    std::promise<std::string> m_sentPromise;
    std::promise<std::string> m_receivedPromise;
    std::promise<boost::system::error_code> m_readEndPromise;
};

} // namespace Testing
} // namespace Tavrin
