#pragma once

#include "Net/Stun/IIPEndPointEncoder.h"

namespace Tavrin {
namespace Net {
namespace Stun {

// Port and address in the clear, network byte order (MAPPED-ADDRESS).
class IPEndPointEncoderUnencoded : public IIPEndPointEncoder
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
