#pragma once

#include "Net/Stun/IStunAttributeSerializer.h"

namespace Tavrin {
namespace Net {
namespace Stun {

// An attribute whose presence is its meaning (USE-CANDIDATE): only an empty value
// is accepted.
class StunAttributeSerializerNoValue : public IStunAttributeSerializer
{
public:
    bool IsValid() const override { return true; }
    std::size_t GetSerializedSize() const override { return 0; }
    bool Deserialize(const Utility::MutableBufferDescriptor&, std::size_t, std::size_t length) override
    {
        return length == 0;
    }
    void Serialize(const Utility::MutableBufferDescriptor&, std::size_t) const override {}
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
