/*
 * Checks the numbers and texts from which candidates are ranked and grouped: type preferences per
 * transport, UDP and TCP priorities, the precedence of base addresses, and foundations. A priority
 * holds the type preference in its top 8 bits, a 16-bit local part in the middle and 256 minus the
 * component in the low 8. The calculator takes the first from a type table and the second from a
 * table of 13-bit address preferences, which UDP scales up and TCP combines with direction bits.
 * Foundations come from a separate manager that numbers addresses in the order it first meets
 * them.
 */
#include "Net/Ice/IceCandidatePriorityCalculator.h"

#include "Net/Ice/FakeIceCandidateManager.h"
#include "Net/Ice/IceBaseAddressPreferences.h"
#include "Net/Ice/IceFoundationManager.h"
#include "Net/Ice/IceTypePreferenceRows.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;

namespace {

typedef IceCandidatePriorityTypePreferences::Row Row;

// The default rows, with 10.0.0.1 at the top of the 13-bit range, 10.0.0.2 at 1
// and 10.0.0.3 at 0x1ABC; 10.0.0.9 has none.
class IcePriorityTest : public ::testing::Test
{
protected:
    IcePriorityTest()
        : local(boost::make_shared<IceCandidatePriorityLocalPreferences>()),
          calculator(IceCandidatePriorityTypePreferences::CreateForMode(0), local)
    {
        local->Add(Address("10.0.0.1"), 8191);
        local->Add(Address("10.0.0.2"), 1);
        local->Add(Address("10.0.0.3"), 0x1ABC);
        local->Add(Address("10.0.0.2"), 4000); // a later duplicate does not count
    }

    // Declared before the calculator, which is built from it. Both share one table, so the
    // addresses added in the constructor body are still seen by the calculator.
    IceCandidatePriorityLocalPreferencesPtr local;
    IceCandidatePriorityCalculator calculator;
};

} // namespace

// Modes 0 and 1 use the default row for both transports, mode 2 favours UDP and mode 3 TCP. Other
// modes give a null pointer, so a caller must test the result before using it.
TEST(IceCandidatePriorityTypePreferences, TheFourModeRows)
{
    const Row& defaults = DefaultTypeRow;
    const Row& preferred = PreferredTypeRow;
    const Row& other = OtherTypeRow;
    const struct
    {
        std::int32_t mode;
        Row udp;
        Row tcp;
    } cases[] = {{0, defaults, defaults}, {1, defaults, defaults}, {2, preferred, other}, {3, other, preferred}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.mode);
        const IceCandidatePriorityTypePreferencesPtr preferences = IceCandidatePriorityTypePreferences::CreateForMode(c.mode);
        ASSERT_TRUE(preferences);
        EXPECT_EQ(RowOf(*preferences, Stun::StunProtocolType::Udp), c.udp);
        EXPECT_EQ(RowOf(*preferences, Stun::StunProtocolType::Tcp), c.tcp);
        // A type beyond the six in a row, or an unknown transport, yields 0 instead of reading
        // outside the table.
        EXPECT_EQ(preferences->GetPreference(Stun::StunProtocolType::Udp, static_cast<IceCandidateType>(6)), 0u);
        EXPECT_EQ(preferences->GetPreference(static_cast<Stun::StunProtocolType>(2), IceCandidateType::Host), 0u);
    }
    EXPECT_FALSE(IceCandidatePriorityTypePreferences::CreateForMode(4));
    EXPECT_FALSE(IceCandidatePriorityTypePreferences::CreateForMode(-1));

    // Six different values, so entries that changed places would be noticed. The transport that
    // was not given keeps the default row.
    const Row given{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(RowOf(*IceCandidatePriorityTypePreferences::CreateUdp(given), Stun::StunProtocolType::Udp), given);
    EXPECT_EQ(RowOf(*IceCandidatePriorityTypePreferences::CreateUdp(given), Stun::StunProtocolType::Tcp), defaults);
    EXPECT_EQ(RowOf(*IceCandidatePriorityTypePreferences::CreateTcp(given), Stun::StunProtocolType::Tcp), given);
    EXPECT_EQ(RowOf(*IceCandidatePriorityTypePreferences::CreateTcp(given), Stun::StunProtocolType::Udp), defaults);
}

// The 13-bit preference is multiplied by 65535 and divided by 8191, dropping the remainder. For
// 0x1ABC, which is 6844, that gives 54757 or 0xD5E5; rounding would give 0xD5E6, and a plain shift
// by 3 would give 0xD5E0 and leave the top value at 0xFFF8 instead of 0xFFFF.
TEST_F(IcePriorityTest, UdpPrioritiesStretchTheLocalPreferenceOverSixteenBits)
{
    const struct
    {
        const char* name;
        std::uint32_t component;
        IceCandidateType type;
        const char* address;
        // Read as type, local part and component: 0x7ED5E5FF is type preference 0x7E, local part
        // 0xD5E5 and 256 - 1. Component 2 ends in FE, so it ranks just below component 1 of the
        // same address.
        std::uint32_t priority;
    } cases[] = {
        {"8191 gives 65535", 1, IceCandidateType::Host, "10.0.0.1", 0x7EFFFFFF},
        {"1 gives 8", 1, IceCandidateType::Host, "10.0.0.2", 0x7E0008FF},
        {"0x1ABC gives 0xD5E5", 1, IceCandidateType::Host, "10.0.0.3", 0x7ED5E5FF},
        {"an absent address gives 0", 1, IceCandidateType::Host, "10.0.0.9", 0x7E0000FF},
        {"peer-reflexive", 1, IceCandidateType::PeerReflexive, "10.0.0.1", 0x6EFFFFFF},
        {"relayed", 1, IceCandidateType::Relayed, "10.0.0.9", 0x000000FF},
        {"component 2", 2, IceCandidateType::Host, "10.0.0.9", 0x7E0000FE},
        {"type 6", 1, static_cast<IceCandidateType>(6), "10.0.0.9", 0x000000FF},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(calculator.ComputeUdpPriority(c.component, c.type, Address(c.address)), c.priority);
    }
    // An absent address and a stored preference of 0 lead to the same priority; HasLocalPreference
    // is what tells a missing entry apart.
    EXPECT_TRUE(calculator.HasLocalPreference(Address("10.0.0.3")));
    EXPECT_FALSE(calculator.HasLocalPreference(Address("10.0.0.9")));
    // The first value added, 1, is kept and the later 4000 is ignored.
    EXPECT_EQ(local->GetPreference(Address("10.0.0.2")), 1u);
}

// For TCP the top three bits of the 16-bit local part hold the direction and the lower 13 the
// address preference. Passive with 0x1ABC gives 0x8000 + 0x1ABC = 0x9ABC. The preference must stay
// unscaled and at most 8191, or it would spill into the direction bits.
TEST_F(IcePriorityTest, TcpPrioritiesCarryTheDirectionBits)
{
    const struct
    {
        const char* name;
        std::uint32_t component;
        IceCandidateType type;
        IceTcpType tcpType;
        const char* address;
        std::uint32_t priority;
    } cases[] = {
        {"host active", 1, IceCandidateType::Host, IceTcpType::Active, "10.0.0.9", 0x7EC000FF},
        {"host passive", 1, IceCandidateType::Host, IceTcpType::Passive, "10.0.0.9", 0x7E8000FF},
        {"host simultaneous", 1, IceCandidateType::Host, IceTcpType::Simultaneous, "10.0.0.9", 0x7E4000FF},
        {"server-reflexive active", 1, IceCandidateType::ServerReflexive, IceTcpType::Active, "10.0.0.9", 0x644000FF},
        {"server-reflexive passive", 1, IceCandidateType::ServerReflexive, IceTcpType::Passive, "10.0.0.9",
         0x648000FF},
        {"server-reflexive simultaneous", 1, IceCandidateType::ServerReflexive, IceTcpType::Simultaneous, "10.0.0.9",
         0x64C000FF},
        {"the local preference is not scaled", 1, IceCandidateType::Host, IceTcpType::Passive, "10.0.0.3",
         0x7E9ABCFF},
        {"component 2", 2, IceCandidateType::Host, IceTcpType::Active, "10.0.0.9", 0x7EC000FE},
        {"type 6 has no direction bits", 1, static_cast<IceCandidateType>(6), IceTcpType::Active, "10.0.0.9",
         0x000000FF},
        {"TCP type 3 has no direction bits", 1, IceCandidateType::Host, static_cast<IceTcpType>(3), "10.0.0.9",
         0x7E0000FF},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(calculator.ComputeTcpPriority(c.component, c.type, Address(c.address), c.tcpType), c.priority);
    }
}

// Passive is 0x8000 for types 0 to 5. Active and Simultaneous swap 0xC000 and 0x4000 between types
// 0, 3 and 5 and types 1, 2 and 4, which reverses the order of preference. Type 6 gets 0 in all
// three columns.
TEST(IceCandidatePriorityCalculator, DirectionBitsOfEveryTypeAndTcpType)
{
    // Rows: types 0 to 6; columns: Active, Passive, Simultaneous.
    const std::uint32_t expected[7][3] = {
        {0xC000, 0x8000, 0x4000}, {0x4000, 0x8000, 0xC000}, {0x4000, 0x8000, 0xC000}, {0xC000, 0x8000, 0x4000},
        {0x4000, 0x8000, 0xC000}, {0xC000, 0x8000, 0x4000}, {0, 0, 0},
    };
    for (int type = 0; type < 7; ++type)
        for (int tcpType = 0; tcpType < 3; ++tcpType)
            EXPECT_EQ(IceCandidatePriorityCalculator::GetDirectionPreference(static_cast<IceCandidateType>(type),
                                                                           static_cast<IceTcpType>(tcpType)),
                      expected[type][tcpType])
                << "type " << type << ", TCP type " << tcpType;
}

// Nine addresses cover seven different values. An IPv4 address and its IPv4-mapped IPv6 form must
// agree on 35, and IPv6 addresses without a more specific prefix, such as fe80::1, fall back to
// 40.
TEST(IceBaseAddressPreferences, TheSevenPrecedences)
{
    const IceBaseAddressPreferences preferences;
    const struct
    {
        const char* address;
        std::uint32_t precedence;
    } cases[] = {
        {"10.0.0.1", 35},
        {"::1", 50},
        {"2001:0:4136:e378:8000:63bf:3fff:fdd2", 5},
        {"fd00::1", 3},
        {"2002:c000:204::1", 30},
        {"fe80::1", 40},
        {"3ffe::1", 1},
        {"2001:db8::1", 40}, // 2001::/32 is Teredo alone
        {"::ffff:10.0.0.1", 35},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(preferences.GetPreference(Address(c.address)), c.precedence);
    }
}

// The text is a type letter, U or T for the transport, a direction letter (S for UDP), then four
// digits each for the base and the server address. Without a server the last four are 0000, and an
// unknown type or TCP type becomes a question mark.
TEST(IceFoundationManager, FoundationTexts)
{
    // One manager serves the whole test, so the order of the first two calls fixes the indices:
    // the base gets 1 and the server 2, and the later texts rely on that.
    IceFoundationManager manager;
    const Stun::StunAddress base = Address("10.0.0.1");
    const Stun::StunAddress server = Address("198.51.100.1");
    EXPECT_EQ(manager.GetFoundation(IceCandidateType::Host, base), "HUS00010000");
    EXPECT_EQ(manager.GetFoundation(IceCandidateType::ServerReflexive, base, server), "SUS00010002");
    EXPECT_EQ(manager.GetFoundation(IceCandidateType::Host, IceTcpType::Passive, base), "HTP00010000");
    EXPECT_EQ(manager.GetFoundation(IceCandidateType::ServerReflexive, IceTcpType::Active, base, server),
              "STA00010002");
    EXPECT_EQ(manager.GetFoundation(IceCandidateType::Relayed, IceTcpType::Simultaneous, base), "RTS00010000");
    EXPECT_EQ(manager.GetFoundation(IceCandidateType::PeerReflexive, base), "PUS00010000");
    EXPECT_EQ(manager.GetFoundation(IceCandidateType::NatAssisted, base), "NUS00010000");
    EXPECT_EQ(manager.GetFoundation(IceCandidateType::Tunneled, base), "TUS00010000");
    EXPECT_EQ(manager.GetFoundation(static_cast<IceCandidateType>(7), base), "?US00010000");
    EXPECT_EQ(manager.GetFoundation(IceCandidateType::Host, static_cast<IceTcpType>(3), base), "HT?00010000");
}

// Bases and servers draw from one counter. The first call uses up 1 and 2, so the next new address
// gets 3 and the one after it 4, whether it is asked for through a foundation or directly.
TEST(IceFoundationManager, OneIndexPerAddressWhateverItsFirstRole)
{
    IceFoundationManager manager;
    EXPECT_EQ(manager.GetFoundation(IceCandidateType::ServerReflexive, Address("10.0.0.1"), Address("198.51.100.1")),
              "SUS00010002");
    // The server's address later seen as a base keeps its index, and a base asked
    // for twice keeps its own.
    EXPECT_EQ(manager.GetFoundation(IceCandidateType::Host, Address("198.51.100.1")), "HUS00020000");
    EXPECT_EQ(manager.GetFoundation(IceCandidateType::Host, Address("10.0.0.1")), "HUS00010000");
    EXPECT_EQ(manager.GetFoundation(IceCandidateType::Host, Address("2001:db8::1")), "HUS00030000");
    EXPECT_EQ(manager.GetAddressIndex(Address("198.51.100.1")), 2u);
    EXPECT_EQ(manager.GetAddressIndex(Address("10.0.0.4")), 4u);
}

// Four threads ask for the same 50 addresses in the same order. Which address gets which number
// depends on timing, so the test compares the answers with one another and not with fixed values.
TEST(IceFoundationManager, ThreadsAskingAtOnceGetOneIndexPerAddress)
{
    IceFoundationManager manager;
    const int threadCount = 4;
    const int perThread = 50;
    // Sized before the threads start, and each thread appends to its own inner vector alone, so
    // the results need no lock. The index t is captured by value because the loop goes on changing
    // it.
    std::vector<std::vector<std::size_t>> seen(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
            {
                const std::string text = "10.1.0." + std::to_string(i);
                seen[t].push_back(manager.GetAddressIndex(Address(text.c_str())));
            }
        });
    // The results may be read only after the joins; until then the threads still write to them.
    for (std::thread& thread : threads)
        thread.join();
    // Fifty different indices mean that no two addresses share one. The comparison after it shows
    // that the other threads got the same index for the same address.
    std::set<std::size_t> indices(seen[0].begin(), seen[0].end());
    EXPECT_EQ(indices.size(), static_cast<std::size_t>(perThread));
    for (int t = 1; t < threadCount; ++t)
        EXPECT_EQ(seen[t], seen[0]);
}
