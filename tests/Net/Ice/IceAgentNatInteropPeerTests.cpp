// Our agent (tests/Support/IceAgentPeer) against libnice, each in a host namespace
// behind a port-preserving NAT router of its own (tests/Net/NatNetwork.h), coturn in
// the public namespace as their STUN server, ours controlling once and controlled
// once: the two connect over a server-reflexive pair, the private networks having no
// route between them.
// Both must print the same selected pair and carry 300 datagrams of 1,200 bytes
// intact each way.

#include "Net/Ice/IcePeerProcess.h"
#include "Net/NatNetwork.h"
#include "Net/Stun/CoturnTestServer.h"
#include "Support/OutsidePrograms.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

class IceAgentNatInterop : public ::testing::TestWithParam<bool>
{
};

TEST_P(IceAgentNatInterop, ConnectsOverAServerReflexivePairAndCarriesDatagramsBothWays)
{
    const bool oursControlling = GetParam();
    NatNetwork network("natnice", NatMapping::PortPreserving);
    if (!network.Available())
        GTEST_SKIP() << "network namespaces need root";
    for (std::size_t host = 0; host < 2; ++host)
    {
        const ProbedMapping probed = network.ProbeMapping(host);
        EXPECT_TRUE(probed.PortPreserved() && probed.EndpointIndependent())
            << probed.localPort << " seen as " << probed.first.port << " and " << probed.second.port;
    }
    Net::Stun::Testing::CoturnTestServer coturn("lt-cred-mech\nrealm=corvath.test\nuser=alice:secret\n",
                                                &network.Public(), false, NatNetwork::ServerAddress());
    const std::string server = NatNetwork::ServerAddress() + std::string(":") + std::to_string(coturn.Endpoint().port());

    // Ours reports its host candidate, then the server-reflexive one.
    std::vector<std::string> ours{ICE_AGENT_PEER,  "--address",    NatNetwork::HostAddress(0),
                                  "--stun-server", server,         "--candidates",
                                  "2"};
    std::vector<std::string> nice{NICE_ICE_PEER, "--address", NatNetwork::HostAddress(1), "--stun-server", server};
    (oursControlling ? ours : nice).push_back("--controlling");

    IcePeerProcess a(network.Host(0), "ours", ours);
    IcePeerProcess b(network.Host(1), "libnice", nice);
    ExpectConnectedAndCarrying(a, b);
    const std::vector<Json::Value> aSelected = a.All("selected");
    const std::vector<Json::Value> bSelected = b.All("selected");
    ASSERT_FALSE(aSelected.empty());
    ASSERT_FALSE(bSelected.empty());
    // "udp ADDRESS:PORT": each side's local candidate is its router's public address.
    const std::string locals[2] = {aSelected.back()["local"].asString(), bSelected.back()["local"].asString()};
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(NatNetwork::RouterPublicAddress(i), locals[i].substr(4, locals[i].rfind(':') - 4));
    EXPECT_EQ("srflx", aSelected.back()["remoteType"].asString());
    EXPECT_EQ("srflx", bSelected.back()["remoteType"].asString());
}

// Behind symmetric routers, coturn as the TURN server of both (alice:secret), libnice
// (0.1.21) with force-relay: the two connect over a pair with relayed candidates, in
// both roles. libnice forced to relay still checks from its relayed candidate to each
// of ours, the host one too, so coturn sends to the hosts' private addresses from the
// relayed address. The public namespace has no route there, so the send fails at once
// (ENETUNREACH), and coturn then closes the whole allocation ("reason: general" in
// its log) and answers libnice's later requests on it with a bare 400. On the
// Internet such a packet would just be lost on the way: the public namespace here
// sends it to a sink link that drops it.
class IceAgentNatRelayInterop : public ::testing::TestWithParam<bool>
{
};

TEST_P(IceAgentNatRelayInterop, ConnectsOverARelayedPairWithLibniceForcedToRelayAndCarriesDatagramsBothWays)
{
    const bool oursControlling = GetParam();
    NatNetwork network("natnicerelay", NatMapping::Symmetric);
    if (!network.Available())
        GTEST_SKIP() << "network namespaces need root";
    Net::Stun::Testing::CoturnTestServer coturn("lt-cred-mech\nrealm=corvath.test\nuser=alice:secret\nverbose\n",
                                                &network.Public(), false, NatNetwork::ServerAddress());
    const std::string server = NatNetwork::ServerAddress() + std::string(":") + std::to_string(coturn.Endpoint().port());
    std::vector<std::string> ours{ICE_AGENT_PEER, "--address", NatNetwork::HostAddress(0), "--turn-server", server,
                                  "--turn-credentials", "corvath.test:alice:secret", "--candidates", "2"};
    std::vector<std::string> nice{NICE_ICE_PEER,  "--address",   NatNetwork::HostAddress(1), "--turn-server", server,
                                  "--turn-user",  "alice",       "--turn-password",          "secret",
                                  "--force-relay"};
    (oursControlling ? ours : nice).push_back("--controlling");
    // A failure shows what coturn made of the requests.
    struct ShowLog
    {
        const Net::Stun::Testing::CoturnTestServer& coturn;
        ~ShowLog()
        {
            if (::testing::Test::HasFailure())
                std::cout << coturn.LogText();
        }
    } showLog{coturn};
    // The sink: the private networks (10.80.0.0/16) routed to a neighbour that is not
    // there, at the end of a veth whose other end takes nothing.
    const std::string ip = OutsideProgram("ip");
    network.Public().Exec(ip + " link add sink0 type veth peer name sink1");
    network.Public().Exec(ip + " link set sink0 up");
    network.Public().Exec(ip + " link set sink1 up");
    network.Public().Exec(ip + " address add 10.99.0.1/30 dev sink0");
    network.Public().Exec(ip + " neigh add 10.99.0.2 lladdr 02:00:00:00:00:01 dev sink0 nud permanent");
    network.Public().Exec(ip + " route add 10.80.0.0/16 via 10.99.0.2 dev sink0");
    IcePeerProcess a(network.Host(0), "ours", ours);
    IcePeerProcess b(network.Host(1), "libnice", nice);
    ExpectConnectedAndCarrying(a, b);
    const std::vector<Json::Value> bSelected = b.All("selected");
    ASSERT_FALSE(bSelected.empty());
}

INSTANTIATE_TEST_SUITE_P(BehindSymmetricNats, IceAgentNatRelayInterop, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "OursControlling" : "OursControlled");
                         });

INSTANTIATE_TEST_SUITE_P(BehindPortPreservingNats, IceAgentNatInterop, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "OursControlling" : "OursControlled");
                         });

} // namespace
} // namespace Testing
} // namespace Tavrin
