/*
 * Places received bytes in a ring by their distance from the window's read point and keeps the two
 * in step. WriteImpl may store bytes ahead of a gap, CommitInOrderImpl then makes them readable by
 * raising the next expected number, and ReadImpl takes them from the front. The positions
 * themselves live in the window, so a change to the read point without a matching ring read would
 * shift the meaning of each ring offset.
 */
#include "Net/ReliableDatagram/TcpReceiveBuffer.h"

#include "Net/ReliableDatagram/BufferBounds.h"
#include "Net/ReliableDatagram/ITcpReceiveWindow.h"
#include "Utility/Exceptions/TracedException.h"

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

TcpReceiveBuffer::TcpReceiveBuffer(ITcpReceiveWindow& window)
    : m_window(window)
    , m_ring(static_cast<std::size_t>(window.GetBufferSize()), static_cast<std::size_t>(window.GetBufferSize()))
{
}

bool TcpReceiveBuffer::IsSynReceivedImpl() const { return m_window.IsSynReceived(); }
std::size_t TcpReceiveBuffer::GetCapacityImpl() const { return m_ring.GetCapacity(); }

SequenceNumberRange TcpReceiveBuffer::GetBufferRangeImpl() const
{
    return SequenceNumberRange(m_window.GetReadPoint(), m_window.GetBufferEnd());
}

// Still counts the SYN's and FIN's placeholders; the read handler takes them out.
SequenceNumberRange TcpReceiveBuffer::GetReadableRangeImpl() const
{
    return SequenceNumberRange(m_window.GetReadPoint(), m_window.GetNextExpected());
}

void TcpReceiveBuffer::WriteImpl(const SequenceNumberRange& range, const Utility::ConstBufferDescriptor& source,
                                 std::size_t offset)
{
    // The range tests come before the subtraction, which is unsigned and would wrap for a begin
    // below the read point. With read point 100, range [130, 150) puts 20 bytes at ring offset 30.
    const std::uint64_t readPoint = m_window.GetReadPoint();
    if (range.begin < readPoint || range.end < range.begin ||
        !IsWithinBuffer(offset, range.GetLength(), source.size))
        Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "receive buffer write outside its range or source");
    // The ring refuses a range past the buffer's end.
    m_ring.Write(range.begin - readPoint, source.data, offset, range.GetLength());
}

void TcpReceiveBuffer::CommitInOrderImpl(const SequenceNumberRange& range)
{
    // Moves only the number; the caller must already have written the bytes up to range.end.
    m_window.SetNextExpected(range.end);
}

void TcpReceiveBuffer::ReadImpl(const SequenceNumberRange& range, const Utility::MutableBufferDescriptor& destination,
                                std::size_t offset)
{
    if (range.begin != m_window.GetReadPoint() || range.end < range.begin || range.end > m_window.GetNextExpected() ||
        !IsWithinBuffer(offset, range.GetLength(), destination.size))
        Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "receive buffer read outside its readable range");
    // The ring is read before the read point moves, so that ring offset 0 is again the byte at the
    // new read point.
    m_ring.Read(destination.data, offset, range.GetLength());
    m_window.SetReadPoint(range.end);
}

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
