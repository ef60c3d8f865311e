#pragma once

#include "Net/Stun/IPEndPoint.h"

#include <boost/optional.hpp>

#include <cstddef>
#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

// The 6 (IPv4) or 18 (IPv6) bytes of an endpoint as the address attributes carry
// them after the family byte: the port, then the address, network byte order.
struct IPEndPointBytes
{
    std::uint8_t bytes[18];
    std::size_t size;
};

IPEndPointBytes ToIPEndPointBytes(const IPEndPoint& endpoint);
// size 6 or 18; any other size gives none.
boost::optional<IPEndPoint> FromIPEndPointBytes(const std::uint8_t* bytes, std::size_t size);

} // namespace Stun
} // namespace Net
} // namespace Tavrin
