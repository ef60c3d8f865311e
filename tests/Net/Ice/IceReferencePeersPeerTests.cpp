// The independent ICE agents that ours is tried against, first against each other:
// libnice (through tests/Support/IcePeers/nice_ice_peer.c) and aioice, each in a
// network namespace of its own, the two joined by a veth, with the test relaying their
// signalling. A pair that connects here, prints the same selected pair on both sides
// and carries 300 datagrams each way intact is what the interop tests with our agent
// and the connect benchmark measure against.

#include "Net/Ice/IcePeerProcess.h"
#include "Net/NetworkNamespace.h"
#include "Support/OutsidePrograms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

struct PairCase
{
    IcePeerKind controlling;
    IcePeerKind controlled;
    bool ipv6;
};

class IceReferencePeers : public ::testing::TestWithParam<PairCase>
{
};

TEST_P(IceReferencePeers, ConnectOverTheVethAgreeOnThePairAndCarryDatagramsBothWays)
{
    const PairCase& pair = GetParam();
    SCOPED_TRACE(std::string(IcePeerName(pair.controlling)) + " controlling " + IcePeerName(pair.controlled) +
                 (pair.ipv6 ? " over IPv6" : " over IPv4"));
    TwoHosts hosts;
    if (!hosts.Available())
        GTEST_SKIP() << "network namespaces need root";

    IcePeerProcess a(hosts.A(), "A", IcePeerCommand(pair.controlling, pair.ipv6 ? "fd00:78::1" : "10.78.0.1", true));
    IcePeerProcess b(hosts.B(), "B", IcePeerCommand(pair.controlled, pair.ipv6 ? "fd00:78::2" : "10.78.0.2", false));
    ExpectConnectedAndCarrying(a, b);
}

INSTANTIATE_TEST_SUITE_P(Matrix, IceReferencePeers,
                         ::testing::Values(PairCase{IcePeerKind::LibniceRegular, IcePeerKind::LibniceRegular, false},
                                           PairCase{IcePeerKind::LibniceAggressive, IcePeerKind::LibniceAggressive, false},
                                           PairCase{IcePeerKind::LibniceRegular, IcePeerKind::Aioice, false},
                                           PairCase{IcePeerKind::Aioice, IcePeerKind::LibniceRegular, false},
                                           PairCase{IcePeerKind::LibniceAggressive, IcePeerKind::Aioice, true},
                                           PairCase{IcePeerKind::Aioice, IcePeerKind::LibniceAggressive, true}));

} // namespace
} // namespace Testing
} // namespace Tavrin
