/*
 * Converts a list of 16-bit attribute types between host order in memory and big-endian pairs in a
 * message buffer. SetValue or a successful Deserialize makes the list valid; Serialize and
 * ToString then read it without changing it.
 */
#include "Net/Stun/StunAttributeSerializerUnknownAttributes.h"

namespace Tavrin {
namespace Net {
namespace Stun {

StunAttributeSerializerUnknownAttributes::StunAttributeSerializerUnknownAttributes() : m_valid(false) {}

std::vector<std::uint16_t> StunAttributeSerializerUnknownAttributes::GetValue() const
{
    return m_types;
}

void StunAttributeSerializerUnknownAttributes::SetValue(const std::vector<std::uint16_t>& types)
{
    m_types = types;
    m_valid = true;
}

bool StunAttributeSerializerUnknownAttributes::Deserialize(const Utility::MutableBufferDescriptor& buffer,
                                                           std::size_t offset, std::size_t length)
{
    // Cleared before the length check, so a refused value leaves an empty, invalid list and not
    // the previous message's types.
    m_types.clear();
    m_valid = false;
    if (length == 0 || length % 2 != 0)
        return false;
    const std::uint8_t* value = buffer.data + offset;
    m_types.reserve(length / 2);
    // High byte first: 00 1A 80 01 gives 26 and 32769. The even length checked above keeps i + 1
    // inside the value.
    for (std::size_t i = 0; i < length; i += 2)
        m_types.push_back(static_cast<std::uint16_t>(value[i] << 8 | value[i + 1]));
    m_valid = true;
    return true;
}

void StunAttributeSerializerUnknownAttributes::Serialize(const Utility::MutableBufferDescriptor& buffer,
                                                         std::size_t offset) const
{
    // The caller must leave GetSerializedSize() bytes free from offset on; no bound is checked
    // here.
    std::uint8_t* value = buffer.data + offset;
    for (std::size_t i = 0; i < m_types.size(); ++i)
    {
        value[2 * i] = static_cast<std::uint8_t>(m_types[i] >> 8);
        value[2 * i + 1] = static_cast<std::uint8_t>(m_types[i] & 0xFF);
    }
}

std::string StunAttributeSerializerUnknownAttributes::ToString() const
{
    std::string text = "UnknownAttributes:";
    for (std::size_t i = 0; i < m_types.size(); ++i)
    {
        if (i != 0)
            text += ",";
        text += std::to_string(m_types[i]);
    }
    return text;
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
