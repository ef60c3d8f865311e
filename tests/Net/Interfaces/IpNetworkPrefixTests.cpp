/*
 * Checks how prefixes of both address families contain one another, compare and sort. They are
 * expected to share one 128-bit space in which IPv4 sits under ::ffff:0:0/96, so a single length
 * scale and a single order serve both families.
 */
#include "Net/Interfaces/IpNetworkPrefix.h"

#include "Net/Interfaces/IPAddressText.h"

#include <gtest/gtest.h>

#include <map>

using Tavrin::Net::IPAddressFromString;
using Tavrin::Net::IpNetworkPrefix;

TEST(IpNetworkPrefix, IPv4PrefixesCoverTheirRangeAndItsMappedForm)
{
    // The eight IPv4 bits follow the 96 bits of the mapped form, hence a length of 96 + 8 = 104.
    const IpNetworkPrefix ten(IPAddressFromString("10.1.2.3"), 8);
    EXPECT_EQ(104u, ten.GetPrefixLength());
    EXPECT_TRUE(ten.Contains(IPAddressFromString("10.200.1.1")));
    EXPECT_TRUE(ten.Contains(IPAddressFromString("::ffff:10.200.1.1")));
    EXPECT_FALSE(ten.Contains(IPAddressFromString("11.0.0.1")));
    // Without the ffff group this is not the mapped form, so the IPv4 range does not cover it.
    EXPECT_FALSE(ten.Contains(IPAddressFromString("::10.200.1.1")));
    EXPECT_TRUE(ten == IpNetworkPrefix(IPAddressFromString("10.0.0.0"), 8));
}

TEST(IpNetworkPrefix, IPv6PrefixesIgnoreScopeIds)
{
    // Ten bits fix 1111 1110 10, which spans fe80 to febf; fec0 differs in the tenth bit.
    const IpNetworkPrefix linkLocal(IPAddressFromString("fe80::"), 10);
    EXPECT_TRUE(linkLocal.Contains(IPAddressFromString("fe80::1")));
    EXPECT_TRUE(linkLocal.Contains(IPAddressFromString("fe80::1%7")));
    EXPECT_TRUE(linkLocal.Contains(IPAddressFromString("febf::1")));
    EXPECT_FALSE(linkLocal.Contains(IPAddressFromString("fec0::1")));
    const IpNetworkPrefix everything(IPAddressFromString("::"), 0);
    EXPECT_TRUE(everything.Contains(IPAddressFromString("1.2.3.4")));
    EXPECT_TRUE(everything.Contains(IPAddressFromString("ffff::ffff")));
}

TEST(IpNetworkPrefix, ContainsWholeAddressPrefixesAndRefusesShorterOnes)
{
    const IpNetworkPrefix privateRange(IPAddressFromString("fc00::"), 7);
    EXPECT_TRUE(privateRange.Contains(IpNetworkPrefix(IPAddressFromString("fd12::1"))));
    EXPECT_FALSE(privateRange.Contains(IpNetworkPrefix(IPAddressFromString("fe00::1"))));
    EXPECT_FALSE(IpNetworkPrefix(IPAddressFromString("fd12::1")).Contains(privateRange));
}

TEST(IpNetworkPrefix, OrdersAsKeysOfAMap)
{
    const IpNetworkPrefix all(IPAddressFromString("::"), 0);
    const IpNetworkPrefix seven(IPAddressFromString("fc00::"), 7);
    const IpNetworkPrefix eight(IPAddressFromString("fc00::"), 8);
    EXPECT_TRUE(all < seven);
    EXPECT_TRUE(seven < eight);
    EXPECT_FALSE(eight < seven);
    // The entries go in unsorted, and the two fc00:: keys differ in length alone, so the length
    // has to decide their order.
    std::map<IpNetworkPrefix, int> precedence{{eight, 3}, {all, 1}, {seven, 2}};
    int expected = 1;
    for (const auto& entry : precedence)
        EXPECT_EQ(expected++, entry.second);
}

TEST(IpNetworkPrefix, LengthsBeyondTheFamilyAreCut)
{
    // 99 is cut to 32 before the 96 is added.
    EXPECT_EQ(128u, IpNetworkPrefix(IPAddressFromString("1.2.3.4"), 99).GetPrefixLength());
    EXPECT_EQ(128u, IpNetworkPrefix(IPAddressFromString("::1"), 500).GetPrefixLength());
}
