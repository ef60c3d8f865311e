/*
 * Maps a logical run of bytes onto a circular range of storage indices cut into separately
 * allocated pages. IndexOf turns an offset into an index, and ForEachPiece splits a run wherever a
 * page ends or the storage wraps, so Append and Peek copy piece by piece. Append allocates the
 * pages it reaches; Discard moves the head and then frees the pages left without bytes. Ranges are
 * checked before any state changes.
 */
#include "Net/MultipleConnectionChannel/PagedByteRing.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Tavrin {
namespace Net {

namespace {

// offset + n <= limit, without the sum overflowing.
bool FitsWithin(std::size_t offset, std::size_t n, std::size_t limit)
{
    return offset <= limit && n <= limit - offset;
}

std::size_t CheckedCapacity(std::size_t capacity, std::size_t pageSize)
{
    if (capacity == 0 || pageSize == 0)
        throw std::invalid_argument("PagedByteRing: a capacity or page size of 0");
    return capacity;
}

} // namespace

PagedByteRing::PagedByteRing(std::size_t capacity, std::size_t pageSize)
    : m_capacity(CheckedCapacity(capacity, pageSize))
    , m_pageSize(pageSize)
    , m_used(0)
    , m_head(0)
    , m_allocated(0)
    , m_pages((capacity + pageSize - 1) / pageSize)
{
}

std::size_t PagedByteRing::PageLength(std::size_t page) const
{
    // The last page is shorter when the capacity is no multiple of the page size: capacity 10 with
    // pages of 4 gives lengths 4, 4 and 2.
    return std::min(m_pageSize, m_capacity - page * m_pageSize);
}

std::size_t PagedByteRing::IndexOf(std::size_t offset) const
{
    const std::size_t toEnd = m_capacity - m_head;
    // Comparing with the distance to the end avoids a sum that could overflow. With capacity 10
    // and head 7, offset 2 gives index 9 and offset 3 wraps to 0.
    return offset < toEnd ? m_head + offset : offset - toEnd;
}

template <typename F>
void PagedByteRing::ForEachPiece(std::size_t offset, std::size_t n, F f) const
{
    std::size_t index = IndexOf(offset);
    while (n > 0)
    {
        const std::size_t page = index / m_pageSize;
        const std::size_t within = index - page * m_pageSize;
        const std::size_t length = std::min(n, PageLength(page) - within);
        f(page, within, length);
        n -= length;
        index += length;
        // PageLength stops a piece at the capacity, so the index lands exactly on it and equality
        // is enough to detect the wrap.
        if (index == m_capacity)
            index = 0;
    }
}

void PagedByteRing::Append(const void* source, std::size_t n)
{
    if (!FitsWithin(m_used, n, m_capacity))
        throw std::out_of_range("PagedByteRing: append past the capacity");
    const std::uint8_t* in = static_cast<const std::uint8_t*>(source);
    ForEachPiece(m_used, n, [this, &in](std::size_t page, std::size_t within, std::size_t length) {
        std::unique_ptr<std::uint8_t[]>& storage = m_pages[page];
        if (!storage)
        {
            // Not zero-filled: only written bytes are ever read.
            storage.reset(new std::uint8_t[PageLength(page)]);
            m_allocated += PageLength(page);
        }
        std::memcpy(storage.get() + within, in, length);
        in += length;
    });
    // Counted only after every piece is copied: if a page allocation throws midway, the held bytes
    // are still as they were.
    m_used += n;
}

void PagedByteRing::Peek(std::size_t offset, void* destination, std::size_t n) const
{
    if (!FitsWithin(offset, n, m_used))
        throw std::out_of_range("PagedByteRing: peek past the held bytes");
    std::uint8_t* out = static_cast<std::uint8_t*>(destination);
    ForEachPiece(offset, n, [this, &out](std::size_t page, std::size_t within, std::size_t length) {
        std::memcpy(out, m_pages[page].get() + within, length);
        out += length;
    });
}

void PagedByteRing::Read(void* destination, std::size_t n)
{
    // Peek checks the range, so a read that is too long throws before anything is consumed.
    Peek(0, destination, n);
    Discard(n);
}

void PagedByteRing::Discard(std::size_t n)
{
    if (n > m_used)
        throw std::out_of_range("PagedByteRing: discard past the held bytes");
    if (n == 0)
        return;
    m_used -= n;
    // An empty ring starts over at the front: later copies wrap less.
    m_head = m_used == 0 ? 0 : IndexOf(n);
    // Must come after the head and used count have moved, since HoldsBytes judges each page by
    // both.
    ReleaseEmptyPages();
}

bool PagedByteRing::HoldsBytes(std::size_t page) const
{
    if (m_used == 0)
        return false;
    const std::size_t begin = page * m_pageSize;
    const std::size_t end = begin + PageLength(page);
    const std::size_t liveEnd = m_head + m_used; // may pass the capacity: then it wraps
    if (liveEnd <= m_capacity)
        return begin < liveEnd && end > m_head;
    // The live bytes are now two stretches, from the head to the capacity and from 0 on. With
    // capacity 10, pages of 4, head 9 and 3 bytes used, indices 9, 0 and 1 are live: pages 0 and 2
    // stay, page 1 can go.
    return end > m_head || begin < liveEnd - m_capacity;
}

void PagedByteRing::ReleaseEmptyPages()
{
    for (std::size_t page = 0; page < PageCount(); ++page)
    {
        if (m_pages[page] && !HoldsBytes(page))
        {
            m_pages[page].reset();
            m_allocated -= PageLength(page);
        }
    }
}

} // namespace Net
} // namespace Tavrin
