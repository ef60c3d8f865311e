/*
 * Copies an endpoint's wire bytes into or out of a message unchanged, leaving the conversion to
 * the IPEndPointBytes functions.
 */
#include "Net/Stun/IPEndPointEncoderUnencoded.h"

#include "Net/Stun/IPEndPointBytes.h"

#include <cstring>

namespace Tavrin {
namespace Net {
namespace Stun {

void IPEndPointEncoderUnencoded::Encode(const IPEndPoint& endpoint, const Utility::MutableBufferDescriptor& buffer,
                                        std::size_t offset) const
{
    const IPEndPointBytes bytes = ToIPEndPointBytes(endpoint);
    // Nothing is checked here: the caller must have 6 or 18 writable bytes at offset.
    std::memcpy(buffer.data + offset, bytes.bytes, bytes.size);
}

boost::optional<IPEndPoint> IPEndPointEncoderUnencoded::Decode(const Utility::MutableBufferDescriptor& buffer,
                                                               std::size_t offset, std::size_t length) const
{
    // Testing offset first keeps the unsigned subtraction from wrapping. With size 20 and offset
    // 16, 4 bytes remain, so length 6 gives none.
    if ((length != 6 && length != 18) || offset > buffer.size || buffer.size - offset < length)
        return boost::none;
    return FromIPEndPointBytes(buffer.data + offset, length);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
