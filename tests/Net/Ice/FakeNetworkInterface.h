/*
 * Turns a list of address strings into an interface that code can query without reading the
 * machine's own. The constructor parses each string and sorts it by family, and the getters then
 * return references to those members, valid as long as the object lives. Properties that the
 * constructor does not take are fixed or empty.
 */
#pragma once

// A network interface of the test's making: a name (also its friendly name), a
// description, a system type and its addresses, as the interface table would list
// them.

#include "Net/Interfaces/NetworkInterface.h"

#include <boost/asio/ip/address.hpp>
#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace Testing {

class FakeNetworkInterface : public NetworkInterface
{
public:
    // Addresses as text; an IPv6 one may carry its scope id ("fe80::1%4").
    FakeNetworkInterface(const std::wstring& name, std::uint32_t type, const std::vector<std::string>& addresses,
                         const std::wstring& description = std::wstring())
        : m_name(name), m_description(description.empty() ? name : description), m_type(type)
    {
        // Order is kept within each family, and text that does not parse throws out of the
        // constructor.
        for (const std::string& text : addresses)
        {
            const boost::asio::ip::address address = boost::asio::ip::make_address(text);
            if (address.is_v4())
                m_ipv4.emplace_back(address, boost::asio::ip::make_address("255.255.255.0"));
            else
                m_ipv6.push_back(address);
        }
    }

    const std::wstring& GetName() const override { return m_name; }
    const std::wstring& GetFriendlyName() const override { return m_name; }
    const std::wstring& GetDescription() const override { return m_description; }
    std::uint32_t GetType() const override { return m_type; }
    const Utility::SimpleBuffer& GetPhysicalAddress() const override { return m_physical; }
    std::int64_t GetMtu() const override { return 1500; }
    const std::vector<NetworkInterfaceAddress>& GetIPv4Addresses() const override { return m_ipv4; }
    const std::vector<boost::asio::ip::address>& GetIPv6Addresses() const override { return m_ipv6; }
    // The three additional lists share one vector that stays empty.
    const std::vector<boost::asio::ip::address>& GetAdditionalAddresses1() const override { return m_none; }
    const std::vector<boost::asio::ip::address>& GetAdditionalAddresses2() const override { return m_none; }
    const std::vector<boost::asio::ip::address>& GetAdditionalAddresses3() const override { return m_none; }
    // Derived from the parsed lists, so an interface built with no addresses reports neither
    // family.
    bool HasIPv4() const override { return !m_ipv4.empty(); }
    bool HasIPv6() const override { return !m_ipv6.empty(); }
    // No system entry is matched, and the link-layer address below is empty to agree with that.
    bool IsLinkLayerEntry(const ifaddrs&) const override { return false; }
    Utility::SimpleBuffer GetLinkLayerAddress(const ifaddrs&) const override { return Utility::SimpleBuffer(); }

private:
    std::wstring m_name;
    // Holds the name when the description given is empty, so a test that matches on descriptions
    // has to pass its own.
    std::wstring m_description;
    std::uint32_t m_type;
    Utility::SimpleBuffer m_physical;
    std::vector<NetworkInterfaceAddress> m_ipv4;
    std::vector<boost::asio::ip::address> m_ipv6;
    std::vector<boost::asio::ip::address> m_none;
};

inline boost::shared_ptr<NetworkInterface> Interface(const std::wstring& name, const std::vector<std::string>& addresses,
                                                     std::uint32_t type = NetworkInterface::TypeOther,
                                                     const std::wstring& description = std::wstring())
{
    return boost::make_shared<FakeNetworkInterface>(name, type, addresses, description);
}

} // namespace Testing
} // namespace Ice
} // namespace Net
} // namespace Tavrin
