/*
 * Pins down comparison, text and conversions of the STUN value types. They nest: an address sits
 * in an endpoint, and two endpoints make a transport id, so a change to how addresses compare or
 * print shows up in the types above. The orders matter because these values serve as map keys,
 * where two values that compare equivalent share one entry. Errors, address family numbers and the
 * text of resolver queries are checked on their own.
 */
#include "Net/Stun/StunTransportId.h"

#include "Net/Stun/IPEndPoint.h"
#include "Net/Stun/StunAddress.h"
#include "Net/Stun/StunAddressFamily.h"
#include "Net/Stun/StunEndPoint.h"
#include "Net/Stun/StunTransportError.h"
#include "Net/Stun/TcpResolverQueryText.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <map>
#include <sys/socket.h>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Stun;

namespace {

// make_address throws on malformed text, so a typo in a test fails it instead of yielding some
// default address.
boost::asio::ip::address Address(const char* text)
{
    return boost::asio::ip::make_address(text);
}

// The scope is set apart from the text; 0 is the same as having none.
boost::asio::ip::address_v6 ScopedV6(const char* text, unsigned long scope)
{
    boost::asio::ip::address_v6 v6 = boost::asio::ip::make_address_v6(text);
    v6.scope_id(scope);
    return v6;
}

TEST(StunAddress, ScopeIdsMakeDifferentAddressesUntilCleared)
{
    StunAddress plain(ScopedV6("fe80::1", 0));
    StunAddress scoped(ScopedV6("fe80::1", 4));
    EXPECT_NE(plain, scoped);
    EXPECT_TRUE(plain < scoped);
    // The scope has to count through the endpoint's order as well: with the same protocol and
    // port, the two keys would otherwise fall into one entry.
    std::map<StunEndPoint, int> table;
    table[StunEndPoint(StunProtocolType::Udp, plain, 1)] = 1;
    table[StunEndPoint(StunProtocolType::Udp, scoped, 1)] = 2;
    EXPECT_EQ(table.size(), 2u);
    scoped.ClearScopeId();
    EXPECT_EQ(plain, scoped);

    // An IPv4 address has no scope, so clearing it must leave the address as it was.
    StunAddress v4(Address("10.0.0.1"));
    v4.ClearScopeId();
    EXPECT_EQ(v4, StunAddress(Address("10.0.0.1")));
}

TEST(StunAddress, OrderIsFamilyThenNumberThenScope)
{
    // Each entry sorts strictly before the next.
    const StunAddress ordered[] = {
        StunAddress(Address("0.0.0.0")),
        StunAddress(Address("9.255.255.255")),
        StunAddress(Address("10.0.0.0")),
        StunAddress(Address("255.255.255.255")),
        StunAddress(Address("::")),
        StunAddress(Address("::ffff:10.0.0.0")),
        StunAddress(ScopedV6("fe80::1", 0)),
        StunAddress(ScopedV6("fe80::1", 4)),
        StunAddress(ScopedV6("fe80::1", 4000000000UL)),
        StunAddress(Address("ff02::1")),
    };
    const std::size_t count = sizeof ordered / sizeof ordered[0];
    for (std::size_t i = 0; i < count; ++i)
    {
        for (std::size_t j = 0; j < count; ++j)
        {
            EXPECT_EQ(ordered[i] < ordered[j], i < j) << i << " " << j;
            EXPECT_EQ(ordered[i] == ordered[j], i == j) << i << " " << j;
        }
    }
    // IPv4-mapped is still IPv6.
    EXPECT_NE(StunAddress(Address("::ffff:10.0.0.0")), StunAddress(Address("10.0.0.0")));
    EXPECT_TRUE(StunAddress(Address("::ffff:10.0.0.0")).IsIPv6());
}

TEST(StunEndPoint, OrderIsProtocolThenAddressThenPort)
{
    const StunAddress a(Address("10.0.0.1"));
    const StunAddress b(Address("10.0.0.2"));
    // Neighbours pit one field against the next: Tcp with address b still precedes Udp with a, and
    // port 9 on a precedes port 1 on b, as 65535 on a precedes 0 on b.
    const StunEndPoint ordered[] = {
        StunEndPoint(StunProtocolType::Tcp, a, 9), StunEndPoint(StunProtocolType::Tcp, b, 1),
        StunEndPoint(StunProtocolType::Udp, a, 1), StunEndPoint(StunProtocolType::Udp, a, 65535),
        StunEndPoint(StunProtocolType::Udp, b, 0),
    };
    const std::size_t count = sizeof ordered / sizeof ordered[0];
    for (std::size_t i = 0; i < count; ++i)
    {
        for (std::size_t j = 0; j < count; ++j)
        {
            EXPECT_EQ(ordered[i] < ordered[j], i < j) << i << " " << j;
            EXPECT_EQ(ordered[i] == ordered[j], i == j) << i << " " << j;
        }
    }
}

TEST(StunEndPoint, TextsAndConversions)
{
    EXPECT_EQ(IPEndPoint().ToString(), "0.0.0.0:0");
    EXPECT_EQ(IPEndPoint(Address("192.0.2.10"), 3478).ToString(), "192.0.2.10:3478");
    EXPECT_EQ(IPEndPoint(Address("2001:db8::1"), 3478).ToString(), "[2001:db8::1]:3478");
    EXPECT_EQ(IPEndPoint(ScopedV6("fe80::1", 4), 3478).ToString(), "[fe80::1%4]:3478");
    // Unlike IPEndPoint, StunEndPoint writes no brackets around IPv6, so the port looks like one
    // more group. This text is for reading, not for parsing back.
    EXPECT_EQ(StunEndPoint(StunProtocolType::Udp, IPEndPoint(Address("2001:db8::1"), 3478)).ToString(),
              "2001:db8::1:3478");
    EXPECT_EQ(StunEndPoint(StunProtocolType::Udp, IPEndPoint(Address("192.0.2.10"), 3478)).ToString(),
              "192.0.2.10:3478");

    EXPECT_EQ(IPEndPoint().GetSocketAddressFamily(), AF_INET);
    EXPECT_EQ(IPEndPoint(Address("::1"), 1).GetSocketAddressFamily(), AF_INET6);

    const boost::asio::ip::udp::endpoint udp(Address("10.1.2.3"), 5000);
    const StunEndPoint fromUdp(udp);
    EXPECT_EQ(fromUdp.GetProtocol(), StunProtocolType::Udp);
    EXPECT_EQ(fromUdp.ToUdpEndpoint(), udp);
    const StunEndPoint fromTcp(boost::asio::ip::tcp::endpoint(Address("10.1.2.3"), 5000));
    EXPECT_EQ(fromTcp.GetProtocol(), StunProtocolType::Tcp);
    EXPECT_NE(fromTcp, fromUdp);
    EXPECT_TRUE(fromTcp < fromUdp);
    // Converting to IPEndPoint drops the protocol, so endpoints that differ in nothing else become
    // equal.
    EXPECT_EQ(fromTcp.ToIPEndPoint(), IPEndPoint(udp));
    // The conversion goes by address and port; a Udp endpoint can be turned into a TCP one.
    EXPECT_EQ(fromUdp.ToTcpEndpoint(), boost::asio::ip::tcp::endpoint(Address("10.1.2.3"), 5000));
}

// Groups, zero runs and scope ids as the address text writes them.
TEST(StunAddress, TextOfAddresses)
{
    // The longest run of zero groups is shortened, the first one on a tie: 2001:db8:0:0:1:0:0:1
    // has two runs of two and loses the first, while 2001:0:0:1:0:0:0:1 loses its run of three. A
    // single zero group stays. IPv4-mapped addresses are written in hex: 10.0 becomes a00 and 0.1
    // becomes 1.
    const struct
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"0.0.0.0", "0.0.0.0"},
        {"192.0.2.1", "192.0.2.1"},
        {"255.255.255.255", "255.255.255.255"},
        {"::", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"2001:0:0:1:0:0:0:1", "2001:0:0:1::1"},
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
        {"2001:DB8:1234:5678:11:2233:4455:6677", "2001:db8:1234:5678:11:2233:4455:6677"},
        {"::ffff:10.0.0.1", "::ffff:a00:1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StunAddress(Address(c.in)).ToString(), c.out) << c.in;
    EXPECT_EQ(StunAddress(ScopedV6("fe80::1", 4)).ToString(), "fe80::1%4");
}

TEST(StunTransportId, TextNamesTheLocalProtocolAndEqualityIgnoresText)
{
    const StunEndPoint local(StunProtocolType::Udp, IPEndPoint(Address("10.0.0.2"), 50000));
    const StunEndPoint remote(StunProtocolType::Udp, IPEndPoint(Address("192.0.2.10"), 3478));
    const StunTransportId id(local, remote);
    EXPECT_EQ(id.text, "[StunUdp 10.0.0.2:50000 192.0.2.10:3478]");
    EXPECT_EQ(id.GetProtocolType(), StunProtocolType::Udp);
    EXPECT_FALSE(id.IsIPv6());

    // The ends differ in protocol and family on purpose: the text says StunTcp and IsIPv6 is true
    // although the remote is Udp over IPv4, so both answers come from the local end.
    const StunEndPoint tcpLocal(StunProtocolType::Tcp, IPEndPoint(Address("2001:db8::2"), 1));
    const StunTransportId tcp(tcpLocal, remote);
    EXPECT_EQ(tcp.text, "[StunTcp 2001:db8::2:1 192.0.2.10:3478]");
    EXPECT_TRUE(tcp.IsIPv6());

    // A renamed id must still find its entry in a table, so the text counts neither for equality
    // nor for order.
    StunTransportId copy(local, remote);
    copy.text = "other";
    EXPECT_EQ(copy, id);
    EXPECT_FALSE(copy < id);
    EXPECT_FALSE(id < copy);
    EXPECT_TRUE(tcp < id); // local Tcp before Udp
    // With equal local ends the remote decides, here by port 3478 against 3479.
    const StunTransportId otherRemote(local,
                                      StunEndPoint(StunProtocolType::Udp, IPEndPoint(Address("192.0.2.10"), 3479)));
    EXPECT_TRUE(id < otherRemote);
}

// Copies share the text; a new text given to one copy leaves the others as they were.
TEST(StunTransportId, CopiesShareTheTextUntilOneIsGivenAnother)
{
    const StunEndPoint local(StunProtocolType::Udp, IPEndPoint(Address("10.0.0.2"), 50000));
    const StunEndPoint remote(StunProtocolType::Udp, IPEndPoint(Address("192.0.2.10"), 3478));
    const StunTransportId id(local, remote);
    StunTransportId copy = id;
    // Comparing the addresses of the strings proves shared storage; equal contents would pass for
    // separate copies too.
    EXPECT_EQ(&copy.text.str(), &id.text.str());
    // Assignment must give this copy a string of its own. Writing into the shared one would rename
    // id as well.
    copy.text = std::string("[renamed]");
    EXPECT_EQ(copy.text, "[renamed]");
    EXPECT_EQ(id.text, "[StunUdp 10.0.0.2:50000 192.0.2.10:3478]");
    EXPECT_EQ(id.text + " Send", "[StunUdp 10.0.0.2:50000 192.0.2.10:3478] Send");
    EXPECT_EQ("E " + copy.text, "E [renamed]");
    EXPECT_EQ(std::string("E ") + copy.text + '.', "E [renamed].");
    // A default text has to return a usable empty string from str(), even though it was given
    // none.
    EXPECT_TRUE(StunTransportText().empty());
    EXPECT_EQ(StunTransportText().str(), "");
}

TEST(StunAddressFamily, EveryValueButIPv4IsIPv6)
{
    EXPECT_EQ(ToSocketAddressFamily(StunAddressFamily::IPv4), AF_INET);
    EXPECT_EQ(ToSocketAddressFamily(StunAddressFamily::IPv6), AF_INET6);
    // The cast makes a value that is neither of the two above. Both functions test for IPv4 and
    // treat the rest as IPv6, so such a value gives AF_INET6 and 2 rather than an error.
    EXPECT_EQ(ToSocketAddressFamily(static_cast<StunAddressFamily>(7)), AF_INET6);
    EXPECT_EQ(ToStunAddressFamilyValue(StunAddressFamily::IPv4), 1);
    EXPECT_EQ(ToStunAddressFamilyValue(StunAddressFamily::IPv6), 2);
    EXPECT_EQ(ToStunAddressFamilyValue(static_cast<StunAddressFamily>(7)), 2);
}

TEST(StunTransportError, CodeAloneBecomesItsOwnCause)
{
    // Without a system error the failure code itself is wrapped as the cause, in the category
    // stun_failure, so code that logs or passes on the cause has something to show. A cause that
    // is given is kept unchanged beside the code.
    const StunTransportError error(StunTransportErrorScope::Transport, StunFailureCode::TimedOut);
    EXPECT_EQ(error.cause.value(), 1);
    EXPECT_STREQ(error.cause.category().name(), "stun_failure");
    const boost::system::error_code reset(ECONNRESET, boost::system::system_category());
    const StunTransportError remote(StunTransportErrorScope::Remote, StunFailureCode::TransportBroken, reset);
    EXPECT_EQ(remote.cause, reset);
    EXPECT_EQ(remote.code, StunFailureCode::TransportBroken);
}

} // namespace

// IPv6 literals are bracketed so that the service after them stays readable.
TEST(TcpResolverQueryText, HostAndService)
{
    // The colons in the host call for the brackets, with or without a service. An empty service
    // also drops the separating colon.
    const struct
    {
        const char* host;
        const char* service;
        const char* text;
    } cases[] = {
        {"stun.example.net", "3478", "stun.example.net:3478"},
        {"stun.example.net", "", "stun.example.net"},
        {"2001:db8::1", "", "[2001:db8::1]"},
        {"2001:db8::1", "3478", "[2001:db8::1]:3478"},
        {"192.0.2.1", "19302", "192.0.2.1:19302"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ToString(boost::make_shared<TcpResolverQuery>(c.host, c.service)), c.text) << c.host;
    // A null query gives empty text, so it can be logged without a check.
    EXPECT_EQ(ToString(TcpResolverQueryPtr()), "");
}
