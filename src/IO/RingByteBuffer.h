#pragma once

// A byte ring of bounded capacity: bytes are appended at any offset past the front
// and consumed from the front. The storage grows by half its size at a time (or at
// once to what a write needs) but never past the maximum size; a write that would
// need more is refused with an exception and leaves the ring unchanged, so that a
// caller's miscount can never run past the storage.
//
// Offsets are logical: offset 0 is the oldest held byte. Bytes between the used size
// and a write's offset (a write past the end) become held bytes of unspecified value.
// Not synchronised: its owner serialises every call.

#include <boost/shared_array.hpp>

#include <cstddef>

namespace Tavrin {
namespace IO {

class RingByteBuffer
{
public:
    // No maximum: the ring may grow as far as memory allows.
    static constexpr std::size_t Unbounded = static_cast<std::size_t>(-1);

    // Allocates and zero-fills capacity bytes. A maximum size of 0 means Unbounded;
    // a capacity above the maximum raises RuntimeException.
    RingByteBuffer(std::size_t capacity, std::size_t maximumSize);

    std::size_t GetUsedSize() const { return m_used; }
    std::size_t GetCapacity() const { return m_capacity; }
    std::size_t GetMaximumSize() const { return m_maximumSize; }
    // What may still be written at the end: maximum size minus used size.
    std::size_t GetFreeSpace() const { return m_maximumSize - m_used; }

    // Copies the first n held bytes to destination + destinationOffset and consumes
    // them. n above the used size raises RuntimeException and consumes nothing.
    void Read(void* destination, std::size_t destinationOffset, std::size_t n);

    // Consumes the first n held bytes without copying them. n above the used size
    // raises RuntimeException and consumes nothing.
    void Consume(std::size_t n);

    // Copies n held bytes starting offset bytes after the front, consuming nothing.
    // A range past the used size raises RuntimeException.
    void Peek(std::size_t offset, void* destination, std::size_t destinationOffset, std::size_t n) const;

    // Writes n bytes from source + sourceOffset at offset bytes after the front,
    // growing the storage first when the write ends past the capacity; the used
    // size becomes max(used, offset + n). A write that would end past the maximum
    // size raises RuntimeException and changes nothing.
    void Write(std::size_t offset, const void* source, std::size_t sourceOffset, std::size_t n);

    // Grows the storage to min(max(capacity * 3 / 2, n), maximum size) when the
    // capacity is below n; the held bytes move to the start of the new storage.
    // n above the maximum size raises RuntimeException and changes nothing.
    void Reserve(std::size_t n);

private:
    void Reallocate(std::size_t capacity);
    // The storage index of a logical offset below the capacity.
    std::size_t IndexOf(std::size_t offset) const;

    std::size_t m_used;
    std::size_t m_maximumSize;
    std::size_t m_head;
    std::size_t m_capacity;
    boost::shared_array<unsigned char> m_storage;
};

} // namespace IO
} // namespace Tavrin
