#pragma once

#include "Net/Stun/IStunAttributeSerializer.h"
#include "Utility/Lifetime/Singleton.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Stun {

// UNKNOWN-ATTRIBUTES: a list of 16-bit attribute types.
class StunAttributeSerializerUnknownAttributes
    : public IStunAttributeSerializer,
      public Utility::ThreadLocalSingleton<StunAttributeSerializerUnknownAttributes,
                                           Utility::CreationPolicyNew<StunAttributeSerializerUnknownAttributes>>
{
public:
    StunAttributeSerializerUnknownAttributes();

    // Host order, in wire order.
    std::vector<std::uint16_t> GetValue() const;
    void SetValue(const std::vector<std::uint16_t>& types);

    StunAttributeType GetType() const override { return StunAttributeType::UnknownAttributes; }
    bool IsValid() const override { return m_valid; }
    std::size_t GetSerializedSize() const override { return 2 * m_types.size(); }
    bool Deserialize(const Utility::MutableBufferDescriptor& buffer, std::size_t offset, std::size_t length) override;
    void Serialize(const Utility::MutableBufferDescriptor& buffer, std::size_t offset) const override;
    // UnknownAttributes:26,32769
    std::string ToString() const override;

private:
    bool m_valid;
    // Host order here; the wire order is made by Serialize.
    std::vector<std::uint16_t> m_types;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
