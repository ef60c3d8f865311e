#pragma once

#include "Net/Stun/IStunAttributeSerializer.h"

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Turn {

// A one-byte value followed by three reserved bytes (REQUESTED-ADDRESS-FAMILY,
// REQUESTED-TRANSPORT): exactly 4 value bytes; the byte is kept as received, the
// reserved bytes are written as zero and not looked at.
class StunAttributeSerializerLeadingByte : public Stun::IStunAttributeSerializer
{
public:
    bool IsValid() const override { return m_valid; }
    std::size_t GetSerializedSize() const override { return 4; }
    bool Deserialize(const Utility::MutableBufferDescriptor& buffer, std::size_t offset, std::size_t length) override;
    void Serialize(const Utility::MutableBufferDescriptor& buffer, std::size_t offset) const override;

protected:
    std::uint8_t GetByte() const { return m_byte; }
    void SetByte(std::uint8_t byte);

private:
    bool m_valid = false;
    std::uint8_t m_byte = 0;
};

} // namespace Turn
} // namespace Net
} // namespace Tavrin
