/*
 * Checks how the Linux manager turns a list of ifaddrs entries into interface objects, without
 * touching the machine's real interfaces. A test fills a FakeTable entry by entry, passes its
 * Functions() to a manager and inspects the returned list. The manager reaches the table through
 * three callbacks that read the list, free it and ask for an MTU, and the fake records the frees,
 * so the tests can also check that a list that was read is released once, even when building the
 * objects throws. The order in which entries are added is the order the manager sees, and some
 * expectations depend on it.
 */
#include "Net/Interfaces/NetworkInterfaceManagerLinux.h"

#include "Utility/Exceptions/TracedException.h"
#include "Utility/Exceptions/BaseException.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <string>

using Tavrin::Net::NetworkInterfaceContainer;
using Tavrin::Net::NetworkInterfaceManagerLinux;

namespace {

// An interface table of the test's own making, handed to the manager through the
// platform seam; it counts how often it was freed.
class FakeTable
{
public:
    // sll_addr has room for eight bytes, which bounds address; sll_halen tells the reader how many
    // of them count.
    void Link(const char* name, unsigned flags, std::initializer_list<unsigned char> address)
    {
        sockaddr_ll& link = Store<sockaddr_ll>();
        link.sll_family = AF_PACKET;
        link.sll_halen = static_cast<unsigned char>(address.size());
        std::copy(address.begin(), address.end(), link.sll_addr);
        Add(name, flags, reinterpret_cast<sockaddr*>(&link), nullptr);
    }

    // A null netmask leaves ifa_netmask null, which is how an entry without a netmask is made.
    void IPv4(const char* name, unsigned flags, const char* address, const char* netmask)
    {
        sockaddr_in& in = Store<sockaddr_in>();
        in.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &in.sin_addr);
        sockaddr* mask = nullptr;
        if (netmask != nullptr)
        {
            // The address stored above stays where it is while the mask is stored, so the
            // reference to it can still be used below.
            sockaddr_in& m = Store<sockaddr_in>();
            m.sin_family = AF_INET;
            ::inet_pton(AF_INET, netmask, &m.sin_addr);
            mask = reinterpret_cast<sockaddr*>(&m);
        }
        Add(name, flags, reinterpret_cast<sockaddr*>(&in), mask);
    }

    void IPv6(const char* name, unsigned flags, const char* address, unsigned scope)
    {
        sockaddr_in6& in6 = Store<sockaddr_in6>();
        in6.sin6_family = AF_INET6;
        // The scope goes in by itself because inet_pton reads no zone suffix.
        in6.sin6_scope_id = scope;
        ::inet_pton(AF_INET6, address, &in6.sin6_addr);
        Add(name, flags, reinterpret_cast<sockaddr*>(&in6), nullptr);
    }

    // A negative family stands for an entry with no address at all: ifa_addr becomes null.
    void Other(const char* name, unsigned flags, int family)
    {
        sockaddr& address = Store<sockaddr>();
        address.sa_family = static_cast<sa_family_t>(family);
        Add(name, flags, family < 0 ? nullptr : &address, nullptr);
    }

    // The callbacks capture this, so the FakeTable must outlive a manager built from them and must
    // stay in place. Fields such as failWith and mtus are read when a callback runs, not when it
    // is made.
    Tavrin::Platform::InterfaceTable Functions()
    {
        Tavrin::Platform::InterfaceTable table;
        // Follows getifaddrs: failure is -1 with errno set and no list handed out, while an empty
        // table is a success with a null list.
        table.read = [this](ifaddrs** entries) {
            if (failWith != 0)
            {
                errno = failWith;
                return -1;
            }
            *entries = m_entries.empty() ? nullptr : &m_entries.front();
            return 0;
        };
        // Only counts, because the entries belong to the deques below and go away with the
        // FakeTable.
        table.free = [this](ifaddrs*) { ++freed; };
        table.queryMtu = [this](const std::string& name) {
            const auto it = mtus.find(name);
            return it == mtus.end() ? std::int64_t(0) : it->second;
        };
        return table;
    }

    int failWith = 0;
    int freed = 0;
    std::map<std::string, std::int64_t> mtus;

private:
    // Gives out zeroed bytes viewed as a T, with no constructor run, so T has to be a plain C
    // structure.
    template <typename T>
    T& Store()
    {
        m_storage.emplace_back(sizeof(T) + 16, 0);
        return *reinterpret_cast<T*>(m_storage.back().data());
    }

    // Appends an entry and links the chain anew from the front. The last entry keeps the null
    // ifa_next it got from ifaddrs entry{}, which ends the list.
    void Add(const char* name, unsigned flags, sockaddr* address, sockaddr* netmask)
    {
        m_names.emplace_back(name);
        ifaddrs entry{};
        entry.ifa_name = &m_names.back()[0];
        entry.ifa_flags = flags;
        entry.ifa_addr = address;
        entry.ifa_netmask = netmask;
        m_entries.push_back(entry);
        for (std::size_t i = 0; i + 1 < m_entries.size(); ++i)
            m_entries[i].ifa_next = &m_entries[i + 1];
    }

    // These have to be deques: appending to one leaves its elements in place, and the entries hold
    // raw pointers to buffers, names and one another. A vector would move its elements as it grows
    // and leave those pointers dangling.
    std::deque<std::vector<char>> m_storage;
    std::deque<std::string> m_names;
    std::deque<ifaddrs> m_entries;
};

const unsigned Up = IFF_UP;

} // namespace

// Four entries with the same name are gathered into one object, with the IPv4 addresses in table
// order and each netmask beside its own address.
TEST(NetworkInterfaceManagerTable, EntriesOfOneInterfaceMakeOneObject)
{
    FakeTable table;
    table.mtus = {{"en0", 1500}};
    table.Link("en0", Up, {0x02, 0x11, 0x22, 0x33, 0x44, 0x55});
    table.IPv4("en0", Up, "10.0.0.1", "255.255.255.0");
    table.IPv4("en0", Up, "10.0.0.2", "255.0.0.0");
    table.IPv6("en0", Up, "fe80::1", 2);
    const NetworkInterfaceContainer all = NetworkInterfaceManagerLinux(table.Functions()).GetAllNetworkInterfaces();
    ASSERT_EQ(1u, all.size());
    const Tavrin::Net::NetworkInterface& en0 = *all[0];
    EXPECT_EQ(L"en0", en0.GetName());
    EXPECT_EQ(5u, en0.GetType());
    ASSERT_EQ(6u, en0.GetPhysicalAddress().GetSize());
    EXPECT_EQ(0x55, en0.GetPhysicalAddress().GetData()[5]);
    ASSERT_EQ(2u, en0.GetIPv4Addresses().size());
    EXPECT_EQ("10.0.0.1", en0.GetIPv4Addresses()[0].first.to_string());
    EXPECT_EQ("255.255.255.0", en0.GetIPv4Addresses()[0].second.to_string());
    EXPECT_EQ("10.0.0.2", en0.GetIPv4Addresses()[1].first.to_string());
    EXPECT_TRUE(en0.HasIPv4());
    ASSERT_EQ(1u, en0.GetIPv6Addresses().size());
    EXPECT_EQ(2u, en0.GetIPv6Addresses()[0].to_v6().scope_id());
    EXPECT_EQ(1500, en0.GetMtu());
    EXPECT_EQ(1, table.freed);
}

// Of five entries only the two for lo remain: down0 lacks IFF_UP, none0 has a null address, and
// AF_UNIX is not a family that is listed. The loopback flag gives type 3 where en0 above gets 5.
TEST(NetworkInterfaceManagerTable, DownEntriesOtherFamiliesAndEntriesWithoutAddressAreIgnored)
{
    FakeTable table;
    table.IPv4("down0", 0, "10.0.0.1", "255.0.0.0");
    table.Other("none0", Up, -1);
    table.Other("unix0", Up, AF_UNIX);
    table.Link("lo", Up | IFF_LOOPBACK, {0, 0, 0, 0, 0, 0});
    table.IPv4("lo", Up | IFF_LOOPBACK, "127.0.0.1", "255.0.0.0");
    const NetworkInterfaceContainer all = NetworkInterfaceManagerLinux(table.Functions()).GetAllNetworkInterfaces();
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ(L"lo", all[0]->GetName());
    EXPECT_EQ(3u, all[0]->GetType());
}

// The names are cut at the colon, yet the two en0:1 entries are merged neither with en0 nor with
// each other. The later plain en0 entry still finds the first object, so four entries give three
// objects, and the alias objects carry no physical address.
TEST(NetworkInterfaceManagerTable, EachAliasEntryStartsAnObjectOfItsOwn)
{
    FakeTable table;
    table.mtus = {{"en0", 1500}, {"en0:1", 1500}};
    table.Link("en0", Up, {1, 2, 3, 4, 5, 6});
    table.IPv4("en0:1", Up, "10.0.0.7", "255.0.0.0");
    table.IPv4("en0:1", Up, "10.0.0.8", "255.0.0.0");
    table.IPv4("en0", Up, "10.0.0.1", "255.0.0.0");
    const NetworkInterfaceContainer all = NetworkInterfaceManagerLinux(table.Functions()).GetAllNetworkInterfaces();
    ASSERT_EQ(3u, all.size());
    for (const auto& i : all)
        EXPECT_EQ(L"en0", i->GetName());
    EXPECT_EQ("10.0.0.1", all[0]->GetIPv4Addresses().at(0).first.to_string());
    EXPECT_EQ("10.0.0.7", all[1]->GetIPv4Addresses().at(0).first.to_string());
    EXPECT_EQ(0u, all[1]->GetPhysicalAddress().GetSize());
    EXPECT_EQ("10.0.0.8", all[2]->GetIPv4Addresses().at(0).first.to_string());
}

TEST(NetworkInterfaceManagerTable, MtuIsThatOfTheLastEntry)
{
    FakeTable table;
    // The seam answers per name; a failed request answers 0 and does not fail the list.
    table.mtus = {{"en0", 1500}};
    table.Link("en0", Up, {1, 2, 3, 4, 5, 6});
    table.IPv4("en0", Up, "10.0.0.1", "255.0.0.0");
    // en1 is not in mtus, so its MTU is 0 and it is listed all the same.
    table.Link("en1", Up, {1, 2, 3, 4, 5, 7});
    const NetworkInterfaceContainer all = NetworkInterfaceManagerLinux(table.Functions()).GetAllNetworkInterfaces();
    ASSERT_EQ(2u, all.size());
    EXPECT_EQ(1500, all[0]->GetMtu());
    EXPECT_EQ(0, all[1]->GetMtu());
}

TEST(NetworkInterfaceManagerTable, IPv4EntryWithoutNetmaskIsKeptWithTheUnspecifiedNetmask)
{
    FakeTable table;
    table.IPv4("en0", Up, "10.0.0.1", nullptr);
    const NetworkInterfaceContainer all = NetworkInterfaceManagerLinux(table.Functions()).GetAllNetworkInterfaces();
    ASSERT_EQ(1u, all.size());
    EXPECT_EQ("0.0.0.0", all[0]->GetIPv4Addresses().at(0).second.to_string());
}

// Reading succeeds with a null list here, which must not be taken for a failure.
TEST(NetworkInterfaceManagerTable, EmptyTableGivesAnEmptyList)
{
    FakeTable table;
    EXPECT_TRUE(NetworkInterfaceManagerLinux(table.Functions()).GetAllNetworkInterfaces().empty());
}

TEST(NetworkInterfaceManagerTable, UnreadableTableThrowsWithErrno)
{
    FakeTable table;
    table.failWith = ENOBUFS;
    try
    {
        NetworkInterfaceManagerLinux(table.Functions()).GetAllNetworkInterfaces();
        FAIL() << "no exception";
    }
    catch (const Tavrin::Utility::RuntimeException& e)
    {
        // The code is fetched only once it is known to be attached.
        ASSERT_TRUE(Tavrin::Core::HasErrorCode(e));
        EXPECT_EQ(boost::system::error_code(ENOBUFS, boost::system::system_category()), Tavrin::Core::GetErrorCode(e));
    }
    // A failed read hands out no list, so there is nothing to free.
    EXPECT_EQ(0, table.freed);
}

TEST(NetworkInterfaceManagerTable, NameThatIsNotUtf8ThrowsAfterTheTableIsFreed)
{
    FakeTable table;
    // The byte ff occurs in no valid UTF-8 text, so converting the name to a wide string fails
    // after the table has been read.
    table.Link("en\xff", Up, {1, 2, 3, 4, 5, 6});
    EXPECT_THROW(NetworkInterfaceManagerLinux(table.Functions()).GetAllNetworkInterfaces(),
                 Tavrin::Utility::StringConversionException);
    EXPECT_EQ(1, table.freed);
}
