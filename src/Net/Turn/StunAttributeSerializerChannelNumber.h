#pragma once

#include "Net/Stun/IStunAttributeSerializer.h"
#include "Utility/Lifetime/Singleton.h"

#include <cstdint>
#include <string>

namespace Tavrin {
namespace Net {
namespace Turn {

// CHANNEL-NUMBER: the channel number in the first two value bytes, two reserved bytes
// written as zero and not looked at on receipt; the range is the caller's to check.
class StunAttributeSerializerChannelNumber
    : public Stun::IStunAttributeSerializer,
      public Utility::ThreadLocalSingleton<StunAttributeSerializerChannelNumber,
                                           Utility::CreationPolicyNew<StunAttributeSerializerChannelNumber>>
{
public:
    // Stores the number and makes the value valid.
    void SetChannelNumber(std::uint16_t channelNumber);

    Stun::StunAttributeType GetType() const override { return Stun::StunAttributeType::ChannelNumber; }
    bool IsValid() const override { return m_valid; }
    std::size_t GetSerializedSize() const override { return 4; }
    bool Deserialize(const Utility::MutableBufferDescriptor& buffer, std::size_t offset, std::size_t length) override;
    void Serialize(const Utility::MutableBufferDescriptor& buffer, std::size_t offset) const override;
    // "ChannelNumber:" and the number in decimal.
    std::string ToString() const override;

private:
    bool m_valid = false;
    // As on the wire.
    unsigned char m_bytes[2] = {};
};

} // namespace Turn
} // namespace Net
} // namespace Tavrin
