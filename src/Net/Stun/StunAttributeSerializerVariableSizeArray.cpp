/*
 * Keeps a buffer descriptor, an offset and a length in place of the value's bytes, and copies the
 * bytes only when serialized.
 */
#include "Net/Stun/StunAttributeSerializerVariableSizeArray.h"

#include <cstring>

namespace Tavrin {
namespace Net {
namespace Stun {

StunAttributeSerializerVariableSizeArray::StunAttributeSerializerVariableSizeArray() : m_offset(0), m_length(0) {}

void StunAttributeSerializerVariableSizeArray::SetValue(const Utility::MutableBufferDescriptor& buffer,
                                                        std::size_t offset, std::size_t length)
{
    m_buffer = buffer;
    m_offset = offset;
    m_length = length;
}

bool StunAttributeSerializerVariableSizeArray::Deserialize(const Utility::MutableBufferDescriptor& buffer,
                                                           std::size_t offset, std::size_t length)
{
    // Length 0 is accepted too. The buffer's memory must outlive the use of this view.
    SetValue(buffer, offset, length);
    return true;
}

void StunAttributeSerializerVariableSizeArray::Serialize(const Utility::MutableBufferDescriptor& buffer,
                                                         std::size_t offset) const
{
    // memmove, because the view may lie in the very buffer being written and the two ranges may
    // overlap. An unset or empty view writes nothing.
    if (m_buffer.data != nullptr && m_length != 0)
        std::memmove(buffer.data + offset, m_buffer.data + m_offset, m_length);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
