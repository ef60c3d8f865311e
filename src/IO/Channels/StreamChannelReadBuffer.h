#pragma once

// The receive side of a stream channel that produces its bytes itself: arriving
// bytes go to queued reads oldest first, the excess is held in a ring, and the
// first error (or end of stream) is kept for good. Held bytes are served before the
// stored error. Every completion is posted to the I/O service; none runs inside
// AsyncRead or OnReceived, so the owner may call both while holding its own mutex
// (at any level above 0).
//
// The owner sizes what it asks its producer for by GetCapacity() - GetBufferedSize().
// Bytes delivered past that free space while no read is queued are not silently
// dropped: what fits is kept and the buffer then fails with
// boost::asio::error::no_buffer_space.

#include "IO/Channels/ChannelHandlers.h"
#include "IO/IOService.h"
#include "IO/RingByteBuffer.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/asio/buffer.hpp>
#include <boost/noncopyable.hpp>

#include <cstddef>
#include <deque>

namespace Tavrin {
namespace IO {
namespace Channels {

class StreamChannelReadBuffer : private boost::noncopyable
{
public:
    // capacity 0: no bound (the ring grows as needed).
    StreamChannelReadBuffer(IO::io_service& service, std::size_t capacity);

    // The ring's maximum size: the capacity given (the largest size_t for 0).
    std::size_t GetCapacity() const { return m_capacity; }
    std::size_t GetBufferedSize();

    // Serves one read: held bytes at once (posted), else queues it until bytes or an
    // error arrive; with nothing held and an error stored it completes with that
    // error. An empty buffer completes at once with the stored error (success while
    // none) and 0 bytes.
    void AsyncRead(const boost::asio::mutable_buffer& buffer, const IOHandler& handler);

    // The result of the producer's receive: count new bytes at data + offset, and
    // success, an error or end of stream. Input after a stored error is ignored.
    void OnReceived(const boost::system::error_code& error, const void* data, std::size_t offset,
                    std::size_t count);

    // Posts handler(error, n) to service.
    static void PostCompletion(IO::io_service& service, const IOHandler& handler,
                               const boost::system::error_code& error, std::size_t n);

private:
    struct PendingRead
    {
        boost::asio::mutable_buffer buffer;
        IOHandler handler;
    };

    void Post(const IOHandler& handler, const boost::system::error_code& error, std::size_t n);

    Utility::HierarchicalMutex m_mutex;
    IO::io_service& m_service;
    std::deque<PendingRead> m_pendingReads;
    const std::size_t m_capacity;
    RingByteBuffer m_ring;
    boost::system::error_code m_error;
};

} // namespace Channels
} // namespace IO
} // namespace Tavrin
