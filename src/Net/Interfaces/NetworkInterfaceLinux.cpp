#include "Net/Interfaces/NetworkInterfaceLinux.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace Tavrin {
namespace Net {

bool NetworkInterfaceLinux::IsLinkLayerEntry(const ifaddrs& entry) const
{
    return entry.ifa_addr != nullptr && entry.ifa_addr->sa_family == AF_PACKET;
}

Utility::SimpleBuffer NetworkInterfaceLinux::GetLinkLayerAddress(const ifaddrs& entry) const
{
    sockaddr_ll link;
    std::memcpy(&link, entry.ifa_addr, sizeof link);
    // sll_addr has room for 8 bytes; a longer length (never given by the kernel) is
    // not read past it.
    const std::size_t length = std::min<std::size_t>(link.sll_halen, sizeof link.sll_addr);
    return Utility::SimpleBuffer(link.sll_addr, length);
}

} // namespace Net
} // namespace Tavrin
