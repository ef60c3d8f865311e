#pragma once

#include "Net/Stun/StunAttributeType.h"
#include "Utility/Buffers/MutableBufferDescriptor.h"

#include <boost/noncopyable.hpp>

#include <cstddef>
#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// Turns one attribute's value (the bytes after its 4-byte header) into a typed value
// and back. The message owns the header and the padding and hands the serializer a
// view of the whole message buffer with absolute offsets, so that an encoder may
// read the header (the XOR addresses do). One instance per thread and type: a value
// read stays valid only until the same thread uses the same serializer again.
class IStunAttributeSerializer : private boost::noncopyable
{
public:
    virtual ~IStunAttributeSerializer() = default;

    virtual StunAttributeType GetType() const = 0;
    // The held value was decoded or set successfully.
    virtual bool IsValid() const = 0;
    // The value bytes Serialize writes, without padding.
    virtual std::size_t GetSerializedSize() const = 0;
    // Decodes the length value bytes at buffer.data + offset; false for a value that
    // is not acceptable. Never throws for what a peer sent, and reads nothing outside
    // [offset, offset + length) but, for the XOR addresses, the message header.
    virtual bool Deserialize(const Utility::MutableBufferDescriptor& buffer, std::size_t offset,
                             std::size_t length) = 0;
    // Writes exactly GetSerializedSize() bytes at buffer.data + offset.
    virtual void Serialize(const Utility::MutableBufferDescriptor& buffer, std::size_t offset) const = 0;
    // A short text for logs; secrets (nonce, integrity, tie-breakers) never appear.
    virtual std::string ToString() const = 0;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
