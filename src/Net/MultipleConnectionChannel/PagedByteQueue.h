#pragma once

// A byte queue of fixed capacity whose storage follows what it holds: bytes live in
// pages of a fixed size, taken when an append reaches past the last page and given
// up once a read has taken every byte of the first one. A few pages given up are
// kept aside and taken again before any is allocated, so that bytes passing through
// at a steady rate cost no allocation, while a queue that emptied holds no more than
// those few pages. It never grows by copying (which would hold the old and the new
// storage at once) and never holds more than its capacity, in pages, plus the pages
// kept aside.
//
// Held bytes can be gathered in place (for a gathered write) together with the pages
// they lie in: a page so shared stays alive and its held bytes unchanged while its
// sharer keeps it, also after a read has consumed them; one kept aside is taken
// again only once the sharer has let it go, which may be on another thread.
//
// A call past the held bytes or the capacity raises std::out_of_range and changes
// nothing, so that a caller's miscount can never run past the storage. Not
// synchronised: its owner serialises every call.

#include <boost/asio/buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace Tavrin {
namespace Net {

class PagedByteQueue
{
public:
    static constexpr std::size_t DefaultPageSize = 16 * 1024;
    // What one read of the channel brings at most (two segments): a chunk that passes
    // through an empty queue finds its pages there.
    static constexpr std::size_t DefaultSparePages = 4;

    typedef std::shared_ptr<std::uint8_t[]> Page;

    // A capacity or page size of 0 raises std::invalid_argument. Allocates nothing.
    explicit PagedByteQueue(std::size_t capacity, std::size_t pageSize = DefaultPageSize,
                            std::size_t sparePages = DefaultSparePages);

    PagedByteQueue(const PagedByteQueue&) = delete;
    PagedByteQueue& operator=(const PagedByteQueue&) = delete;

    std::size_t GetUsedSize() const { return m_used; }
    std::size_t GetCapacity() const { return m_capacity; }
    std::size_t GetFreeSpace() const { return m_capacity - m_used; }
    // The bytes of every page held now, those kept aside included.
    std::size_t GetAllocatedSize() const { return (m_pages.size() + m_spares.size()) * m_pageSize; }
    // Pages allocated since construction.
    std::uint64_t GetPageAllocations() const { return m_allocations; }

    // Appends n bytes of source.
    void Append(const void* source, std::size_t n);
    // Copies the first n held bytes to destination and consumes them.
    void Read(void* destination, std::size_t n);
    // Consumes the first n held bytes without copying them.
    void Discard(std::size_t n);
    // Appends to buffers the n held bytes from offset on, a run for each page they
    // touch, and to pages each of those pages; consumes nothing.
    void Gather(std::size_t offset, std::size_t n, std::vector<boost::asio::const_buffer>& buffers,
                std::vector<Page>& pages) const;

private:
    Page TakePage();
    void GiveUp(Page page);

    const std::size_t m_capacity;
    const std::size_t m_pageSize;
    const std::size_t m_spareLimit;
    std::size_t m_used;
    // Where the first held byte lies in the first page.
    std::size_t m_front;
    std::deque<Page> m_pages;
    std::vector<Page> m_spares;
    std::uint64_t m_allocations;
};

} // namespace Net
} // namespace Tavrin
