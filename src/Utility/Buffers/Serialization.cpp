/*
 * Encodes a record into a new buffer: the size is asked for once and serves both the allocation
 * and the write at offset 0, as Serialize requires.
 */
#include "Utility/Buffers/Serialization.h"

#include "Utility/Exceptions/TracedException.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Utility {

SimpleBuffer SerializeToBuffer(const ISerializable& record)
{
    const std::size_t size = record.GetSerializedSize();
    SimpleBuffer buffer(size);
    // The buffer converts implicitly to a MutableBufferDescriptor, a view needed only during this
    // call.
    record.Serialize(buffer, 0, size);
    return buffer;
}

boost::shared_ptr<SimpleBuffer> SerializeToSharedBuffer(const ISerializable& record)
{
    const std::size_t size = record.GetSerializedSize();
    boost::shared_ptr<SimpleBuffer> buffer = boost::make_shared<SimpleBuffer>(size);
    record.Serialize(*buffer, 0, size);
    return buffer;
}

void ThrowSerializationException(const Core::SourceLocation& location)
{
    throw SerializationException(location);
}

} // namespace Utility
} // namespace Tavrin
