#pragma once

// Datagrams that arrive by push, read through an asynchronous receive-from in the
// manner of a datagram socket. The two sides meet in either order: a datagram that
// nobody is receiving is queued, a receive that finds nothing queued waits for the
// next push. Datagrams are delivered in the order pushed, waiting receives served
// in the order made; a datagram longer than the receiving range is cut to it (the
// completion reports the bytes copied, with no error, as a socket does).
//
// A peer may send faster than the owner reads: the queue holds at most
// MaxQueuedDatagrams datagrams and MaxQueuedBytes bytes, and a datagram that would
// pass either bound is dropped (and counted) rather than queued.
//
// Every receive completes exactly once, posted to the I/O service, never inside
// the call that made or satisfied it; one still waiting when the buffer goes
// completes with the operation-aborted error and 0 bytes. Any thread may call in;
// the one mutex is at level 0 (a caller may hold any higher lock).

#include "IO/IOService.h"
#include "Net/Sockets/Datagrams/IDatagramTransmitter.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/core/noncopyable.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Tavrin {
namespace Net {
namespace Sockets {
namespace Datagrams {

class DatagramReceiveBuffer : private boost::noncopyable
{
public:
    static constexpr std::size_t MaxQueuedDatagrams = 64;
    // As much as the kernel is asked to buffer for one of the system's UDP sockets.
    static constexpr std::size_t MaxQueuedBytes = 131072;

    explicit DatagramReceiveBuffer(IO::io_service& service);
    ~DatagramReceiveBuffer();

    // Takes the oldest queued datagram, or waits for the next one. buffer and
    // sender stay valid until the completion has run; the completion gets the
    // datagram's error and the bytes copied.
    void AsyncReceiveFrom(const Utility::MutableBufferDescriptor& buffer, UdpEndPoint& sender,
                          const DatagramCompletion& completion);
    // Hands the length bytes at offset in buffer, with their error and sender, to the
    // oldest waiting receive, or queues a copy of them.
    void PushDatagram(const boost::system::error_code& error, const Utility::ConstBufferDescriptor& buffer,
                      std::size_t offset, std::size_t length, const UdpEndPoint& sender);

    // Datagrams dropped because the queue was full, so far.
    std::uint64_t GetDroppedCount();

private:
    struct Queues;

    Utility::HierarchicalMutex m_mutex;
    IO::io_service& m_service;
    const std::unique_ptr<Queues> m_queues;
};

} // namespace Datagrams
} // namespace Sockets
} // namespace Net
} // namespace Tavrin
