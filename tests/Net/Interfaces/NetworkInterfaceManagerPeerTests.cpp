#include "Net/Interfaces/NetworkInterfaceManagerLinux.h"

#include "Net/Interfaces/IPAddressText.h"
#include "Net/Interfaces/NetworkInterfaceManager.h"
#include "Net/NetworkNamespace.h"
#include "Utility/Text/StringConversion.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <sstream>

using Tavrin::Net::NetworkInterface;
using Tavrin::Net::NetworkInterfaceContainer;
using Tavrin::Net::NetworkInterfaceManagerLinux;
using Tavrin::Testing::NetworkNamespace;

namespace {

// One interface object as we expect it, written out field by field so that a
// difference names the field.
std::string Describe(const std::string& name, std::uint32_t type, const std::string& physical, std::int64_t mtu,
                     const std::vector<std::string>& ipv4, const std::vector<std::string>& ipv6)
{
    std::ostringstream text;
    text << name << " type " << type << " link " << physical << " mtu " << mtu << " v4";
    for (const std::string& a : ipv4)
        text << " " << a;
    text << " v6";
    for (const std::string& a : ipv6)
        text << " " << a;
    return text.str();
}

std::string Describe(const NetworkInterface& i)
{
    std::string physical;
    char hex[4];
    for (std::size_t k = 0; k < i.GetPhysicalAddress().GetSize(); ++k)
    {
        std::snprintf(hex, sizeof hex, k == 0 ? "%02x" : ":%02x", i.GetPhysicalAddress().GetData()[k]);
        physical += hex;
    }
    std::vector<std::string> ipv4;
    for (const Tavrin::Net::NetworkInterfaceAddress& a : i.GetIPv4Addresses())
        ipv4.push_back(Tavrin::Net::IPAddressToString(a.first) + "/" + Tavrin::Net::IPAddressToString(a.second));
    std::vector<std::string> ipv6;
    for (const boost::asio::ip::address& a : i.GetIPv6Addresses())
        ipv6.push_back(Tavrin::Net::IPAddressToString(a));
    EXPECT_EQ(!ipv4.empty(), i.HasIPv4());
    EXPECT_EQ(!ipv6.empty(), i.HasIPv6());
    EXPECT_EQ(i.GetName(), i.GetFriendlyName());
    EXPECT_EQ(i.GetName(), i.GetDescription());
    EXPECT_TRUE(i.GetAdditionalAddresses1().empty() && i.GetAdditionalAddresses2().empty() &&
                i.GetAdditionalAddresses3().empty());
    return Describe(Tavrin::Utility::WideToMultiByte(i.GetName()), i.GetType(), physical, i.GetMtu(), ipv4, ipv6);
}

std::string Netmask(int prefixLength)
{
    const std::uint32_t mask = prefixLength == 0 ? 0 : 0xffffffffu << (32 - prefixLength);
    return Tavrin::Net::IPAddressToString(boost::asio::ip::address_v4(mask));
}

bool HasFlag(const Json::Value& link, const char* flag)
{
    for (const Json::Value& f : link["flags"])
        if (f.asString() == flag)
            return true;
    return false;
}

// What `ip -j addr` says the enumeration must find: every link that is up with its
// link-layer address and addresses, then one object per IPv4 entry under an alias
// label (each alias entry starts an object of its own, after the links, as the
// table lists link-layer entries first).
std::vector<std::string> ExpectedFromIp(const std::string& json)
{
    Json::Value links;
    Json::Reader reader;
    EXPECT_TRUE(reader.parse(json, links));
    std::vector<std::string> interfaces;
    std::vector<std::string> aliases;
    for (const Json::Value& link : links)
    {
        if (!HasFlag(link, "UP"))
            continue;
        const std::string name = link["ifname"].asString();
        const std::uint32_t type = HasFlag(link, "LOOPBACK") ? 3 : 5;
        const std::int64_t mtu = link["mtu"].asInt64();
        std::vector<std::string> ipv4;
        std::vector<std::string> ipv6;
        for (const Json::Value& a : link["addr_info"])
        {
            const std::string local = a["local"].asString();
            if (a["family"].asString() == "inet")
            {
                const std::string entry = local + "/" + Netmask(a["prefixlen"].asInt());
                const std::string label = a["label"].asString();
                if (label == name)
                    ipv4.push_back(entry);
                else
                    aliases.push_back(Describe(label.substr(0, label.rfind(':')), type, "", mtu, {entry}, {}));
            }
            else if (a["family"].asString() == "inet6")
                ipv6.push_back(a["scope"].asString() == "link" ? local + "%" + link["ifindex"].asString() : local);
        }
        interfaces.push_back(Describe(name, type, link["address"].asString(), mtu, ipv4, ipv6));
    }
    interfaces.insert(interfaces.end(), aliases.begin(), aliases.end());
    return interfaces;
}

} // namespace

TEST(NetworkInterfaceManagerLinux, ListMatchesIpInANamespace)
{
    NetworkNamespace space("interfaces");
    if (!space.Available())
        GTEST_SKIP() << "network namespaces need root";
    // The container offers no dummy interfaces: veth pairs and an ifb stand in. Automatic
    // IPv6 addresses are off so that the table holds only what is set here.
    space.Ip("link set lo up");
    space.Ip("link add v0 type veth peer name v1");
    space.Ip("link add q0 type ifb");
    for (const char* link : {"v0", "v1", "q0"})
        space.Ip(std::string("link set ") + link + " addrgenmode none");
    space.Ip("link set v0 mtu 1400 up");
    space.Ip("addr add 10.9.0.1/24 dev v0");
    space.Ip("addr add 10.9.0.2/24 dev v0 label v0:1");
    space.Ip("addr add 10.9.1.1/16 dev v0");
    space.Ip("addr add fe80::5/64 dev v0 nodad");
    space.Ip("addr add 2001:db8::5/64 dev v0 nodad");
    // Down: neither it nor its address may be listed.
    space.Ip("addr add 10.7.0.1/24 dev v1");
    space.Ip("link set q0 mtu 9000 up");
    space.Ip("addr add 192.168.3.4/30 dev q0");

    const std::vector<std::string> expected = ExpectedFromIp(space.Ip("-j addr"));
    const NetworkInterfaceContainer found =
        space.Inside([] { return NetworkInterfaceManagerLinux().GetAllNetworkInterfaces(); });
    std::vector<std::string> described;
    for (const boost::shared_ptr<NetworkInterface>& i : found)
        described.push_back(Describe(*i));
    EXPECT_EQ(expected, described);
    // The table does hold what the namespace was given, so the comparison is not empty.
    ASSERT_EQ(4u, described.size());
    EXPECT_EQ(1400, found[1]->GetMtu());
    EXPECT_EQ(3u, found[0]->GetType());
}

TEST(NetworkInterfaceManager, ProcessWideManagerListsTheLoopbackInterface)
{
    const NetworkInterfaceContainer all = Tavrin::Net::NetworkInterfaceManager::Instance()->GetAllNetworkInterfaces();
    bool loopback = false;
    for (const boost::shared_ptr<NetworkInterface>& i : all)
        loopback = loopback || (i->GetType() == 3 && i->HasIPv4());
    EXPECT_TRUE(loopback);
}
