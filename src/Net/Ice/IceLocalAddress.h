#pragma once

#include "Net/Ice/IceCandidateType.h"
#include "Net/Stun/StunAddress.h"

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Ice {

// One usable local address: Host, or Tunneled for an interface the system reports
// as a tunnel (type 2); the address (an IPv6 one with the scope id the system
// reported); and the local preference of the host candidates made on it.
struct IceLocalAddress
{
    IceCandidateType type;
    Stun::StunAddress address;
    std::uint32_t localPreference;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
