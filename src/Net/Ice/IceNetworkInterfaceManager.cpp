/*
 * Builds the list of local addresses that ICE can gather candidates from, each with a preference
 * number that ranks it. DiscoverInterfaces does the work: it takes the interfaces given at
 * construction or asks the system, drops unusable addresses, sorts the rest with VPN adapters
 * last, and turns each place in that order into the low bits of the preference. GetInterfaces
 * returns a copy of the result, which is empty until the first discovery. A further discovery
 * replaces the list.
 */
#include "Net/Ice/IceNetworkInterfaceManager.h"

#include "Net/Interfaces/IPAddressText.h"
#include "Net/Interfaces/NetworkInterfaceManager.h"
#include "Utility/Logging/LogAt.h"

#include <algorithm>

namespace Tavrin {
namespace Net {
namespace Ice {

namespace {

const char* const LogNamespace = "Tavrin.Library.Net.Ice";

// The 6-bit position term has room for 64 records; later ones get 0 rather than a
// wrapped value whose high bits would spill into the precedence term.
const std::uint32_t PositionTerms = 64;

// One usable address during discovery, held until sorting has settled its position and so its
// preference.
struct Entry
{
    boost::asio::ip::address address;
    IceCandidateType type;
    bool vpn;
};

// False both ways for equal entries, as the sort requires; the stable sort then keeps their
// incoming order.
bool EntryBefore(const Entry& left, const Entry& right)
{
    if (left.vpn != right.vpn)
        return !left.vpn;
    return Stun::StunAddress(left.address) < Stun::StunAddress(right.address);
}

} // namespace

IceNetworkInterfaceManager::IceNetworkInterfaceManager(const IceBaseAddressPreferencesPtr& preferences,
                                                       const Utility::Utf8String& logPrefix)
    : IceNetworkInterfaceManager(preferences, logPrefix, nullptr)
{
}

IceNetworkInterfaceManager::IceNetworkInterfaceManager(const IceBaseAddressPreferencesPtr& preferences,
                                                       const Utility::Utf8String& logPrefix,
                                                       const NetworkInterfaceContainer& interfaces)
    : IceNetworkInterfaceManager(preferences, logPrefix, &interfaces)
{
}

// Both public constructors end here. A null pointer means the system is asked at each discovery;
// otherwise the container is copied, so the caller's own need not outlive the call.
IceNetworkInterfaceManager::IceNetworkInterfaceManager(const IceBaseAddressPreferencesPtr& preferences,
                                                       const Utility::Utf8String& logPrefix,
                                                       const NetworkInterfaceContainer* interfaces)
    : m_preferences(preferences)
    , m_logPrefix(logPrefix)
    , m_ipv4Compatible(IPAddressFromString("::"), 96)
    , m_siteLocal(IPAddressFromString("fec0::"), 10)
    , m_ipv4Mapped(IPAddressFromString("::ffff:0:0"), 96)
    , m_discovered(false)
    , m_givenInterfaces(interfaces ? boost::optional<NetworkInterfaceContainer>(*interfaces) : boost::none)
{
}

bool IceNetworkInterfaceManager::IsTunnelDeviceName(const std::wstring& name)
{
    const std::wstring prefix = L"tun";
    // The size test rejects a bare "tun", which would otherwise pass because all_of is true for an
    // empty range. "tun0" and "tun12" match, "tunnel0" does not.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
        return false;
    return std::all_of(name.begin() + prefix.size(), name.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
}

// The two product strings may stand anywhere in the description, and case matters. The tunnel test
// looks at the friendly name instead.
bool IceNetworkInterfaceManager::IsVpnAdapter(const NetworkInterface& networkInterface)
{
    const std::wstring& description = networkInterface.GetDescription();
    return description.find(L"TAP-Windows Adapter") != std::wstring::npos ||
           description.find(L"Juniper") != std::wstring::npos ||
           IsTunnelDeviceName(networkInterface.GetFriendlyName());
}

bool IceNetworkInterfaceManager::IsUsable(const boost::asio::ip::address& address) const
{
    if (address.is_v4())
        return address.to_v4().to_bytes()[0] != 127;
    // The 10-bit site-local prefix runs from fec0 to feff, so link-local fe80 addresses are kept.
    return !address.is_loopback() && !m_ipv4Compatible.Contains(address) && !m_siteLocal.Contains(address) &&
           !m_ipv4Mapped.Contains(address);
}

// Tells a discovery that found nothing from one that has not run; the list is empty in both cases.
bool IceNetworkInterfaceManager::IsDiscovered() const
{
    return m_discovered;
}

std::vector<IceLocalAddress> IceNetworkInterfaceManager::GetInterfaces() const
{
    return m_list;
}

void IceNetworkInterfaceManager::DiscoverInterfaces()
{
    // The message is built inside the condition, so its string work is skipped when debug logging
    // is off.
    if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Debug})
        log(m_logPrefix + " Discovering local network interfaces");
    const NetworkInterfaceContainer interfaces =
        m_givenInterfaces ? *m_givenInterfaces : NetworkInterfaceManager::Instance()->GetAllNetworkInterfaces();

    std::vector<Entry> entries;
    for (const boost::shared_ptr<NetworkInterface>& networkInterface : interfaces)
    {
        const std::uint32_t systemType = networkInterface->GetType();
        // Skips the interface as a whole, including any address on it that IsUsable would accept.
        if (systemType == NetworkInterface::TypeLoopback)
            continue;
        // Independent of the VPN flag: an adapter recognised as VPN can still be of type Host.
        const IceCandidateType type = systemType == 2 ? IceCandidateType::Tunneled : IceCandidateType::Host;
        const bool vpn = IsVpnAdapter(*networkInterface);
        for (const NetworkInterfaceAddress& address : networkInterface->GetIPv4Addresses())
        {
            if (IsUsable(address.first))
                entries.push_back(Entry{address.first, type, vpn});
        }
        for (const boost::asio::ip::address& address : networkInterface->GetIPv6Addresses())
        {
            if (IsUsable(address))
                entries.push_back(Entry{address, type, vpn});
        }
    }
    // Stable, so that one address on two interfaces keeps the interfaces' order.
    std::stable_sort(entries.begin(), entries.end(), EntryBefore);

    std::vector<IceLocalAddress> list;
    list.reserve(entries.size());
    for (const Entry& entry : entries)
    {
        // The count so far is this entry's place in the sorted order: the first gets 63, the
        // second 62, the 64th and all later ones 0.
        const std::uint32_t n = static_cast<std::uint32_t>(list.size());
        const std::uint32_t position = n < PositionTerms ? PositionTerms - 1 - n : 0;
        const Stun::StunAddress address(entry.address);
        // A multiple of 64 leaves the low six bits free for the position, so the OR below acts as
        // an addition. Preference 40 in first place gives 2560 + 63 = 2623, and preference 30
        // there gives 1983, so position decides only between equal preferences. A VPN entry has
        // its position alone, at most 63, below any other entry whose preference is at least 1.
        // Preferences up to 1023 keep the result within 65535, the 16 bits ICE has for a local
        // preference.
        const std::uint32_t precedence = entry.vpn ? 0 : m_preferences->GetPreference(address) * PositionTerms;
        list.push_back(IceLocalAddress{entry.type, address, position | precedence});
    }
    // Swapped in once complete, so an exception while building leaves the previous list and the
    // flag as they were.
    m_list.swap(list);
    m_discovered = true;

    if (const Utility::LogAt log{LogNamespace, Utility::LogLevel::Debug})
        log(m_logPrefix + " Discovered " + std::to_string(m_list.size()) + " local network interfaces");
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
