/*
 * Reads and writes the two leading bytes of an address attribute itself and leaves port and
 * address to the encoder, so one class serves different encodings. The size and the written family
 * both follow from the stored address, which keeps them in agreement.
 */
#include "Net/Stun/StunAttributeSerializerIPEndPoint.h"

namespace Tavrin {
namespace Net {
namespace Stun {

StunAttributeSerializerIPEndPoint::StunAttributeSerializerIPEndPoint(const IIPEndPointEncoderPtr& encoder)
    : m_encoder(encoder), m_valid(false)
{
}

void StunAttributeSerializerIPEndPoint::SetIPEndPoint(const IPEndPoint& endpoint)
{
    m_endpoint = endpoint;
    m_valid = true;
}

std::size_t StunAttributeSerializerIPEndPoint::GetSerializedSize() const
{
    // Two leading bytes, two for the port, then 4 or 16 for the address.
    return m_endpoint.GetAddress().is_v6() ? 20 : 8;
}

bool StunAttributeSerializerIPEndPoint::Deserialize(const Utility::MutableBufferDescriptor& buffer, std::size_t offset,
                                                    std::size_t length)
{
    m_valid = false;
    if (length < 2)
        return false;
    // The reserved first byte is not looked at.
    const std::uint8_t family = buffer.data[offset + 1];
    // Family and length must match, so the encoder is handed 6 bytes for IPv4 or 18 for IPv6.
    if (!((family == 1 && length == 8) || (family == 2 && length == 20)))
        return false;
    const boost::optional<IPEndPoint> endpoint = m_encoder->Decode(buffer, offset + 2, length - 2);
    // The stored endpoint is replaced only when decoding succeeds.
    if (endpoint)
    {
        m_endpoint = *endpoint;
        m_valid = true;
    }
    return m_valid;
}

void StunAttributeSerializerIPEndPoint::Serialize(const Utility::MutableBufferDescriptor& buffer,
                                                  std::size_t offset) const
{
    buffer.data[offset] = 0;
    buffer.data[offset + 1] = m_endpoint.GetAddress().is_v6() ? 2 : 1;
    m_encoder->Encode(m_endpoint, buffer, offset + 2);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
