#pragma once

#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/ISerializable.h"

namespace Tavrin {
namespace Utility {

// Serialises bytes that exist already. It keeps only the view: the bytes must
// outlive the SerializableBuffer.
class SerializableBuffer : public ISerializable
{
public:
    explicit SerializableBuffer(const ConstBufferDescriptor& bytes) : m_bytes(bytes) {}

    std::size_t GetSerializedSize() const override { return m_bytes.size; }

protected:
    // Copies size bytes of the view; a size past the view's end throws SerializationException.
    void SerializeImpl(void* destination, std::size_t size) const override;

private:
    ConstBufferDescriptor m_bytes;
};

} // namespace Utility
} // namespace Tavrin
