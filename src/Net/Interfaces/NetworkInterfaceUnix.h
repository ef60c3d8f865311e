#pragma once

#include "Net/Interfaces/NetworkInterface.h"

#include <functional>

namespace Tavrin {
namespace Net {

// An interface built from the entries of the interface table, the link-layer form of
// the entries left to the platform's subclass. The name is the entry's name cut
// before its last ":" (an alias "eth0:1" is named "eth0").
class NetworkInterfaceUnix : public NetworkInterface
{
public:
    typedef std::function<std::int64_t(const std::string& name)> MtuQuery;

    // From the first entry seen for the interface; the entry's data is added by
    // AddEntry, not here. Throws StringConversionException for a name that is not
    // UTF-8.
    NetworkInterfaceUnix(const ifaddrs& entry, const MtuQuery& queryMtu);

    // Adds one entry that has an address: loopback flag, link-layer address, IPv6 or
    // IPv4 address, and in every case the MTU asked anew for the entry's name.
    void AddEntry(const ifaddrs& entry);

    const std::wstring& GetName() const override { return m_name; }
    const std::wstring& GetFriendlyName() const override { return m_friendlyName; }
    const std::wstring& GetDescription() const override { return m_description; }
    std::uint32_t GetType() const override { return m_type; }
    const Utility::SimpleBuffer& GetPhysicalAddress() const override { return m_physicalAddress; }
    std::int64_t GetMtu() const override { return m_mtu; }
    const std::vector<NetworkInterfaceAddress>& GetIPv4Addresses() const override { return m_ipv4Addresses; }
    const std::vector<boost::asio::ip::address>& GetIPv6Addresses() const override { return m_ipv6Addresses; }
    const std::vector<boost::asio::ip::address>& GetAdditionalAddresses1() const override { return m_additional1; }
    const std::vector<boost::asio::ip::address>& GetAdditionalAddresses2() const override { return m_additional2; }
    const std::vector<boost::asio::ip::address>& GetAdditionalAddresses3() const override { return m_additional3; }
    bool HasIPv4() const override { return m_hasIPv4; }
    bool HasIPv6() const override { return m_hasIPv6; }

private:
    const MtuQuery m_queryMtu;
    std::wstring m_name;
    std::wstring m_friendlyName;
    std::wstring m_description;
    std::uint32_t m_type;
    Utility::SimpleBuffer m_physicalAddress;
    std::int64_t m_mtu;
    std::vector<NetworkInterfaceAddress> m_ipv4Addresses;
    std::vector<boost::asio::ip::address> m_ipv6Addresses;
    std::vector<boost::asio::ip::address> m_additional1;
    std::vector<boost::asio::ip::address> m_additional2;
    std::vector<boost::asio::ip::address> m_additional3;
    bool m_hasIPv4;
    bool m_hasIPv6;
};

} // namespace Net
} // namespace Tavrin
