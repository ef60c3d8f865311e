// Which local addresses the interface manager keeps, in what order, and the local
// preference of each, over interface lists of the test's making.

#include "Net/Ice/IceNetworkInterfaceManager.h"

#include "Net/Ice/FakeNetworkInterface.h"
#include "Net/Interfaces/IPAddressText.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;

namespace {

// "<address> <local preference>", with " tunneled" for a Tunneled record.
std::vector<std::string> Records(const IceNetworkInterfaceManager& manager)
{
    std::vector<std::string> lines;
    for (const IceLocalAddress& record : manager.GetInterfaces())
    {
        // The scope id is part of the address text, as in "fe80::1%4", so a lost scope shows up as
        // a mismatch. Types other than Tunneled get no suffix.
        lines.push_back(IPAddressToString(record.address.GetAddress()) + " " +
                        std::to_string(record.localPreference) +
                        (record.type == IceCandidateType::Tunneled ? " tunneled" : ""));
    }
    return lines;
}

// Runs one discovery on a manager of its own, so no case inherits records from another. It returns
// a value, which rules out gtest's ASSERT macros here; the discovered flag is checked with EXPECT
// and the records are returned either way. Empty lists come through here too, so a discovery that
// finds nothing must still set the flag.
std::vector<std::string> Discover(const NetworkInterfaceContainer& interfaces)
{
    // Passing the interfaces in keeps the result independent of the addresses of the machine that
    // runs the test.
    IceNetworkInterfaceManager manager(boost::make_shared<IceBaseAddressPreferences>(), "[Ice TESTTEST]", interfaces);
    EXPECT_FALSE(manager.IsDiscovered());
    manager.DiscoverInterfaces();
    EXPECT_TRUE(manager.IsDiscovered());
    return Records(manager);
}

// One row of the table: the interfaces given and the records wanted, in the manager's order and
// the text form of Records.
struct Case
{
    const char* name;
    NetworkInterfaceContainer interfaces;
    // Empty when no address may be kept.
    std::vector<std::string> expected;
};

TEST(IceNetworkInterfaceManager, KeepsOrdersAndRanksTheUsableAddresses)
{
    // VPN addresses continue the count but lose the precedence term: after five ordinary addresses
    // at places 0 to 4, the next three get 58, 57 and 56. Both the name and the description match
    // by case, so "Tun0" and "tap-windows adapter" rank as ordinary.
    const std::vector<Case> cases = {
        {"a loopback interface gives nothing, a loopback address elsewhere is dropped",
         {Interface(L"lo0", {"192.168.1.10", "127.0.0.1"}, NetworkInterface::TypeLoopback),
          Interface(L"en0", {"127.0.0.2", "10.0.0.7"})},
         {"10.0.0.7 2303"}},
        {"unusable IPv6 forms are dropped, the rest kept with the link-local's scope id",
         {Interface(L"en0", {"::1", "::", "::10.0.0.1", "fec0::1", "::ffff:10.0.0.1", "fe80::1%4", "2001:db8::5",
                             "fd00::1", "2001:0:abcd::1"})},
         // ::/0 precedence 40, fc00::/7 3, Teredo 5; the link-local keeps "%4".
         {"2001:0:abcd::1 383", "2001:db8::5 2622", "fd00::1 253", "fe80::1%4 2620"}},
        {"addresses sort by value, and precedence outranks position",
         {Interface(L"en0", {"192.168.1.10", "2001:db8::5", "fe80::1%4"}), Interface(L"en1", {"10.0.0.5"})},
         {"10.0.0.5 2303", "192.168.1.10 2302", "2001:db8::5 2621", "fe80::1%4 2620"}},
        {"a VPN adapter's addresses come last with the position term alone",
         {Interface(L"tun0", {"10.8.0.2"}), Interface(L"en0", {"192.168.1.10"})},
         {"192.168.1.10 2303", "10.8.0.2 62"}},
        {"VPN adapters by description and by whole name",
         {Interface(L"a", {"10.0.0.1"}, NetworkInterface::TypeOther, L"TAP-Windows Adapter V9"),
          Interface(L"b", {"10.0.0.2"}, NetworkInterface::TypeOther, L"Juniper Network Connect Virtual Adapter"),
          Interface(L"tun12", {"10.0.0.3"}), Interface(L"utun0", {"10.0.0.4"}), Interface(L"tun", {"10.0.0.5"}),
          Interface(L"Tun0", {"10.0.0.6"}), Interface(L"tun0a", {"10.0.0.7"}),
          Interface(L"c", {"10.0.0.8"}, NetworkInterface::TypeOther, L"tap-windows adapter")},
         {"10.0.0.4 2303", "10.0.0.5 2302", "10.0.0.6 2301", "10.0.0.7 2300", "10.0.0.8 2299", "10.0.0.1 58",
          "10.0.0.2 57", "10.0.0.3 56"}},
        {"a tunnel interface's addresses are Tunneled",
         {Interface(L"gif0", {"2001:0:abcd::1"}, 2), Interface(L"en0", {"10.0.0.1"})},
         {"10.0.0.1 2303", "2001:0:abcd::1 382 tunneled"}},
        {"the same address on two interfaces gives two records",
         {Interface(L"en0", {"10.0.0.1"}), Interface(L"en1", {"10.0.0.1"})},
         {"10.0.0.1 2303", "10.0.0.1 2302"}},
        {"equal IPv6 bytes sort by scope id", {Interface(L"en0", {"fe80::1%7", "fe80::1%3"})},
         {"fe80::1%3 2623", "fe80::1%7 2622"}},
        {"no usable address", {Interface(L"en0", {"127.0.0.1", "::1"})}, {}},
        {"no interface", {}, {}},
    };
    for (const Case& c : cases)
    {
        // All rows fail at the same line, so the trace is what tells them apart.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, Discover(c.interfaces));
    }
}

// The position term is 63 - n in six bits: the 65th record's used to wrap to
// 0xFFFFFFFF and spoil the precedence term and every bit above it.
TEST(IceNetworkInterfaceManager, RegressionLocalPreferencePastSixtyFourAddressesStopsAtThePrecedence)
{
    // Seventy addresses go six past the 64 values that the position term can hold.
    std::vector<std::string> addresses;
    for (int i = 1; i <= 70; ++i)
        addresses.push_back("10.0.1." + std::to_string(i));
    IceNetworkInterfaceManager manager(boost::make_shared<IceBaseAddressPreferences>(), "[Ice TESTTEST]",
                                       {Interface(L"en0", addresses)});
    manager.DiscoverInterfaces();
    const std::vector<IceLocalAddress> records = manager.GetInterfaces();
    // The limit applies to the preference, not to the list: all 70 addresses stay. A wrong count
    // ends the test before the loop.
    ASSERT_EQ(70u, records.size());
    for (std::size_t n = 0; n < records.size(); ++n)
    {
        SCOPED_TRACE(n);
        EXPECT_LE(records[n].localPreference, 3263u);
        // Record 63 gets 2303 - 63 = 2240, and records 64 to 69 stay at that same 2240, so
        // preferences are no longer distinct from there on.
        EXPECT_EQ(n < 64 ? 35 * 64 + 63 - n : 35 * 64, records[n].localPreference);
    }
}

TEST(IceNetworkInterfaceManager, ADiscoveryReplacesTheList)
{
    IceNetworkInterfaceManager manager(boost::make_shared<IceBaseAddressPreferences>(), "[Ice TESTTEST]",
                                       {Interface(L"en0", {"10.0.0.1"})});
    // Constructing the manager with a list processes nothing; records appear only after a
    // discovery.
    EXPECT_TRUE(manager.GetInterfaces().empty());
    manager.DiscoverInterfaces();
    manager.DiscoverInterfaces();
    EXPECT_EQ(std::vector<std::string>{"10.0.0.1 2303"}, Records(manager));
}

TEST(IceNetworkInterfaceManager, TunnelDeviceNamesAreTunAndDigitsOnly)
{
    for (const wchar_t* name : {L"tun0", L"tun12", L"tun007"})
        EXPECT_TRUE(IceNetworkInterfaceManager::IsTunnelDeviceName(name)) << std::string(name, name + 6);
    // At least one digit must follow a lower-case "tun", with nothing before or after. The \x0661
    // is a digit outside ASCII, which a locale-aware or Unicode digit test could let through.
    for (const wchar_t* name : {L"tun", L"utun0", L"Tun0", L"tun0a", L"tun 0", L"tun\x0661", L"", L"xtun1"})
        EXPECT_FALSE(IceNetworkInterfaceManager::IsTunnelDeviceName(name));
}

} // namespace
