#pragma once

#include "Net/Stun/IPEndPoint.h"
#include "Utility/Buffers/MutableBufferDescriptor.h"

#include <boost/noncopyable.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>

namespace Tavrin {
namespace Net {
namespace Stun {

// Writes and reads the port and address of an address attribute, in the clear or
// masked. The buffer is the whole message, so that a mask can come from its header.
class IIPEndPointEncoder : private boost::noncopyable
{
public:
    virtual ~IIPEndPointEncoder() = default;

    // The port at offset, the address (4 or 16 bytes) at offset + 2.
    virtual void Encode(const IPEndPoint& endpoint, const Utility::MutableBufferDescriptor& buffer,
                        std::size_t offset) const = 0;
    // length 6 gives an IPv4 endpoint, 18 an IPv6 one (scope id 0); anything else,
    // or bytes that do not lie inside the buffer, none.
    virtual boost::optional<IPEndPoint> Decode(const Utility::MutableBufferDescriptor& buffer, std::size_t offset,
                                               std::size_t length) const = 0;
};

typedef boost::shared_ptr<IIPEndPointEncoder> IIPEndPointEncoderPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
