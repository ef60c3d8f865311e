#pragma once

// A stream channel that plays a fixed input to its reader, at most chunk bytes per
// read, then end of stream; writes take at most chunk bytes each and are kept.
// Every completion is posted. For failure injection the operations (reads, writes
// and shut-downs) are counted from 0, and the one numbered failAt fails with
// failWith, as does every later one once the channel is closed or aborted.
// Single-threaded: the test runs the service on its own thread.

#include "IO/Channels/IStreamChannel.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/bind/bind.hpp>

#include <algorithm>
#include <cstring>
#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {
namespace Testing {

class StunChunkedStreamChannel : public IO::Channels::IStreamChannel
{
public:
    StunChunkedStreamChannel(boost::asio::io_context& service, const std::string& input, std::size_t chunk,
                             int lockLevel = 0)
        : IStreamChannel("[StunChunkedStreamChannel TESTTEST] ")
        , m_service(service)
        , m_input(input)
        , m_chunk(chunk == 0 ? 1 : chunk)
        , m_lockLevel(lockLevel)
    {
    }

    // More input for the reader (after what is there); a read waiting for it gets it.
    void Append(const std::string& bytes)
    {
        m_input += bytes;
        if (!m_parked)
            return;
        IO::Channels::IOHandler parked;
        parked.swap(m_parked);
        Serve(m_parkedBuffer, parked);
    }

    // Bytes handed to the reader so far.
    std::size_t consumed = 0;
    std::string written;
    int operations = 0;
    int shutdowns = 0;
    int closes = 0;
    int aborts = 0;
    int failAt = -1;
    boost::system::error_code failWith = boost::asio::error::connection_reset;
    // At the end of the input: end of stream, or (false) a read that never completes
    // until the channel is closed or aborted, as an idle peer's.
    bool endAtEnd = true;

private:
    IO::io_service& GetIOServiceImpl() override { return m_service; }
    IStreamChannel& GetLowestLayerImpl() override { return *this; }
    const IStreamChannel& GetLowestLayerImpl() const override { return *this; }
    int GetLockLevelImpl() override { return m_lockLevel; }

    bool Fails() { return operations++ == failAt || closes != 0 || aborts != 0; }

    void AsyncReadSomeImpl(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler) override
    {
        if (Fails())
            return Post(handler, closes != 0 || aborts != 0 ? boost::asio::error::operation_aborted : failWith, 0);
        if (consumed == m_input.size())
        {
            if (endAtEnd)
                return Post(handler, boost::asio::error::eof, 0);
            m_parked = handler;
            m_parkedBuffer = buffer;
            return;
        }
        Serve(buffer, handler);
    }

    void Serve(const boost::asio::mutable_buffer& buffer, const IO::Channels::IOHandler& handler)
    {
        const std::size_t n = std::min({m_chunk, buffer.size(), m_input.size() - consumed});
        std::memcpy(buffer.data(), m_input.data() + consumed, n);
        consumed += n;
        Post(handler, boost::system::error_code(), n);
    }

    void AsyncWriteSomeImpl(const boost::asio::const_buffer& buffer, const IO::Channels::IOHandler& handler) override
    {
        if (Fails())
            return Post(handler, closes != 0 || aborts != 0 ? boost::asio::error::operation_aborted : failWith, 0);
        const std::size_t n = std::min(m_chunk, buffer.size());
        written.append(static_cast<const char*>(buffer.data()), n);
        Post(handler, boost::system::error_code(), n);
    }

    void AsyncShutdownWriteImpl(const IO::Channels::SimpleHandler& handler) override
    {
        ++shutdowns;
        const boost::system::error_code error =
            Fails() ? (closes != 0 || aborts != 0 ? boost::asio::error::operation_aborted : failWith)
                    : boost::system::error_code();
        boost::asio::post(m_service, boost::bind(handler, error));
    }

    void CloseImpl() override
    {
        ++closes;
        EndParked();
    }
    void AbortImpl() override
    {
        ++aborts;
        EndParked();
    }

    void EndParked()
    {
        if (!m_parked)
            return;
        IO::Channels::IOHandler parked;
        parked.swap(m_parked);
        Post(parked, boost::asio::error::operation_aborted, 0);
    }

    void Post(const IO::Channels::IOHandler& handler, const boost::system::error_code& error, std::size_t n)
    {
        boost::asio::post(m_service, boost::bind(handler, error, n));
    }

    boost::asio::io_context& m_service;
    std::string m_input;
    const std::size_t m_chunk;
    const int m_lockLevel;
    IO::Channels::IOHandler m_parked;
    boost::asio::mutable_buffer m_parkedBuffer;
};

} // namespace Testing
} // namespace Stun
} // namespace Net
} // namespace Tavrin
