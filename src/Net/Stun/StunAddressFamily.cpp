/*
 * Maps an address family to two separate numberings, the socket API's constants and the family
 * value in STUN address attributes.
 */
#include "Net/Stun/StunAddressFamily.h"

#include <sys/socket.h>

namespace Tavrin {
namespace Net {
namespace Stun {

int ToSocketAddressFamily(StunAddressFamily family)
{
    return family == StunAddressFamily::IPv4 ? AF_INET : AF_INET6;
}

int ToStunAddressFamilyValue(StunAddressFamily family)
{
    return family == StunAddressFamily::IPv4 ? 1 : 2;
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
