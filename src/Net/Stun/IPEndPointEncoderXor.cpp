#include "Net/Stun/IPEndPointEncoderXor.h"

#include "Net/Stun/IPEndPointBytes.h"
#include "Utility/Buffers/XorBuffers.h"

namespace Tavrin {
namespace Net {
namespace Stun {
namespace {

// The mask starts at the magic cookie (message bytes 4 to 7) and runs on into the
// transaction id (bytes 8 to 19): the port takes its first two bytes, the address
// as many as it has, from the cookie's start.
const std::size_t CookieOffset = 4;

bool MaskFits(const Utility::MutableBufferDescriptor& buffer, std::size_t length)
{
    return buffer.data != nullptr && buffer.size >= CookieOffset + (length - 2);
}

void Mask(const Utility::ConstBufferDescriptor& in, const Utility::MutableBufferDescriptor& message,
          const Utility::MutableBufferDescriptor& out, std::size_t outOffset, std::size_t length)
{
    Utility::XorBuffers(in, 0, message, CookieOffset, out, outOffset, 2);
    Utility::XorBuffers(in, 2, message, CookieOffset, out, outOffset + 2, length - 2);
}

} // namespace

void IPEndPointEncoderXor::Encode(const IPEndPoint& endpoint, const Utility::MutableBufferDescriptor& buffer,
                                  std::size_t offset) const
{
    const IPEndPointBytes bytes = ToIPEndPointBytes(endpoint);
    Mask(Utility::ConstBufferDescriptor(bytes.bytes, bytes.size), buffer, buffer, offset, bytes.size);
}

boost::optional<IPEndPoint> IPEndPointEncoderXor::Decode(const Utility::MutableBufferDescriptor& buffer,
                                                         std::size_t offset, std::size_t length) const
{
    if ((length != 6 && length != 18) || offset > buffer.size || buffer.size - offset < length ||
        !MaskFits(buffer, length))
        return boost::none;
    std::uint8_t clear[18];
    Mask(Utility::ConstBufferDescriptor(buffer.data + offset, length), buffer,
         Utility::MutableBufferDescriptor(clear, sizeof clear), 0, length);
    return FromIPEndPointBytes(clear, length);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
