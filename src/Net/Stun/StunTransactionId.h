#pragma once

#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// The 12 bytes of a transaction id, held by value: an id read from a message stays
// valid while held, whatever becomes of the message, and taking one allocates nothing.
class StunTransactionId
{
public:
    static constexpr std::size_t Size = 12;

    // Twelve zero bytes.
    StunTransactionId();
    // A copy of the 12 bytes at buffer data + offset, which must lie inside the buffer.
    StunTransactionId(const boost::shared_ptr<Utility::SimpleBuffer>& buffer, std::size_t offset);
    // A copy of 12 bytes.
    explicit StunTransactionId(const std::uint8_t* bytes);

    const std::uint8_t* GetData() const { return m_bytes; }
    // 24 upper-case hexadecimal digits.
    std::string ToString() const;

    // Byte by byte, as unsigned bytes.
    bool operator<(const StunTransactionId& other) const;
    bool operator==(const StunTransactionId& other) const;
    bool operator!=(const StunTransactionId& other) const { return !(*this == other); }

private:
    std::uint8_t m_bytes[Size];
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
