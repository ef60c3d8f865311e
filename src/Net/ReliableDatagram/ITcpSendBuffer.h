#pragma once

#include "Net/ReliableDatagram/SequenceNumberRange.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/MutableBufferDescriptor.h"

#include <boost/noncopyable.hpp>

#include <cstddef>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// Every byte of one stream from the oldest unacknowledged to the queued end, by
// sequence number, so that any range still unacknowledged can be sent again. Ranges
// passed in lie inside [oldest unacknowledged, queued end) (or, to append, begin at
// the queued end); anything else is the caller's mistake (RuntimeException). Passive;
// used on the stream's actor queue only.
class ITcpSendBuffer : private boost::noncopyable
{
public:
    virtual ~ITcpSendBuffer() = default;

    // [oldest unacknowledged, queued end).
    SequenceNumberRange GetBufferedRange() const { return GetBufferedRangeImpl(); }

    // Copies the range's bytes to destination.data + offset; they stay buffered.
    void Read(const SequenceNumberRange& range, const Utility::MutableBufferDescriptor& destination,
              std::size_t offset) const
    {
        ReadImpl(range, destination, offset);
    }

    // Appends range-length bytes from source.data + offset as the range, which begins
    // at the queued end, and moves the queued end to its end.
    void Append(const SequenceNumberRange& range, const Utility::ConstBufferDescriptor& source, std::size_t offset)
    {
        AppendImpl(range, source, offset);
    }

    // Drops [oldest unacknowledged, range.end), newly acknowledged, and moves the
    // oldest unacknowledged to range.end. Moves no bytes.
    void Release(const SequenceNumberRange& range) { ReleaseImpl(range); }

private:
    virtual SequenceNumberRange GetBufferedRangeImpl() const = 0;
    virtual void ReadImpl(const SequenceNumberRange& range, const Utility::MutableBufferDescriptor& destination,
                          std::size_t offset) const = 0;
    virtual void AppendImpl(const SequenceNumberRange& range, const Utility::ConstBufferDescriptor& source,
                            std::size_t offset) = 0;
    virtual void ReleaseImpl(const SequenceNumberRange& range) = 0;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
