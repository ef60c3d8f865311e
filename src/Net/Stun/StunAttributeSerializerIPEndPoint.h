#pragma once

#include "Net/Stun/IIPEndPointEncoder.h"
#include "Net/Stun/IPEndPoint.h"
#include "Net/Stun/IStunAttributeSerializer.h"

namespace Tavrin {
namespace Net {
namespace Stun {

// The address attributes: a reserved byte, the family (1 IPv4, 2 IPv6), then port
// and address as the encoder writes them; 8 or 20 bytes.
class StunAttributeSerializerIPEndPoint : public IStunAttributeSerializer
{
public:
    explicit StunAttributeSerializerIPEndPoint(const IIPEndPointEncoderPtr& encoder);

    // What the last successful Deserialize or SetIPEndPoint left; a failed
    // Deserialize leaves it as it was (look at the result).
    const IPEndPoint& GetIPEndPoint() const { return m_endpoint; }
    void SetIPEndPoint(const IPEndPoint& endpoint);

    bool IsValid() const override { return m_valid; }
    std::size_t GetSerializedSize() const override;
    bool Deserialize(const Utility::MutableBufferDescriptor& buffer, std::size_t offset, std::size_t length) override;
    void Serialize(const Utility::MutableBufferDescriptor& buffer, std::size_t offset) const override;

private:
    const IIPEndPointEncoderPtr m_encoder;
    bool m_valid;
    IPEndPoint m_endpoint;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
