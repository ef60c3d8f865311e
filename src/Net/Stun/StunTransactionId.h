#pragma once

#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// The 12 bytes of a transaction id, as a view into a shared buffer: a fresh id owns
// a buffer of its own, the id read from a message shares the message's wire buffer
// and stays valid while held, even if the message moves to a larger buffer.
class StunTransactionId
{
public:
    static constexpr std::size_t Size = 12;

    // Twelve zero bytes.
    StunTransactionId();
    // The 12 bytes at buffer data + offset, which must lie inside the buffer.
    StunTransactionId(const boost::shared_ptr<Utility::SimpleBuffer>& buffer, std::size_t offset);
    // A copy of 12 bytes.
    explicit StunTransactionId(const std::uint8_t* bytes);

    const std::uint8_t* GetData() const { return m_buffer->GetData() + m_offset; }
    // 24 upper-case hexadecimal digits.
    std::string ToString() const;

    // Byte by byte, as unsigned bytes.
    bool operator<(const StunTransactionId& other) const;
    bool operator==(const StunTransactionId& other) const;
    bool operator!=(const StunTransactionId& other) const { return !(*this == other); }

private:
    boost::shared_ptr<Utility::SimpleBuffer> m_buffer;
    std::size_t m_offset;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
