#pragma once

#include "Net/Ice/IIceNetworkInterfaceManager.h"
#include "Net/Ice/IceBaseAddressPreferences.h"
#include "Net/Interfaces/IpNetworkPrefix.h"
#include "Net/Interfaces/NetworkInterface.h"
#include "Utility/Text/StringTypes.h"

#include <boost/optional.hpp>

#include <string>

namespace Tavrin {
namespace Net {
namespace Ice {

// Keeps every address of every interface that is not a loopback interface (type 3),
// except loopback addresses (127/8, ::1), ::/96, fec0::/10 and ::ffff:0:0/96.
// Addresses of VPN adapters (a description containing "TAP-Windows Adapter" or
// "Juniper", or a friendly name "tun" followed by decimal digits and nothing else)
// go last; within each group IPv4 before IPv6, each in address order (an IPv6
// address with equal bytes by its scope id). The n-th record (from 0) gets the
// local preference (63 - n) | 64 × its base-address preference, a VPN address the
// position term alone. From the 65th record on the position term is 0, so that the
// precedence term is never spoilt and no preference passes 3,263.
//
// DiscoverInterfaces replaces the list with a new one on every call.
class IceNetworkInterfaceManager : public IIceNetworkInterfaceManager
{
public:
    // Over the system's interfaces (the NetworkInterfaceManager singleton).
    IceNetworkInterfaceManager(const IceBaseAddressPreferencesPtr& preferences, const Utility::Utf8String& logPrefix);
    // Over a list given here in place of the system's.
    IceNetworkInterfaceManager(const IceBaseAddressPreferencesPtr& preferences, const Utility::Utf8String& logPrefix,
                               const NetworkInterfaceContainer& interfaces);

    // The whole name is "tun" and one or more ASCII digits.
    static bool IsTunnelDeviceName(const std::wstring& name);
    static bool IsVpnAdapter(const NetworkInterface& networkInterface);

    bool IsDiscovered() const override;
    std::vector<IceLocalAddress> GetInterfaces() const override;
    void DiscoverInterfaces() override;

private:
    IceNetworkInterfaceManager(const IceBaseAddressPreferencesPtr& preferences, const Utility::Utf8String& logPrefix,
                               const NetworkInterfaceContainer* interfaces);

    bool IsUsable(const boost::asio::ip::address& address) const;

    const IceBaseAddressPreferencesPtr m_preferences;
    const Utility::Utf8String m_logPrefix;
    const IpNetworkPrefix m_ipv4Compatible;
    const IpNetworkPrefix m_siteLocal;
    const IpNetworkPrefix m_ipv4Mapped;
    bool m_discovered;
    std::vector<IceLocalAddress> m_list;
    const boost::optional<NetworkInterfaceContainer> m_givenInterfaces;
};

typedef boost::shared_ptr<IceNetworkInterfaceManager> IceNetworkInterfaceManagerPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
