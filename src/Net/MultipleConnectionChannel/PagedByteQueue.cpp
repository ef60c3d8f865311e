#include "Net/MultipleConnectionChannel/PagedByteQueue.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>

namespace Tavrin {
namespace Net {

namespace {

std::size_t Checked(std::size_t size)
{
    if (size == 0)
        throw std::invalid_argument("PagedByteQueue: a capacity or page size of 0");
    return size;
}

} // namespace

PagedByteQueue::PagedByteQueue(std::size_t capacity, std::size_t pageSize, std::size_t sparePages)
    : m_capacity(Checked(capacity))
    , m_pageSize(Checked(pageSize))
    , m_spareLimit(sparePages)
    , m_used(0)
    , m_front(0)
    , m_allocations(0)
{
}

PagedByteQueue::Page PagedByteQueue::TakePage()
{
    // A spare still shared is passed over: its sharer may still read it. Seeing a
    // count of 1 is final, since only this queue hands out shares; the fence orders
    // the last sharer's use of the page (on its own thread, before it let go)
    // before our writing into it.
    for (std::size_t i = m_spares.size(); i-- > 0;)
    {
        if (m_spares[i].use_count() != 1)
            continue;
        std::atomic_thread_fence(std::memory_order_acquire);
        Page page = std::move(m_spares[i]);
        m_spares.erase(m_spares.begin() + static_cast<std::ptrdiff_t>(i));
        return page;
    }
    ++m_allocations;
    // Not zero-filled: only appended bytes are ever read.
    return Page(new std::uint8_t[m_pageSize]);
}

void PagedByteQueue::GiveUp(Page page)
{
    // Kept aside even while shared, so that a page a write still reads is taken
    // again once the write lets go, not freed (on whichever thread the write ends)
    // and allocated anew.
    if (m_spares.size() < m_spareLimit)
        m_spares.push_back(std::move(page));
}

void PagedByteQueue::Append(const void* source, std::size_t n)
{
    if (n > m_capacity - m_used)
        throw std::out_of_range("PagedByteQueue: append past the capacity");
    const std::uint8_t* in = static_cast<const std::uint8_t*>(source);
    while (n > 0)
    {
        // The end of the held bytes, counted from the start of the first page.
        const std::size_t end = m_front + m_used;
        if (end == m_pages.size() * m_pageSize)
            m_pages.push_back(TakePage());
        const std::size_t within = end - (m_pages.size() - 1) * m_pageSize;
        const std::size_t length = std::min(n, m_pageSize - within);
        std::memcpy(m_pages.back().get() + within, in, length);
        in += length;
        n -= length;
        m_used += length;
    }
}

void PagedByteQueue::Read(void* destination, std::size_t n)
{
    if (n > m_used)
        throw std::out_of_range("PagedByteQueue: read past the held bytes");
    std::uint8_t* out = static_cast<std::uint8_t*>(destination);
    for (std::size_t done = 0; done < n;)
    {
        const std::size_t front = m_front + done;
        const std::size_t within = front % m_pageSize;
        const std::size_t length = std::min(n - done, m_pageSize - within);
        std::memcpy(out + done, m_pages[front / m_pageSize].get() + within, length);
        done += length;
    }
    Discard(n);
}

void PagedByteQueue::Discard(std::size_t n)
{
    if (n > m_used)
        throw std::out_of_range("PagedByteQueue: discard past the held bytes");
    m_used -= n;
    m_front += n;
    while (m_front >= m_pageSize)
    {
        GiveUp(std::move(m_pages.front()));
        m_pages.pop_front();
        m_front -= m_pageSize;
    }
    if (m_used == 0)
    {
        // Empty: the next append starts at the front of a page again.
        while (!m_pages.empty())
        {
            GiveUp(std::move(m_pages.back()));
            m_pages.pop_back();
        }
        m_front = 0;
    }
}

void PagedByteQueue::Gather(std::size_t offset, std::size_t n, std::vector<boost::asio::const_buffer>& buffers,
                            std::vector<Page>& pages) const
{
    if (offset > m_used || n > m_used - offset)
        throw std::out_of_range("PagedByteQueue: gather past the held bytes");
    for (std::size_t done = 0; done < n;)
    {
        const std::size_t at = m_front + offset + done;
        const std::size_t within = at % m_pageSize;
        const std::size_t length = std::min(n - done, m_pageSize - within);
        const Page& page = m_pages[at / m_pageSize];
        buffers.emplace_back(page.get() + within, length);
        pages.push_back(page);
        done += length;
    }
}

} // namespace Net
} // namespace Tavrin
