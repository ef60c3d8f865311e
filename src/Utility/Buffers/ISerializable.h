#pragma once

#include "Utility/Buffers/MutableBufferDescriptor.h"

#include <cstddef>

namespace Tavrin {
namespace Utility {

// A record that goes on a wire: it knows its exact encoded size and writes its
// encoding into a caller's buffer. Implementations override SerializeImpl.
class ISerializable
{
public:
    ISerializable() = default;
    ISerializable(const ISerializable&) = default;
    ISerializable& operator=(const ISerializable&) = default;
    virtual ~ISerializable() = default;

    // The exact number of bytes Serialize writes.
    virtual std::size_t GetSerializedSize() const = 0;

    // Writes the record at destination.data + offset and returns size. The caller
    // guarantees that [offset, offset + size) lies inside the destination and passes
    // size == GetSerializedSize(); records serialise their fields one after another
    // this way, each at the running offset. Whatever SerializeImpl throws passes through.
    std::size_t Serialize(const MutableBufferDescriptor& destination, std::size_t offset, std::size_t size) const
    {
        SerializeImpl(destination.data + offset, size);
        return size;
    }

protected:
    // Writes the record's size bytes at destination. An implementation may throw
    // SerializationException when size is not enough for it.
    virtual void SerializeImpl(void* destination, std::size_t size) const = 0;
};

} // namespace Utility
} // namespace Tavrin
