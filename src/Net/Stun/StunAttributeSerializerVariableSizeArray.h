#pragma once

#include "Net/Stun/IStunAttributeSerializer.h"

#include <cstddef>

namespace Tavrin {
namespace Net {
namespace Stun {

// A value of any length that stays where it is (the TURN DATA): a view, no copy.
class StunAttributeSerializerVariableSizeArray : public IStunAttributeSerializer
{
public:
    StunAttributeSerializerVariableSizeArray();

    const Utility::MutableBufferDescriptor& GetBuffer() const { return m_buffer; }
    std::size_t GetOffset() const { return m_offset; }
    std::size_t GetLength() const { return m_length; }
    void SetValue(const Utility::MutableBufferDescriptor& buffer, std::size_t offset, std::size_t length);

    bool IsValid() const override { return m_buffer.data != nullptr; }
    std::size_t GetSerializedSize() const override { return m_length; }
    bool Deserialize(const Utility::MutableBufferDescriptor& buffer, std::size_t offset, std::size_t length) override;
    void Serialize(const Utility::MutableBufferDescriptor& buffer, std::size_t offset) const override;

private:
    Utility::MutableBufferDescriptor m_buffer;
    std::size_t m_offset;
    std::size_t m_length;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
