#pragma once

// The system's interface address table (getifaddrs) and the MTU of an interface,
// behind functions that tests can replace with a table of their own.
//
// On Linux the link-layer entries of the table are AF_PACKET entries whose address
// is a sockaddr_ll (the hardware address in sll_addr, sll_halen bytes long). The MTU
// is asked with SIOCGIFMTU on an AF_INET datagram socket, whatever the entry's family:
// an AF_PACKET socket needs privileges, and the kernel answers for the interface
// itself (an alias name "eth0:1" is asked as "eth0").

#include <ifaddrs.h>

#include <cstdint>
#include <functional>
#include <string>

namespace Tavrin {
namespace Platform {

struct InterfaceTable
{
    // getifaddrs: 0 and the table, or -1 with errno set.
    std::function<int(ifaddrs** table)> read;
    // freeifaddrs of a table that read gave.
    std::function<void(ifaddrs* table)> free;
    // The MTU of the named interface (at most 16 characters are used), 0 when the
    // socket cannot be opened or the request fails.
    std::function<std::int64_t(const std::string& name)> queryMtu;
};

// The system's own table.
InterfaceTable SystemInterfaceTable();

} // namespace Platform
} // namespace Tavrin
