/*
 * Keeps a buffer descriptor and an offset in place of the value's bytes, so the bytes are read
 * only when Serialize copies them out. A non-null data pointer in the descriptor is what marks the
 * value as valid.
 */
#include "Net/Stun/StunAttributeSerializerFixedSizeArray.h"

#include <cstring>

namespace Tavrin {
namespace Net {
namespace Stun {

StunAttributeSerializerFixedSizeArray::StunAttributeSerializerFixedSizeArray(std::size_t size)
    : m_size(size), m_offset(0)
{
}

void StunAttributeSerializerFixedSizeArray::SetValue(const Utility::MutableBufferDescriptor& buffer, std::size_t offset)
{
    m_buffer = buffer;
    m_offset = offset;
}

bool StunAttributeSerializerFixedSizeArray::Deserialize(const Utility::MutableBufferDescriptor& buffer,
                                                        std::size_t offset, std::size_t length)
{
    if (length != m_size)
    {
        // Dropping the old view makes IsValid false, so a failed read cannot pass for the previous
        // value.
        m_buffer = Utility::MutableBufferDescriptor();
        m_offset = 0;
        return false;
    }
    m_buffer = buffer;
    m_offset = offset;
    return true;
}

void StunAttributeSerializerFixedSizeArray::Serialize(const Utility::MutableBufferDescriptor& buffer,
                                                      std::size_t offset) const
{
    // The view may lie in the very buffer being written, and memmove, unlike memcpy, allows the
    // ranges to overlap.
    if (m_buffer.data != nullptr && m_size != 0)
        std::memmove(buffer.data + offset, m_buffer.data + m_offset, m_size);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
