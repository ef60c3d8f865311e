/*
 * Holds a channel number as its two wire bytes, filled by SetChannelNumber or by Deserialize, so
 * that Serialize and ToString work the same way from either source.
 */
#include "Net/Turn/StunAttributeSerializerChannelNumber.h"

namespace Tavrin {
namespace Net {
namespace Turn {

void StunAttributeSerializerChannelNumber::SetChannelNumber(std::uint16_t channelNumber)
{
    // High byte first, as network order requires: 0x4001 is kept as 0x40, 0x01.
    m_bytes[0] = static_cast<unsigned char>(channelNumber >> 8);
    m_bytes[1] = static_cast<unsigned char>(channelNumber & 0xFF);
    m_valid = true;
}

bool StunAttributeSerializerChannelNumber::Deserialize(const Utility::MutableBufferDescriptor& buffer,
                                                       std::size_t offset, std::size_t length)
{
    // Any other length makes the value invalid but leaves the earlier bytes in place, so IsValid
    // must be checked before they are used.
    m_valid = length == 4;
    if (m_valid)
    {
        m_bytes[0] = buffer.data[offset];
        m_bytes[1] = buffer.data[offset + 1];
    }
    return m_valid;
}

void StunAttributeSerializerChannelNumber::Serialize(const Utility::MutableBufferDescriptor& buffer,
                                                     std::size_t offset) const
{
    buffer.data[offset] = m_bytes[0];
    buffer.data[offset + 1] = m_bytes[1];
    buffer.data[offset + 2] = 0;
    buffer.data[offset + 3] = 0;
}

std::string StunAttributeSerializerChannelNumber::ToString() const
{
    // The shift binds before the OR: 0x40, 0x01 gives 16384 | 1, shown as 16385.
    return "ChannelNumber:" + std::to_string(static_cast<unsigned>(m_bytes[0]) << 8 | m_bytes[1]);
}

} // namespace Turn
} // namespace Net
} // namespace Tavrin
