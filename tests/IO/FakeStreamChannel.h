#pragma once

// A stream channel whose operations wait for the test: each read, write and
// shut-down is recorded and completes (posted, as the interface promises) when the
// test says so, or at once when the automatic modes are on. abort() completes what
// is outstanding with operation_aborted. Thread-safe, so that completions may be
// delivered from any thread.

#include "IO/Channels/IStreamChannel.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {

class FakeStreamChannel : public IO::Channels::IStreamChannel
{
public:
    explicit FakeStreamChannel(IO::io_service& service, int lockLevel = 7)
        : IStreamChannel("[FakeStreamChannel TESTTEST] ")
        , m_service(service)
        , m_lockLevel(lockLevel)
    {
    }

    // Reads.
    bool HasPendingRead()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<bool>(m_readHandler);
    }
    std::size_t PendingReadSize()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_readBuffer.size();
    }
    // Completes the pending read with as much of data as fits (all of it must fit).
    void CompleteRead(const std::string& data, const boost::system::error_code& error = boost::system::error_code())
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_readHandler || data.size() > m_readBuffer.size())
            throw std::logic_error("no read pending that holds the data");
        std::memcpy(m_readBuffer.data(), data.data(), data.size());
        PostLocked(m_readHandler, error, data.size());
    }

    // Takes the pending read's handler out, for a test that calls it itself.
    IO::Channels::IOHandler TakeReadHandler()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        IO::Channels::IOHandler handler;
        handler.swap(m_readHandler);
        return handler;
    }

    // Writes: with autoWrite every write is taken whole at once.
    bool autoWrite = true;
    bool HasPendingWrite()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return static_cast<bool>(m_writeHandler);
    }
    // Takes the pending write's handler out, for a test that calls it itself.
    IO::Channels::IOHandler TakeWriteHandler()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        IO::Channels::IOHandler handler;
        handler.swap(m_writeHandler);
        return handler;
    }

    // What has been written so far, for a test that polls while an I/O thread writes.
    std::string WrittenSoFar()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return written;
    }

    void CompleteWrite(std::size_t n, const boost::system::error_code& error = boost::system::error_code())
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_writeHandler || n > m_writeBuffer.size())
            throw std::logic_error("no write pending of that size");
        written.append(static_cast<const char*>(m_writeBuffer.data()), n);
        PostLocked(m_writeHandler, error, n);
    }

    // Shut-downs complete at once with shutdownResult.
    boost::system::error_code shutdownResult;

    // What happened, for the test to look at (under no lock: read once idle). The
    // counts may also be polled while an I/O thread is still at work.
    std::string written;
    std::vector<std::size_t> readRequests;
    std::vector<std::size_t> writeRequests;
    std::atomic<int> shutdowns{0};
    std::atomic<int> closes{0};
    std::atomic<int> aborts{0};
    // Called by abort(), after the outstanding operations were failed.
    std::function<void()> onAbort;

private:
    IO::io_service& GetIOServiceImpl() override { return m_service; }
    IStreamChannel& GetLowestLayerImpl() override { return *this; }
    const IStreamChannel& GetLowestLayerImpl() const override { return *this; }
    int GetLockLevelImpl() override { return m_lockLevel; }

    void AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        readRequests.push_back(buffer.size());
        if (m_readHandler)
            return Post(handler, boost::asio::error::already_started, 0);
        if (buffer.size() == 0)
            return Post(handler, boost::system::error_code(), 0);
        m_readBuffer = buffer;
        m_readHandler = handler;
    }

    void AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer, const IO::Channels::IOHandler& handler) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        writeRequests.push_back(buffer.size());
        if (m_writeHandler)
            return Post(handler, boost::asio::error::already_started, 0);
        if (autoWrite)
        {
            written.append(static_cast<const char*>(buffer.data()), buffer.size());
            return Post(handler, boost::system::error_code(), buffer.size());
        }
        m_writeBuffer = buffer;
        m_writeHandler = handler;
    }

    void AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++shutdowns;
        m_service.post(boost::bind(handler, shutdownResult));
    }

    void CloseImpl() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++closes;
    }

    void AbortImpl() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++aborts;
            if (m_readHandler)
                PostLocked(m_readHandler, boost::asio::error::operation_aborted, 0);
            if (m_writeHandler)
                PostLocked(m_writeHandler, boost::asio::error::operation_aborted, 0);
        }
        if (onAbort)
            onAbort();
    }

    void Post(const IO::Channels::IOHandler& handler, const boost::system::error_code& error, std::size_t n)
    {
        m_service.post(boost::bind(handler, error, n));
    }

    // Posts and forgets the pending handler.
    void PostLocked(IO::Channels::IOHandler& pending, const boost::system::error_code& error, std::size_t n)
    {
        IO::Channels::IOHandler handler;
        handler.swap(pending);
        Post(handler, error, n);
    }

    std::mutex m_mutex;
    IO::io_service& m_service;
    const int m_lockLevel;
    boost::asio::mutable_buffer m_readBuffer;
    IO::Channels::IOHandler m_readHandler;
    boost::asio::const_buffer m_writeBuffer;
    IO::Channels::IOHandler m_writeHandler;
};

// Runs every handler that is ready or becomes ready on service, on this thread.
inline std::size_t Drain(IO::io_service& service)
{
    service.restart();
    std::size_t ran = 0;
    while (std::size_t n = service.poll())
        ran += n;
    return ran;
}

} // namespace Testing
} // namespace Tavrin
