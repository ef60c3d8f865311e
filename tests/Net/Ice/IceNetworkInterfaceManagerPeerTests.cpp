// The interface manager over the system's own interface table, in a network
// namespace of the test's making: which addresses of real interfaces it keeps, in
// what order, with what local preferences.

#include "Net/Ice/IceNetworkInterfaceManager.h"

#include "Net/Interfaces/IPAddressText.h"
#include "Net/NetworkNamespace.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;

namespace {

TEST(IceNetworkInterfaceManagerPeer, KeepsOrdersAndRanksTheAddressesOfANamespace)
{
    Tavrin::Testing::NetworkNamespace space("iceinterfaces");
    if (!space.Available())
        GTEST_SKIP() << "network namespaces need root";
    space.Ip("link set lo up");
    // Automatic IPv6 addresses are off so that the table holds only what is set here.
    space.Ip("link add v0 type veth peer name v1");
    space.Ip("link set v0 addrgenmode none");
    space.Ip("link set v1 addrgenmode none");
    space.Ip("link set v0 up");
    space.Ip("link set v1 up");
    space.Ip("addr add 192.168.50.2/24 dev v0");
    space.Ip("addr add fd00:77::2/64 dev v0 nodad");
    space.Ip("addr add fe80::77:2/64 dev v0 nodad");
    space.Ip("addr add 2001:0:abcd::1/64 dev v1 nodad");
    space.Ip("addr add 127.0.0.2/8 dev v1");
    space.Ip("addr add ::10.0.0.1/128 dev v1 nodad");
    space.Ip("addr add fec0::1/64 dev v1 nodad");
    space.Ip("addr add ::ffff:10.0.0.1/128 dev v1 nodad");
    space.Ip("tuntap add dev tun0 mode tun");
    space.Ip("addr add 10.8.0.2/24 dev tun0");
    space.Ip("link set tun0 up");
    const std::string v0Index = space.Exec("cat /sys/class/net/v0/ifindex");

    const std::vector<std::string> records = space.Inside([] {
        IceNetworkInterfaceManager manager(boost::make_shared<IceBaseAddressPreferences>(), "[Ice NAMESPACE]");
        manager.DiscoverInterfaces();
        std::vector<std::string> lines;
        for (const IceLocalAddress& record : manager.GetInterfaces())
            lines.push_back(IPAddressToString(record.address.GetAddress()) + " " +
                            std::to_string(record.localPreference) +
                            (record.type == IceCandidateType::Host ? "" : " not host"));
        return lines;
    });
    // IPv4 35, any IPv6 40, fc00::/7 3, Teredo 5; tun0 last with its position alone;
    // lo, 127.0.0.2, ::10.0.0.1, fec0::1 and ::ffff:10.0.0.1 dropped.
    const std::vector<std::string> expected = {
        "192.168.50.2 " + std::to_string(35 * 64 + 63),
        "2001:0:abcd::1 " + std::to_string(5 * 64 + 62),
        "fd00:77::2 " + std::to_string(3 * 64 + 61),
        "fe80::77:2%" + v0Index.substr(0, v0Index.find('\n')) + " " + std::to_string(40 * 64 + 60),
        "10.8.0.2 59",
    };
    EXPECT_EQ(expected, records);
}

} // namespace
