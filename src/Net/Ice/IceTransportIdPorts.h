#pragma once

#include "Net/Stun/StunTransportId.h"

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Ice {

// RFC 6544's port of an actively opening TCP end, which has no port of its own
// until its connection exists.
const std::uint16_t ActiveOpenPort = 9;

// The id whose local (or remote) end keeps its protocol and address and takes the
// port; the other end is copied.
Stun::StunTransportId WithLocalPort(const Stun::StunTransportId& id, std::uint16_t port);
Stun::StunTransportId WithRemotePort(const Stun::StunTransportId& id, std::uint16_t port);

} // namespace Ice
} // namespace Net
} // namespace Tavrin
