#pragma once

// The user of one stream channel in a test: writes a number of bytes of a seeded
// pattern (in writes of up to 64 KiB), then shuts the sending side down; reads until
// the end of stream or an error. Both directions keep a SHA-256 of their bytes, so
// that a test compares what one side wrote with what the other read. Completions run
// on the channel's I/O threads; Wait blocks the test until the started directions
// are done, or a watchdog runs out (a hang ends the test rather than the run).

#include "IO/Channels/IStreamChannel.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Crypto/HashAlgorithmSha256OpenSsl.h"

#include <boost/asio/buffer.hpp>
#include <boost/bind/bind.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

class StreamTraffic : public boost::enable_shared_from_this<StreamTraffic>
{
public:
    struct Direction
    {
        bool started = false;
        bool done = false;
        boost::system::error_code error; // the write side: of the shut-down, or of a write
        std::uint64_t bytes = 0;
        std::string sha256;
        // Calls of the completion of each operation, for the test to compare.
        int operations = 0;
        int completions = 0;
    };

    static constexpr std::size_t ChunkSize = 64 * 1024;

    StreamTraffic(const IO::Channels::IStreamChannelPtr& channel, std::uint64_t total, std::uint32_t seed)
        : m_channel(channel), m_total(total), m_pattern(Pattern(seed))
    {
        m_writeHash.Init();
        m_readHash.Init();
    }

    // Called on an I/O thread once the writes and the shut-down are done.
    std::function<void(const boost::system::error_code&)> onWritten;

    void StartWriting()
    {
        Lock lock(m_mutex);
        m_written.started = true;
        WriteNext();
    }

    void StartReading()
    {
        Lock lock(m_mutex);
        m_read.started = true;
        ReadNext();
    }

    // Whether every started direction finished within the watchdog.
    bool Wait(std::chrono::seconds watchdog)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, watchdog, [this] {
            return (!m_written.started || m_written.done) && (!m_read.started || m_read.done);
        });
    }

    // Whether at least the given bytes were read, or reading ended, within the watchdog.
    bool WaitForRead(std::uint64_t bytes, std::chrono::seconds watchdog)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, watchdog, [this, bytes] { return m_read.bytes >= bytes || m_read.done; });
    }

    Direction Written()
    {
        Lock lock(m_mutex);
        return m_written;
    }
    Direction Read()
    {
        Lock lock(m_mutex);
        return m_read;
    }

private:
    typedef std::lock_guard<std::mutex> Lock;

    // A prime length, so that no power-of-two shift of the stream matches itself.
    static const std::vector<std::uint8_t>& Pattern(std::uint32_t seed)
    {
        static std::mutex mutex;
        // A map: a pattern handed out stays where it is while others are added.
        static std::map<std::uint32_t, std::vector<std::uint8_t>> patterns;
        Lock lock(mutex);
        std::vector<std::uint8_t>& bytes = patterns[seed];
        if (bytes.empty())
        {
            std::mt19937 random(seed);
            bytes.resize(1000003);
            for (std::uint8_t& byte : bytes)
                byte = static_cast<std::uint8_t>(random());
        }
        return bytes;
    }

    static std::string Hex(const Utility::SimpleBuffer& digest)
    {
        static const char* digits = "0123456789abcdef";
        std::string hex;
        for (std::size_t i = 0; i < digest.GetSize(); ++i)
        {
            hex += digits[digest.GetData()[i] >> 4];
            hex += digits[digest.GetData()[i] & 15];
        }
        return hex;
    }

    // Under the mutex.
    void WriteNext()
    {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(ChunkSize, m_total - m_written.bytes));
        if (n == 0)
        {
            ++m_written.operations;
            m_channel->async_shutdown_write(
                boost::bind(&StreamTraffic::OnShutdown, shared_from_this(), boost::placeholders::_1));
            return;
        }
        m_writeBuffer.resize(n);
        for (std::size_t done = 0; done < n;)
        {
            const std::size_t at = static_cast<std::size_t>((m_written.bytes + done) % m_pattern.size());
            const std::size_t piece = std::min(n - done, m_pattern.size() - at);
            std::copy(m_pattern.begin() + at, m_pattern.begin() + at + piece, m_writeBuffer.begin() + done);
            done += piece;
        }
        ++m_written.operations;
        m_channel->async_write_some(boost::asio::buffer(m_writeBuffer),
                                    boost::bind(&StreamTraffic::OnWrite, shared_from_this(),
                                                boost::placeholders::_1, boost::placeholders::_2));
    }

    void OnWrite(const boost::system::error_code& error, std::size_t n)
    {
        Lock lock(m_mutex);
        ++m_written.completions;
        m_writeHash.Update(m_writeBuffer.data(), n);
        m_written.bytes += n;
        if (error)
            return FinishWriting(error);
        WriteNext();
    }

    void OnShutdown(const boost::system::error_code& error)
    {
        std::function<void(const boost::system::error_code&)> then;
        {
            Lock lock(m_mutex);
            ++m_written.completions;
            FinishWriting(error);
            then = onWritten;
        }
        if (then)
            then(error);
    }

    void FinishWriting(const boost::system::error_code& error)
    {
        m_written.error = error;
        m_written.sha256 = Hex(m_writeHash.Final());
        m_written.done = true;
        m_changed.notify_all();
    }

    void ReadNext()
    {
        m_readBuffer.resize(ChunkSize);
        ++m_read.operations;
        m_channel->async_read_some(boost::asio::buffer(m_readBuffer),
                                   boost::bind(&StreamTraffic::OnRead, shared_from_this(), boost::placeholders::_1,
                                               boost::placeholders::_2));
    }

    void OnRead(const boost::system::error_code& error, std::size_t n)
    {
        Lock lock(m_mutex);
        ++m_read.completions;
        m_readHash.Update(m_readBuffer.data(), n);
        m_read.bytes += n;
        m_changed.notify_all();
        if (!error)
            return ReadNext();
        m_read.error = error;
        m_read.sha256 = Hex(m_readHash.Final());
        m_read.done = true;
        m_changed.notify_all();
    }

    const IO::Channels::IStreamChannelPtr m_channel;
    const std::uint64_t m_total;
    const std::vector<std::uint8_t>& m_pattern;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Direction m_written;
    Direction m_read;
    std::vector<std::uint8_t> m_writeBuffer;
    std::vector<std::uint8_t> m_readBuffer;
    Utility::HashAlgorithmSha256OpenSsl m_writeHash;
    Utility::HashAlgorithmSha256OpenSsl m_readHash;
};

} // namespace Testing
} // namespace Tavrin
