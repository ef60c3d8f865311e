/*
 * Keeps the held bytes as a run of m_used bytes that starts at index m_head and may wrap past the
 * end of the storage. IndexOf turns logical offsets into storage indexes, and Peek and Write use
 * it to split a copy in two at the wrap. Range checks come before any change of state.
 */
#include "IO/RingByteBuffer.h"

#include "Utility/Exceptions/TracedException.h"

#include <algorithm>
#include <cstring>

namespace Tavrin {
namespace IO {

namespace {

// offset + n <= limit, without the sum overflowing.
bool FitsWithin(std::size_t offset, std::size_t n, std::size_t limit)
{
    // The first test keeps limit - offset from wrapping: offset 8 with limit 10 leaves room for n
    // up to 2.
    return offset <= limit && n <= limit - offset;
}

} // namespace

RingByteBuffer::RingByteBuffer(std::size_t capacity, std::size_t maximumSize)
    : m_used(0)
    , m_maximumSize(maximumSize == 0 ? Unbounded : maximumSize)
    , m_head(0)
    , m_capacity(0)
{
    // Tests the member, since a maximumSize of 0 has become Unbounded there.
    if (capacity > m_maximumSize)
        Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "ring capacity above its maximum size");
    m_storage.reset(new unsigned char[capacity]());
    m_capacity = capacity;
}

std::size_t RingByteBuffer::IndexOf(std::size_t offset) const
{
    // head < capacity and offset < capacity, so one subtraction brings it back.
    const std::size_t toEnd = m_capacity - m_head;
    // With capacity 8 and head 6, offset 1 gives 7 and offset 3 gives 1.
    return offset < toEnd ? m_head + offset : offset - toEnd;
}

void RingByteBuffer::Peek(std::size_t offset, void* destination, std::size_t destinationOffset, std::size_t n) const
{
    if (!FitsWithin(offset, n, m_used))
        Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "ring peek past its held bytes");
    // Must precede IndexOf: with n == 0 the offset may equal the capacity, which IndexOf does not
    // accept.
    if (n == 0)
        return;
    unsigned char* out = static_cast<unsigned char*>(destination) + destinationOffset;
    const std::size_t start = IndexOf(offset);
    // With capacity 8, start 6 and n 5, 2 bytes come from the end and 3 from the front; without a
    // wrap the second copy is empty.
    const std::size_t first = std::min(n, m_capacity - start);
    std::memcpy(out, m_storage.get() + start, first);
    std::memcpy(out + first, m_storage.get(), n - first);
}

void RingByteBuffer::Read(void* destination, std::size_t destinationOffset, std::size_t n)
{
    if (n > m_used)
        Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "ring read past its held bytes");
    Peek(0, destination, destinationOffset, n);
    Consume(n);
}

void RingByteBuffer::Consume(std::size_t n)
{
    if (n > m_used)
        Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "ring consume past its held bytes");
    m_used -= n;
    if (m_used == 0)
        m_head = 0; // an empty ring starts over at the front: later copies wrap less
    else
        m_head = IndexOf(n);
}

void RingByteBuffer::Write(std::size_t offset, const void* source, std::size_t sourceOffset, std::size_t n)
{
    if (!FitsWithin(offset, n, m_maximumSize))
        Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "ring write past its maximum size");
    const std::size_t end = offset + n;
    if (end > m_used)
        Reserve(end);
    if (n > 0)
    {
        const unsigned char* in = static_cast<const unsigned char*>(source) + sourceOffset;
        // Computed after Reserve, which may have moved the head to 0.
        const std::size_t start = IndexOf(offset);
        const std::size_t first = std::min(n, m_capacity - start);
        std::memcpy(m_storage.get() + start, in, first);
        std::memcpy(m_storage.get(), in + first, n - first);
    }
    // Also reached with n == 0, so an empty write past the end still extends the used size to
    // offset.
    m_used = std::max(m_used, end);
}

void RingByteBuffer::Reserve(std::size_t n)
{
    if (n <= m_capacity)
        return;
    if (n > m_maximumSize)
        Utility::ThrowRuntimeException(TAVRIN_SOURCE_LOCATION, "ring reserve past its maximum size");
    // From capacity 100, a need of 120 gives 150 and a need of 400 gives 400. Taking the larger
    // also lets capacities 0 and 1 grow, where the factor alone adds nothing.
    const std::size_t grown = m_capacity <= Unbounded / 3 ? m_capacity * 3 / 2 : Unbounded;
    Reallocate(std::min(std::max(grown, n), m_maximumSize));
}

void RingByteBuffer::Reallocate(std::size_t capacity)
{
    // Allocated before any member changes, so a failed allocation leaves the ring intact; Peek
    // then still needs the old head and capacity.
    boost::shared_array<unsigned char> storage(new unsigned char[capacity]());
    Peek(0, storage.get(), 0, m_used);
    m_storage.swap(storage);
    m_capacity = capacity;
    m_head = 0;
}

} // namespace IO
} // namespace Tavrin
