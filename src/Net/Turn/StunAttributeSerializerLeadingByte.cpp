/*
 * Keeps one value byte and its validity for the attribute types built on it, set through SetByte
 * or read by Deserialize.
 */
#include "Net/Turn/StunAttributeSerializerLeadingByte.h"

namespace Tavrin {
namespace Net {
namespace Turn {

void StunAttributeSerializerLeadingByte::SetByte(std::uint8_t byte)
{
    m_byte = byte;
    m_valid = true;
}

bool StunAttributeSerializerLeadingByte::Deserialize(const Utility::MutableBufferDescriptor& buffer,
                                                     std::size_t offset, std::size_t length)
{
    // Cleared before the length check, so that an object used again does not report its earlier
    // byte as valid after a refusal; m_byte itself keeps the old value.
    m_valid = false;
    if (length != 4)
        return false;
    m_byte = buffer.data[offset];
    m_valid = true;
    return true;
}

void StunAttributeSerializerLeadingByte::Serialize(const Utility::MutableBufferDescriptor& buffer,
                                                   std::size_t offset) const
{
    buffer.data[offset] = m_byte;
    buffer.data[offset + 1] = 0;
    buffer.data[offset + 2] = 0;
    buffer.data[offset + 3] = 0;
}

} // namespace Turn
} // namespace Net
} // namespace Tavrin
