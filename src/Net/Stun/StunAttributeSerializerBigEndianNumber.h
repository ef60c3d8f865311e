/*
 * Holds a number as its wire bytes, so Deserialize and Serialize are plain copies. GetValue and
 * SetValue convert by shifts, which give the same result whatever the host's byte order.
 */
#pragma once

#include "Net/Stun/IStunAttributeSerializer.h"

#include <cstring>

namespace Tavrin {
namespace Net {
namespace Stun {

// A big-endian unsigned number of exactly sizeof(T) bytes, kept as on the wire.
template <typename T>
class StunAttributeSerializerBigEndianNumber : public IStunAttributeSerializer
{
public:
    // Host order.
    T GetValue() const
    {
        T value = 0;
        // Earlier bytes move up eight bits as the next one enters: 01 02 gives 0x01, then 0x0102.
        for (unsigned char byte : m_bytes)
            value = static_cast<T>(value << 8 | byte);
        return value;
    }

    void SetValue(T value)
    {
        // Runs from the last byte, which takes the lowest bits; testing before the decrement stops
        // the unsigned index at zero.
        for (std::size_t i = sizeof(T); i-- > 0;)
        {
            m_bytes[i] = static_cast<unsigned char>(value & 0xFF);
            value = static_cast<T>(value >> 8);
        }
        m_valid = true;
    }

    bool IsValid() const override { return m_valid; }
    std::size_t GetSerializedSize() const override { return sizeof(T); }

    bool Deserialize(const Utility::MutableBufferDescriptor& buffer, std::size_t offset, std::size_t length) override
    {
        // A wrong length clears validity but leaves the previous bytes in place.
        m_valid = length == sizeof(T);
        if (m_valid)
            std::memcpy(m_bytes, buffer.data + offset, sizeof(T));
        return m_valid;
    }

    void Serialize(const Utility::MutableBufferDescriptor& buffer, std::size_t offset) const override
    {
        std::memcpy(buffer.data + offset, m_bytes, sizeof(T));
    }

private:
    bool m_valid = false;
    unsigned char m_bytes[sizeof(T)] = {};
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
