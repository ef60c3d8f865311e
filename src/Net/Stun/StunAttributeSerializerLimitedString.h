#pragma once

#include "Net/Stun/IStunAttributeSerializer.h"

#include <cstddef>
#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// What the two text families share: the value is stored whatever it is, and the
// family's limit decides whether it is valid. A received value that fails the limit
// is kept but invalid; SetValue does not check it.
class StunAttributeSerializerLimitedString : public IStunAttributeSerializer
{
public:
    const std::string& GetValue() const { return m_value; }
    void SetValue(const std::string& value);

    bool IsValid() const override { return m_valid; }
    std::size_t GetSerializedSize() const override { return m_value.size(); }
    bool Deserialize(const Utility::MutableBufferDescriptor& buffer, std::size_t offset, std::size_t length) override;
    void Serialize(const Utility::MutableBufferDescriptor& buffer, std::size_t offset) const override;

protected:
    explicit StunAttributeSerializerLimitedString(std::size_t maximum);

    // Whether a received value is within the limit; never throws.
    virtual bool IsWithinLimit(const std::string& value, std::size_t maximum) const = 0;

private:
    const std::size_t m_maximum;
    bool m_valid;
    std::string m_value;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
