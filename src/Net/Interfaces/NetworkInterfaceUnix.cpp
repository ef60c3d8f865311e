/*
 * Gathers the table entries of one interface into a single object. The constructor settles only
 * the names; each AddEntry call then merges one entry, asking the platform subclass whether it is
 * a link-layer one. IP addresses accumulate over the calls, while the physical address and the MTU
 * are overwritten by the latest entry that supplies them.
 */
#include "Net/Interfaces/NetworkInterfaceUnix.h"

#include "Utility/Text/StringConversion.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace Tavrin {
namespace Net {

namespace {

std::wstring InterfaceName(const ifaddrs& entry)
{
    std::wstring name = Utility::Utf8ToWide(entry.ifa_name != nullptr ? entry.ifa_name : "");
    // Only the last colon counts: "a:b:1" becomes "a:b", and a name without a colon stays whole.
    const std::size_t colon = name.rfind(L':');
    if (colon != std::wstring::npos)
        name.erase(colon);
    return name;
}

boost::asio::ip::address_v4 IPv4Of(const sockaddr* address)
{
    // Copying avoids reading through a wrongly typed or misaligned pointer. The address bytes stay
    // in network order, as address_v4 expects them.
    sockaddr_in in;
    std::memcpy(&in, address, sizeof in);
    boost::asio::ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), &in.sin_addr, 4);
    return boost::asio::ip::address_v4(bytes);
}

} // namespace

// The two other names copy m_name, so it must stay declared before them in the class.
NetworkInterfaceUnix::NetworkInterfaceUnix(const ifaddrs& entry, const MtuQuery& queryMtu)
    : m_queryMtu(queryMtu)
    , m_name(InterfaceName(entry))
    , m_friendlyName(m_name)
    , m_description(m_name)
    , m_type(TypeOther)
    , m_mtu(0)
    , m_hasIPv4(false)
    , m_hasIPv6(false)
{
}

void NetworkInterfaceUnix::AddEntry(const ifaddrs& entry)
{
    if (entry.ifa_addr == nullptr)
        return;
    // The type only ever moves to loopback; a later entry without the flag does not turn it back.
    if (entry.ifa_flags & IFF_LOOPBACK)
        m_type = TypeLoopback;
    const int family = entry.ifa_addr->sa_family;
    if (IsLinkLayerEntry(entry))
        m_physicalAddress = GetLinkLayerAddress(entry);
    else if (family == AF_INET6)
    {
        sockaddr_in6 in6;
        std::memcpy(&in6, entry.ifa_addr, sizeof in6);
        boost::asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &in6.sin6_addr, 16);
        m_hasIPv6 = true;
        m_ipv6Addresses.push_back(boost::asio::ip::address_v6(bytes, in6.sin6_scope_id));
    }
    else if (family == AF_INET)
    {
        m_hasIPv4 = true;
        // The table normally gives a netmask; without one the address is recorded
        // with the unspecified netmask 0.0.0.0 rather than a guessed one.
        const boost::asio::ip::address_v4 netmask =
            entry.ifa_netmask != nullptr ? IPv4Of(entry.ifa_netmask) : boost::asio::ip::address_v4();
        m_ipv4Addresses.emplace_back(IPv4Of(entry.ifa_addr), netmask);
    }
    // Asked with the entry's uncut name, alias suffix included. An empty query function gives 0.
    m_mtu = m_queryMtu ? m_queryMtu(entry.ifa_name != nullptr ? entry.ifa_name : "") : 0;
}

} // namespace Net
} // namespace Tavrin
