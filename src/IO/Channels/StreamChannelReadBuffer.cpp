/*
 * Matches incoming bytes with reads, whichever comes first. AsyncRead takes from the ring or
 * queues the read, and OnReceived fills queued reads before storing the rest. A read is queued
 * only while the ring is empty, and bytes enter the ring only when no read is queued, so byte
 * order is kept without comparing the two.
 */
#include "IO/Channels/StreamChannelReadBuffer.h"

#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/bind/bind.hpp>

#include <algorithm>
#include <cstring>

namespace Tavrin {
namespace IO {
namespace Channels {

// The ring is built from m_capacity, which must therefore stay declared before m_ring.
StreamChannelReadBuffer::StreamChannelReadBuffer(IO::io_service& service, std::size_t capacity)
    : m_mutex(TAVRIN_SOURCE_LOCATION, 0)
    , m_service(service)
    , m_capacity(capacity == 0 ? RingByteBuffer::Unbounded : capacity)
    , m_ring(capacity, m_capacity)
    , m_error(0, boost::system::system_category())
{
}

std::size_t StreamChannelReadBuffer::GetBufferedSize()
{
    Threading::ScopedLock lock(m_mutex);
    return m_ring.GetUsedSize();
}

void StreamChannelReadBuffer::PostCompletion(IO::io_service& service, const IOHandler& handler,
                                             const boost::system::error_code& error, std::size_t n)
{
    service.post(boost::bind(handler, error, n));
}

void StreamChannelReadBuffer::Post(const IOHandler& handler, const boost::system::error_code& error, std::size_t n)
{
    PostCompletion(m_service, handler, error, n);
}

void StreamChannelReadBuffer::AsyncRead(const boost::asio::mutable_buffer& buffer, const IOHandler& handler)
{
    Threading::ScopedLock lock(m_mutex);
    if (buffer.size() == 0)
    {
        Post(handler, m_error, 0);
    }
    else if (m_ring.GetUsedSize() > 0)
    {
        const std::size_t n = std::min(m_ring.GetUsedSize(), buffer.size());
        m_ring.Read(buffer.data(), 0, n);
        Post(handler, boost::system::error_code(), n);
    }
    else if (!m_error)
    {
        m_pendingReads.push_back(PendingRead{buffer, handler});
    }
    else
    {
        Post(handler, m_error, 0);
    }
}

void StreamChannelReadBuffer::OnReceived(const boost::system::error_code& error, const void* data,
                                         std::size_t offset, std::size_t count)
{
    Threading::ScopedLock lock(m_mutex);
    if (m_error)
        return;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    boost::system::error_code result = error;
    // Reads of 4, 10 and 5 bytes are queued when 7 bytes arrive with end of stream: the first gets
    // 4 and the second 3, both with success, and the third gets end of stream with 0 bytes.
    for (;;)
    {
        if (m_pendingReads.empty())
        {
            if (count > 0)
            {
                // With a capacity of 10 and 8 bytes held, 5 new bytes leave 2 stored and 3
                // refused. An error that came with the data is kept in preference to
                // no_buffer_space.
                const std::size_t fits = std::min(count, m_ring.GetFreeSpace());
                m_ring.Write(m_ring.GetUsedSize(), bytes, offset, fits);
                // The owner delivered past the free space: fail the stream rather
                // than lose bytes without a trace.
                if (fits < count && !result)
                    result = boost::asio::error::no_buffer_space;
            }
            break;
        }
        if (count == 0)
        {
            if (!result)
                break;
            // Set only once the bytes have run out, so reads that received data complete with
            // success and the remaining ones all fail.
            m_error = result;
        }
        const PendingRead read = m_pendingReads.front();
        m_pendingReads.pop_front();
        const std::size_t n = std::min(read.buffer.size(), count);
        if (n > 0)
            std::memcpy(read.buffer.data(), bytes + offset, n);
        Post(read.handler, m_error, n);
        count -= n;
        offset += n;
    }
    m_error = result;
}

} // namespace Channels
} // namespace IO
} // namespace Tavrin
