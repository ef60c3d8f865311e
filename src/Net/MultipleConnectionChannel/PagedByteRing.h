#pragma once

// A byte ring of fixed capacity whose storage is held in pages that exist only
// while they hold bytes: a page is allocated when a write first reaches it and
// released once every byte in it has been consumed. So a ring holds about what it
// holds in bytes (rounded out to its first and last page), never more than its
// capacity, and nothing when empty; it never grows by copying, which would hold the
// old and the new storage at once.
//
// Bytes are appended at the end and consumed from the front; offsets are logical
// (offset 0 is the oldest held byte). A call past the held bytes or past the
// capacity raises std::out_of_range and changes nothing, so that a caller's
// miscount can never run past the storage. Not synchronised: its owner serialises
// every call.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Tavrin {
namespace Net {

class PagedByteRing
{
public:
    static constexpr std::size_t DefaultPageSize = 16 * 1024;

    // A capacity or page size of 0 raises std::invalid_argument. Allocates nothing.
    explicit PagedByteRing(std::size_t capacity, std::size_t pageSize = DefaultPageSize);

    PagedByteRing(const PagedByteRing&) = delete;
    PagedByteRing& operator=(const PagedByteRing&) = delete;

    std::size_t GetUsedSize() const { return m_used; }
    std::size_t GetCapacity() const { return m_capacity; }
    std::size_t GetFreeSpace() const { return m_capacity - m_used; }
    // The bytes of the pages held now.
    std::size_t GetAllocatedSize() const { return m_allocated; }

    // Appends n bytes of source.
    void Append(const void* source, std::size_t n);
    // Copies n held bytes from offset bytes after the front to destination.
    void Peek(std::size_t offset, void* destination, std::size_t n) const;
    // Copies the first n held bytes to destination and consumes them.
    void Read(void* destination, std::size_t n);
    // Consumes the first n held bytes.
    void Discard(std::size_t n);

private:
    std::size_t PageCount() const { return m_pages.size(); }
    std::size_t PageLength(std::size_t page) const;
    // The storage index of a logical offset below the capacity.
    std::size_t IndexOf(std::size_t offset) const;
    // Calls f(page, offset in page, length) for the storage that logical [offset, offset + n) covers.
    template <typename F>
    void ForEachPiece(std::size_t offset, std::size_t n, F f) const;
    // Releases every page that holds no byte now.
    void ReleaseEmptyPages();
    bool HoldsBytes(std::size_t page) const;

    const std::size_t m_capacity;
    const std::size_t m_pageSize;
    std::size_t m_used;
    std::size_t m_head;
    std::size_t m_allocated;
    std::vector<std::unique_ptr<std::uint8_t[]>> m_pages;
};

} // namespace Net
} // namespace Tavrin
