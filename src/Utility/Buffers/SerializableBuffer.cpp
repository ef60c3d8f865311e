#include "Utility/Buffers/SerializableBuffer.h"

#include "Utility/Buffers/Serialization.h"

#include <cstring>

namespace Tavrin {
namespace Utility {

void SerializableBuffer::SerializeImpl(void* destination, std::size_t size) const
{
    // Copying the caller's size unchecked would read past the viewed bytes.
    if (size > m_bytes.size)
        ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    if (size != 0)
        std::memcpy(destination, m_bytes.data, size);
}

} // namespace Utility
} // namespace Tavrin
