// Our agent (tests/Support/IceAgentPeer) against libnice with regular and aggressive
// nomination, aioice and itself, each in a network namespace of its own, the two
// joined by a veth, over IPv4, IPv6 and (with libnice and ours) IPv6 link-local; ours
// controlling once and controlled once. Then both sides starting controlling, and
// both controlled, several times over: the tie-breakers are random, and every run must
// settle the roles, connect, print the same selected pair on both sides and carry 300
// datagrams of 1,200 bytes intact each way.

#include "Net/Ice/IcePeerProcess.h"
#include "Net/NetworkNamespace.h"
#include "Net/ReliableDatagram/EmulatedLink.h"
#include "Support/OutsidePrograms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

struct InteropCase
{
    IcePeerKind a;
    bool aControlling;
    IcePeerKind b;
    bool bControlling;
    IceFamily family;
};

std::string CaseName(const InteropCase& row)
{
    std::string name;
    for (const auto& side : {std::make_pair(row.a, row.aControlling), std::make_pair(row.b, row.bControlling)})
    {
        switch (side.first)
        {
        case IcePeerKind::LibniceRegular: name += "LibniceRegular"; break;
        case IcePeerKind::LibniceAggressive: name += "LibniceAggressive"; break;
        case IcePeerKind::Aioice: name += "Aioice"; break;
        case IcePeerKind::Ours: name += "Ours"; break;
        }
        name += side.second ? "Controlling" : "Controlled";
    }
    switch (row.family)
    {
    case IceFamily::IPv4: return name + "IPv4";
    case IceFamily::IPv6: return name + "IPv6";
    case IceFamily::LinkLocal: return name + "LinkLocal";
    }
    return name;
}

class IceAgentInterop : public ::testing::TestWithParam<InteropCase>
{
};

TEST_P(IceAgentInterop, ConnectsAgreesOnThePairAndCarriesDatagramsBothWays)
{
    const InteropCase& row = GetParam();
    SCOPED_TRACE(std::string(IcePeerName(row.a)) + (row.aControlling ? " controlling, " : " controlled, ") +
                 IcePeerName(row.b) + (row.bControlling ? " controlling" : " controlled") + " over " +
                 FamilyName(row.family));
    TwoHosts hosts;
    if (!hosts.Available())
        GTEST_SKIP() << "network namespaces need root";
    IcePeerProcess a(hosts.A(), "A", IcePeerCommand(row.a, HostAddress(row.family, true), row.aControlling));
    IcePeerProcess b(hosts.B(), "B", IcePeerCommand(row.b, HostAddress(row.family, false), row.bControlling));
    ExpectConnectedAndCarrying(a, b);
}

std::vector<InteropCase> Matrix()
{
    std::vector<InteropCase> rows;
    const IcePeerKind others[] = {IcePeerKind::LibniceRegular, IcePeerKind::LibniceAggressive, IcePeerKind::Aioice};
    for (const IceFamily family : {IceFamily::IPv4, IceFamily::IPv6, IceFamily::LinkLocal})
    {
        for (const IcePeerKind other : others)
        {
            // aioice takes no scoped address.
            if (family == IceFamily::LinkLocal && other == IcePeerKind::Aioice)
                continue;
            rows.push_back({IcePeerKind::Ours, true, other, false, family});
            rows.push_back({other, true, IcePeerKind::Ours, false, family});
        }
        rows.push_back({IcePeerKind::Ours, true, IcePeerKind::Ours, false, family});
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Matrix, IceAgentInterop, ::testing::ValuesIn(Matrix()),
                         [](const ::testing::TestParamInfo<InteropCase>& info) { return CaseName(info.param); });

// Both sides claim the same role: the role conflict decides, by the random tie-breakers,
// which one gives way. Three runs of each, each with tie-breakers of its own.
std::vector<InteropCase> Conflicts()
{
    std::vector<InteropCase> rows;
    for (int run = 0; run < 3; ++run)
        for (const bool controlling : {true, false})
            for (const IcePeerKind other : {IcePeerKind::Ours, IcePeerKind::LibniceRegular})
                rows.push_back({IcePeerKind::Ours, controlling, other, controlling, IceFamily::IPv4});
    return rows;
}

INSTANTIATE_TEST_SUITE_P(RoleConflict, IceAgentInterop, ::testing::ValuesIn(Conflicts()),
                         [](const ::testing::TestParamInfo<InteropCase>& info) {
                             return CaseName(info.param) + "Run" + std::to_string(info.index / 4);
                         });

// The data path is plain UDP: on a loaded machine a datagram may be lost on the way
// (aioice reads its socket in Python), and a check that wanted every one of a single
// run of 300 failed now and then. Here the link emulator loses 1% of the packets each
// way: each side's run goes three times over, and the receiver still has every
// sequence number intact (a datagram lost in all three has a chance of about 1e-6).
class IceAgentInteropLossyLink : public ::testing::TestWithParam<IcePeerKind>
{
};

TEST_P(IceAgentInteropLossyLink, DatagramsTheLinkLosesComeAgainInALaterRound)
{
    SCOPED_TRACE(std::string("ours controlling, ") + IcePeerName(GetParam()) + " controlled");
    EmulatedLink link(TAVRIN_NETEMU, {"--loss", "1", "--duration", "120", "--seed", "7"}, 1500);
    if (!link.a.Available() || !link.b.Available())
        GTEST_SKIP() << "network namespaces need root";
    ASSERT_TRUE(link.ready);
    IcePeerProcess a(link.a, "A", IcePeerCommand(IcePeerKind::Ours, EmulatedLink::AddressA, true));
    IcePeerProcess b(link.b, "B", IcePeerCommand(GetParam(), EmulatedLink::AddressB, false));
    ExpectConnectedAndCarrying(a, b);
}

INSTANTIATE_TEST_SUITE_P(Loss1Percent, IceAgentInteropLossyLink,
                         ::testing::Values(IcePeerKind::Aioice, IcePeerKind::LibniceRegular, IcePeerKind::Ours),
                         [](const ::testing::TestParamInfo<IcePeerKind>& info) {
                             switch (info.param)
                             {
                             case IcePeerKind::Aioice: return std::string("Aioice");
                             case IcePeerKind::LibniceRegular: return std::string("LibniceRegular");
                             default: return std::string("Ours");
                             }
                         });

} // namespace
} // namespace Testing
} // namespace Tavrin
