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

// Two test hosts, joined by a veth: A holds .1, B holds .2, in IPv4 and in IPv6
// (without duplicate address detection, so the addresses are usable at once).
class TwoHosts
{
public:
    TwoHosts() : m_a("ice-a"), m_b("ice-b")
    {
        if (!Available())
            return;
        m_a.Ip("link add va type veth peer name vb");
        m_a.Ip("link set vb netns '" + m_b.Name() + "'");
        m_a.Ip("addr add 10.78.0.1/24 dev va");
        m_b.Ip("addr add 10.78.0.2/24 dev vb");
        m_a.Ip("addr add fd00:78::1/64 dev va nodad");
        m_b.Ip("addr add fd00:78::2/64 dev vb nodad");
        for (const NetworkNamespace* space : {&m_a, &m_b})
            space->Ip("link set lo up");
        m_a.Ip("link set va up");
        m_b.Ip("link set vb up");
    }

    bool Available() const { return m_a.Available() && m_b.Available(); }
    const NetworkNamespace& A() const { return m_a; }
    const NetworkNamespace& B() const { return m_b; }

private:
    NetworkNamespace m_a;
    NetworkNamespace m_b;
};

enum class Agent
{
    LibniceRegular,
    LibniceAggressive,
    Aioice,
};

std::vector<std::string> Command(Agent agent, const std::string& address, bool controlling)
{
    std::vector<std::string> argv;
    if (agent == Agent::Aioice)
        argv = {PythonWithModules({"aioice"}), AIOICE_ICE_PEER};
    else
        argv = {NICE_ICE_PEER};
    argv.insert(argv.end(), {"--address", address});
    if (controlling)
        argv.push_back("--controlling");
    if (agent == Agent::LibniceRegular)
        argv.push_back("--regular-nomination");
    return argv;
}

const char* NameOf(Agent agent)
{
    switch (agent)
    {
    case Agent::LibniceRegular: return "libnice, regular nomination";
    case Agent::LibniceAggressive: return "libnice, aggressive nomination";
    case Agent::Aioice: return "aioice";
    }
    return "?";
}

struct PairCase
{
    Agent controlling;
    Agent controlled;
    bool ipv6;
};

class IceReferencePeers : public ::testing::TestWithParam<PairCase>
{
};

TEST_P(IceReferencePeers, ConnectOverTheVethAgreeOnThePairAndCarryDatagramsBothWays)
{
    const PairCase& pair = GetParam();
    SCOPED_TRACE(std::string(NameOf(pair.controlling)) + " controlling " + NameOf(pair.controlled) +
                 (pair.ipv6 ? " over IPv6" : " over IPv4"));
    TwoHosts hosts;
    if (!hosts.Available())
        GTEST_SKIP() << "network namespaces need root";

    IcePeerProcess a(hosts.A(), "A", Command(pair.controlling, pair.ipv6 ? "fd00:78::1" : "10.78.0.1", true));
    IcePeerProcess b(hosts.B(), "B", Command(pair.controlled, pair.ipv6 ? "fd00:78::2" : "10.78.0.2", false));
    ExchangeSignalling(a, b);

    EXPECT_EQ(a.WaitFor("state")["state"].asString(), "connected");
    EXPECT_EQ(b.WaitFor("state")["state"].asString(), "connected");

    Json::Value expect;
    expect["type"] = "expect";
    expect["count"] = 300;
    Json::Value send;
    send["type"] = "send";
    send["count"] = 300;
    send["size"] = 1200;
    for (IcePeerProcess* peer : {&a, &b})
    {
        peer->Send(expect);
        peer->Send(send);
    }
    for (IcePeerProcess* peer : {&a, &b})
    {
        const Json::Value received = peer->WaitFor("received");
        EXPECT_EQ(received["intact"].asInt(), 300) << peer->Name();
        EXPECT_EQ(received["bad"].asInt(), 0) << peer->Name();
    }

    // The pair in use at the end; aggressive nomination may have named others before it.
    const std::vector<Json::Value> aSelected = a.All("selected");
    const std::vector<Json::Value> bSelected = b.All("selected");
    ASSERT_FALSE(aSelected.empty());
    ASSERT_FALSE(bSelected.empty());
    EXPECT_EQ(aSelected.back()["local"].asString(), bSelected.back()["remote"].asString());
    EXPECT_EQ(aSelected.back()["remote"].asString(), bSelected.back()["local"].asString());
}

INSTANTIATE_TEST_SUITE_P(Matrix, IceReferencePeers,
                         ::testing::Values(PairCase{Agent::LibniceRegular, Agent::LibniceRegular, false},
                                           PairCase{Agent::LibniceAggressive, Agent::LibniceAggressive, false},
                                           PairCase{Agent::LibniceRegular, Agent::Aioice, false},
                                           PairCase{Agent::Aioice, Agent::LibniceRegular, false},
                                           PairCase{Agent::LibniceAggressive, Agent::Aioice, true},
                                           PairCase{Agent::Aioice, Agent::LibniceAggressive, true}));

} // namespace
} // namespace Testing
} // namespace Tavrin
