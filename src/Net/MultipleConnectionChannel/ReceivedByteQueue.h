#pragma once

// The received bytes the user has not read yet, in order: first those held in place
// in one chunk of the driver's (a buffer as read from a connection, headers and all),
// then copies in a PagedByteQueue. Bytes that arrive while the user is between two
// reads are so copied once, into the user's buffer, and not twice.
//
// A chunk is kept only while nothing else is held, and for a few runs of its bytes
// only; what comes while one is kept, or past those runs, is copied. So at most one
// chunk is kept at a time, and one that is kept has been given up by the time
// another is. The kept chunk is given up once its bytes are read.
//
// Capacity counts the held bytes, kept or copied: an append past it raises
// std::out_of_range and changes nothing, as does a read past the held bytes. Not
// synchronised: its owner serialises every call.

#include "Net/MultipleConnectionChannel/PagedByteQueue.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tavrin {
namespace Utility {
class SimpleBuffer;
}
namespace Net {

class ReceivedByteQueue
{
public:
    typedef boost::shared_ptr<Utility::SimpleBuffer> BufferPtr;

    // The most runs of one chunk kept in place.
    static constexpr std::size_t MaxKeptRuns = 4;

    explicit ReceivedByteQueue(std::size_t capacity);

    ReceivedByteQueue(const ReceivedByteQueue&) = delete;
    ReceivedByteQueue& operator=(const ReceivedByteQueue&) = delete;

    std::size_t GetUsedSize() const { return m_keptBytes + m_copies.GetUsedSize(); }
    // The storage held now: the kept chunk and the copies' pages.
    std::size_t GetAllocatedSize() const;
    bool Keeps(const BufferPtr& chunk) const { return chunk && m_kept == chunk; }

    // Appends the n bytes at data. When chunk is not null, data lies in it, and the
    // queue may keep chunk (alive and unchanged) in place of a copy.
    void Append(const std::uint8_t* data, std::size_t n, const BufferPtr& chunk);
    // Copies the first n held bytes to destination and consumes them.
    void Read(std::uint8_t* destination, std::size_t n);

private:
    struct Run
    {
        const std::uint8_t* data;
        std::size_t size;
    };

    const std::size_t m_capacity;
    BufferPtr m_kept;
    std::vector<Run> m_runs;
    std::size_t m_firstRun;
    std::size_t m_keptBytes;
    PagedByteQueue m_copies;
};

} // namespace Net
} // namespace Tavrin
