/*
 * Copies text to and from the message buffer, leaving the limit to the derived class's
 * IsWithinLimit. Only received text passes through that check.
 */
#include "Net/Stun/StunAttributeSerializerLimitedString.h"

#include <cstring>

namespace Tavrin {
namespace Net {
namespace Stun {

StunAttributeSerializerLimitedString::StunAttributeSerializerLimitedString(std::size_t maximum)
    : m_maximum(maximum), m_valid(false)
{
}

void StunAttributeSerializerLimitedString::SetValue(const std::string& value)
{
    m_value = value;
    m_valid = true;
}

bool StunAttributeSerializerLimitedString::Deserialize(const Utility::MutableBufferDescriptor& buffer,
                                                       std::size_t offset, std::size_t length)
{
    // The explicit length keeps zero bytes inside the text, and the string must be filled before
    // IsWithinLimit can judge it.
    m_value.assign(reinterpret_cast<const char*>(buffer.data + offset), length);
    m_valid = IsWithinLimit(m_value, m_maximum);
    return m_valid;
}

void StunAttributeSerializerLimitedString::Serialize(const Utility::MutableBufferDescriptor& buffer,
                                                     std::size_t offset) const
{
    // Writes no terminator, in line with GetSerializedSize.
    if (!m_value.empty())
        std::memcpy(buffer.data + offset, m_value.data(), m_value.size());
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
