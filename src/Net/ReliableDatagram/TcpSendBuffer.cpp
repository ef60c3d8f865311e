/*
 * Keeps outgoing bytes from the moment they are queued until they are acknowledged, in a ring
 * whose front is the send window's oldest unacknowledged number. Appending extends the queued end,
 * reading copies without removing, and releasing drops bytes from the front. The ring's used size
 * must stay equal to the queued end minus the oldest number, so both change together.
 */
#include "Net/ReliableDatagram/TcpSendBuffer.h"

#include "Net/ReliableDatagram/BufferBounds.h"
#include "Net/ReliableDatagram/ITcpSendWindow.h"
#include "Utility/Exceptions/TracedException.h"

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

TcpSendBuffer::TcpSendBuffer(ITcpSendWindow& window)
    : m_window(window), m_ring(1, IO::RingByteBuffer::Unbounded)
{
}

SequenceNumberRange TcpSendBuffer::GetBufferedRangeImpl() const
{
    return SequenceNumberRange(m_window.GetOldestUnacknowledged(), m_window.GetQueuedEnd());
}

void TcpSendBuffer::ReadImpl(const SequenceNumberRange& range, const Utility::MutableBufferDescriptor& destination,
                             std::size_t offset) const
{
    const std::uint64_t oldest = m_window.GetOldestUnacknowledged();
    // Tested before the subtraction, which would wrap below the oldest number. Peek leaves the
    // bytes in place, so the same range can be read again for a retransmission: with oldest 500,
    // range [700, 800) is read from ring offset 200.
    if (range.begin < oldest || range.end < range.begin ||
        !IsWithinBuffer(offset, range.GetLength(), destination.size))
        Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "send buffer read outside its range or destination");
    // The ring refuses a range past the queued end.
    m_ring.Peek(range.begin - oldest, destination.data, offset, range.GetLength());
}

void TcpSendBuffer::AppendImpl(const SequenceNumberRange& range, const Utility::ConstBufferDescriptor& source,
                               std::size_t offset)
{
    if (range.begin != m_window.GetQueuedEnd() || range.end < range.begin ||
        !IsWithinBuffer(offset, range.GetLength(), source.size))
        Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "send buffer append away from the queued end");
    // The used size is the offset just after the last queued byte, which is why the range must
    // begin exactly at the queued end.
    m_ring.Write(m_ring.GetUsedSize(), source.data, offset, range.GetLength());
    m_window.SetQueuedEnd(range.end);
}

void TcpSendBuffer::ReleaseImpl(const SequenceNumberRange& range)
{
    const std::uint64_t oldest = m_window.GetOldestUnacknowledged();
    // Only range.end counts; range.begin is not looked at. An end equal to the oldest number drops
    // nothing.
    if (range.end < oldest)
        Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "send buffer release below its range");
    // The ring refuses to drop more than it holds.
    m_ring.Discard(range.end - oldest);
    m_window.SetOldestUnacknowledged(range.end);
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
