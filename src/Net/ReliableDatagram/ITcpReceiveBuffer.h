#pragma once

#include "Net/ReliableDatagram/SequenceNumberRange.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/MutableBufferDescriptor.h"

#include <boost/noncopyable.hpp>

#include <cstddef>

namespace Tavrin {
namespace Net {
namespace ErsatzTcp {

// The bytes of one stream from the application's read point to the end of the
// buffer, by sequence number, in order or not. Ranges passed in lie inside the
// buffer range (to read, they start at the read point and end by next expected);
// anything else is the caller's mistake (RuntimeException). Used on the stream's
// actor queue only.
class ITcpReceiveBuffer : private boost::noncopyable
{
public:
    virtual ~ITcpReceiveBuffer() = default;

    bool IsSynReceived() const { return IsSynReceivedImpl(); }
    std::size_t GetCapacity() const { return GetCapacityImpl(); }
    // [read point, read point + buffer size).
    SequenceNumberRange GetBufferRange() const { return GetBufferRangeImpl(); }
    // [read point, next expected): what the application may read.
    SequenceNumberRange GetReadableRange() const { return GetReadableRangeImpl(); }

    // Stores range-length bytes from source.data + offset as the range.
    void Write(const SequenceNumberRange& range, const Utility::ConstBufferDescriptor& source, std::size_t offset)
    {
        WriteImpl(range, source, offset);
    }
    // Next expected becomes range.end: the bytes up to it are in order.
    void CommitInOrder(const SequenceNumberRange& range) { CommitInOrderImpl(range); }
    // Copies the range, which starts at the read point, to destination.data + offset,
    // drops it and moves the read point to range.end.
    void Read(const SequenceNumberRange& range, const Utility::MutableBufferDescriptor& destination,
              std::size_t offset)
    {
        ReadImpl(range, destination, offset);
    }

private:
    virtual bool IsSynReceivedImpl() const = 0;
    virtual std::size_t GetCapacityImpl() const = 0;
    virtual SequenceNumberRange GetBufferRangeImpl() const = 0;
    virtual SequenceNumberRange GetReadableRangeImpl() const = 0;
    virtual void WriteImpl(const SequenceNumberRange& range, const Utility::ConstBufferDescriptor& source,
                           std::size_t offset) = 0;
    virtual void CommitInOrderImpl(const SequenceNumberRange& range) = 0;
    virtual void ReadImpl(const SequenceNumberRange& range, const Utility::MutableBufferDescriptor& destination,
                          std::size_t offset) = 0;
};

} // namespace ErsatzTcp
} // namespace Net
} // namespace Tavrin
