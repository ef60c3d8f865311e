#pragma once

#include "Net/Stun/IStunAttributeSerializer.h"

#include <cstddef>

namespace Tavrin {
namespace Net {
namespace Stun {

// A value of a fixed number of bytes that stay where they are (MESSAGE-INTEGRITY,
// FINGERPRINT): the serializer keeps a view of the message buffer, not a copy, so
// the bytes are read at once after a lookup and set just before an append.
class StunAttributeSerializerFixedSizeArray : public IStunAttributeSerializer
{
public:
    explicit StunAttributeSerializerFixedSizeArray(std::size_t size);

    const Utility::MutableBufferDescriptor& GetBuffer() const { return m_buffer; }
    std::size_t GetOffset() const { return m_offset; }
    // The value is the size bytes at buffer.data + offset; nothing is copied.
    void SetValue(const Utility::MutableBufferDescriptor& buffer, std::size_t offset);

    bool IsValid() const override { return m_buffer.data != nullptr; }
    std::size_t GetSerializedSize() const override { return m_size; }
    bool Deserialize(const Utility::MutableBufferDescriptor& buffer, std::size_t offset, std::size_t length) override;
    void Serialize(const Utility::MutableBufferDescriptor& buffer, std::size_t offset) const override;

private:
    const std::size_t m_size;
    Utility::MutableBufferDescriptor m_buffer;
    std::size_t m_offset;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
