/*
 * Binds the replaceable table functions to the real system calls, with a short-lived socket for
 * each MTU query.
 */
#include "Platform/InterfaceTable.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace Tavrin {
namespace Platform {

namespace {

std::int64_t QueryMtu(const std::string& name)
{
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return 0;
    ifreq request;
    std::memset(&request, 0, sizeof request);
    // Copying at most IFNAMSIZ - 1 characters into the zeroed request keeps the name
    // NUL-terminated even when it is cut.
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    const int result = ::ioctl(descriptor, SIOCGIFMTU, &request);
    ::close(descriptor);
    // The result is kept from before close, and ifr_mtu is read only if the request succeeded.
    return result < 0 ? 0 : request.ifr_mtu;
}

} // namespace

InterfaceTable SystemInterfaceTable()
{
    InterfaceTable table;
    table.read = [](ifaddrs** entries) { return ::getifaddrs(entries); };
    table.free = [](ifaddrs* entries) { ::freeifaddrs(entries); };
    table.queryMtu = &QueryMtu;
    return table;
}

} // namespace Platform
} // namespace Tavrin
