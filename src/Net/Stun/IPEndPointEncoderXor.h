#pragma once

#include "Net/Stun/IIPEndPointEncoder.h"

namespace Tavrin {
namespace Net {
namespace Stun {

// Port and address masked with the message's own header (XOR-MAPPED-ADDRESS and the
// TURN XOR addresses): the port with the cookie's top 16 bits, an IPv4 address with
// the cookie, an IPv6 address with the cookie and the transaction id. The header
// must be in the buffer before an address is written.
class IPEndPointEncoderXor : public IIPEndPointEncoder
{
public:
    void Encode(const IPEndPoint& endpoint, const Utility::MutableBufferDescriptor& buffer,
                std::size_t offset) const override;
    boost::optional<IPEndPoint> Decode(const Utility::MutableBufferDescriptor& buffer, std::size_t offset,
                                       std::size_t length) const override;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
