#pragma once

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

enum class StunAddressFamily : std::int32_t
{
    IPv4 = 0,
    IPv6 = 1,
};

// AF_INET for IPv4; every other value is taken as IPv6 (AF_INET6).
int ToSocketAddressFamily(StunAddressFamily family);

// The family byte of the address attributes: 1 for IPv4, 2 for any other value.
int ToStunAddressFamilyValue(StunAddressFamily family);

} // namespace Stun
} // namespace Net
} // namespace Tavrin
