/*
 * Queues received bytes as runs pointing into one kept chunk, followed by copies. Append adds a
 * run only while there are no copies, so every run is older than every copy, and Read can drain
 * the runs first and still deliver in order.
 */
#include "Net/MultipleConnectionChannel/ReceivedByteQueue.h"

#include "Utility/Buffers/SimpleBuffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Tavrin {
namespace Net {

ReceivedByteQueue::ReceivedByteQueue(std::size_t capacity)
    : m_capacity(capacity)
    , m_firstRun(0)
    , m_keptBytes(0)
    , m_copies(capacity)
{
}

std::size_t ReceivedByteQueue::GetAllocatedSize() const
{
    return (m_kept ? m_kept->GetSize() : 0) + m_copies.GetAllocatedSize();
}

void ReceivedByteQueue::Append(const std::uint8_t* data, std::size_t n, const BufferPtr& chunk)
{
    if (n > m_capacity - GetUsedSize())
        throw std::out_of_range("ReceivedByteQueue: append past the capacity");
    // Returning here keeps an empty append from holding on to a chunk without any bytes to read.
    if (n == 0)
        return;
    // In place only in order: while nothing is copied yet, and in the one chunk kept.
    if (chunk && m_copies.GetUsedSize() == 0 && (!m_kept || m_kept == chunk) && m_runs.size() < MaxKeptRuns)
    {
        m_kept = chunk;
        m_runs.push_back(Run{data, n});
        m_keptBytes += n;
        return;
    }
    m_copies.Append(data, n);
}

void ReceivedByteQueue::Read(std::uint8_t* destination, std::size_t n)
{
    if (n > GetUsedSize())
        throw std::out_of_range("ReceivedByteQueue: read past the held bytes");
    while (n > 0 && m_keptBytes > 0)
    {
        Run& run = m_runs[m_firstRun];
        const std::size_t length = std::min(n, run.size);
        std::memcpy(destination, run.data, length);
        destination += length;
        n -= length;
        // A partly read run is shortened in place, so the next read resumes at its first unread
        // byte.
        run.data += length;
        run.size -= length;
        m_keptBytes -= length;
        if (run.size == 0)
            ++m_firstRun;
    }
    if (m_keptBytes == 0 && m_kept)
    {
        m_kept.reset();
        m_runs.clear();
        m_firstRun = 0;
    }
    // Takes what the runs did not cover; n is 0 here when they covered it all.
    m_copies.Read(destination, n);
}

} // namespace Net
} // namespace Tavrin
