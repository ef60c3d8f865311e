// Our agent over ICE-TCP (tests/Support/IceAgentPeer --tcp, the TCP host candidates
// alone) against libnice's reliable agent of ICE-TCP and against itself, each in a
// network namespace of its own joined by a veth, with nftables dropping every UDP
// packet on both hosts. Each row makes the pair it is about the one that can connect:
// our Active candidate to libnice's Passive one, with libnice's host refusing to open
// connections (nftables drops the SYNs it sends), and libnice's Active one to our
// Passive one, with ours refusing, ours controlling once and controlled once, every
// candidate signalled; our Simultaneous-open candidates to each other, only those
// signalled; and, with address reuse turned off on both sides (Active candidates with
// no socket of their own, no Simultaneous-open ones), every candidate. Then 16 MiB each
// way (64 MiB between two of ours) go through the connected stream components, and
// both ends report the same SHA-256 of them.
//
// libnice gathers no Simultaneous-open candidates (it makes Active and Passive ones
// only), so the Simultaneous-open pair is tried between two of ours alone.

#include "Net/Ice/IcePeerProcess.h"
#include "Net/NetworkNamespace.h"
#include "Support/OutsidePrograms.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

#if defined(NICE_ICE_PEER) && defined(ICE_AGENT_PEER)

struct TcpInteropCase
{
    const char* name;
    bool libnice;         // B is libnice's reliable agent, else ours
    bool aControlling;    // A (always ours) controlling, B controlled; else the other way
    const char* aOffers;  // the TCP type of A's candidates that B is given; "" for all
    const char* bOffers;  // the TCP type of B's candidates that A is given; "" for all
    char refusesToOpen;   // 'A' or 'B': that host's SYNs are dropped; 0: neither
    bool addressReuse;    // off: both of ours gather as where address reuse is lacking
    std::uint64_t bytes;  // each way
    const char* aLocal;   // A's TCP type in the selected pair; "" for either
};

const std::uint64_t MiB = 1024 * 1024;

// The host opens no TCP connection: every SYN it sends beyond loopback is dropped,
// while connections from elsewhere are still accepted.
void RefuseToOpen(const NetworkNamespace& space)
{
    const std::string nft = OutsideProgram("nft");
    space.Exec(nft + " 'add table inet nosyn'");
    space.Exec(nft + " 'add chain inet nosyn out { type filter hook output priority filter; policy accept; }'");
    space.Exec(nft + " 'add rule inet nosyn out oifname != \"lo\" tcp flags & (syn | ack) == syn drop'");
}

std::vector<std::string> Command(bool libnice, const std::string& address, bool controlling, bool addressReuse)
{
    std::vector<std::string> argv{libnice ? NICE_ICE_PEER : ICE_AGENT_PEER, "--address", address, "--tcp"};
    if (libnice)
        argv.push_back("--reliable");
    else if (!addressReuse)
        argv.push_back("--no-address-reuse");
    if (controlling)
        argv.push_back("--controlling");
    return argv;
}

bool Offers(const Json::Value& candidate, const std::string& type)
{
    return type.empty() || candidate["sdp"].asString().find(" tcptype " + type) != std::string::npos;
}

// Hands to's credentials and from's candidates of the given TCP type; returns those.
std::vector<std::string> Relay(IcePeerProcess& from, IcePeerProcess& to, const std::string& type)
{
    from.WaitFor("gathering-done");
    to.Send(from.WaitFor("credentials"));
    std::vector<std::string> sent;
    for (const Json::Value& candidate : from.All("candidate"))
    {
        EXPECT_NE(std::string::npos, candidate["sdp"].asString().find(" TCP ")) << candidate["sdp"].asString();
        if (!Offers(candidate, type))
            continue;
        to.Send(candidate);
        sent.push_back(candidate["sdp"].asString());
    }
    Json::Value done;
    done["type"] = "candidates-done";
    to.Send(done);
    return sent;
}

class IceAgentTcpInterop : public ::testing::TestWithParam<TcpInteropCase>
{
};

TEST_P(IceAgentTcpInterop, ThePairConnectsWithUdpDroppedAndCarriesTheBulkByteExactEachWay)
{
    const TcpInteropCase& row = GetParam();
    TwoHosts hosts;
    if (!hosts.Available())
        GTEST_SKIP() << "network namespaces need root";
    hosts.A().BlockUdp();
    hosts.B().BlockUdp();
    if (row.refusesToOpen != 0)
        RefuseToOpen(row.refusesToOpen == 'A' ? hosts.A() : hosts.B());
    IcePeerProcess a(hosts.A(), "A", Command(false, HostAddress(IceFamily::IPv4, true), row.aControlling, row.addressReuse));
    IcePeerProcess b(hosts.B(), "B",
                     Command(row.libnice, HostAddress(IceFamily::IPv4, false), !row.aControlling, row.addressReuse));

    const std::vector<std::string> fromA = Relay(a, b, row.aOffers);
    const std::vector<std::string> fromB = Relay(b, a, row.bOffers);
    ASSERT_FALSE(fromA.empty());
    ASSERT_FALSE(fromB.empty());
    if (!row.addressReuse)
    {
        // Port 9 and no socket for each Active candidate, and no Simultaneous-open one.
        std::size_t active = 0;
        for (const std::string& sdp : fromA)
        {
            EXPECT_EQ(std::string::npos, sdp.find(" tcptype so")) << sdp;
            if (sdp.find(" tcptype active") != std::string::npos)
            {
                ++active;
                EXPECT_NE(std::string::npos, sdp.find(" 10.78.0.1 9 typ host")) << sdp;
            }
        }
        EXPECT_EQ(1u, active);
    }

    ASSERT_EQ(a.WaitFor("state")["state"].asString(), "connected");
    ASSERT_EQ(b.WaitFor("state")["state"].asString(), "connected");
    const std::vector<Json::Value> aSelected = a.All("selected");
    const std::vector<Json::Value> bSelected = b.All("selected");
    ASSERT_FALSE(aSelected.empty());
    ASSERT_FALSE(bSelected.empty());
    const Json::Value& aPair = aSelected.back();
    const Json::Value& bPair = bSelected.back();
    EXPECT_EQ(0u, aPair["local"].asString().rfind("tcp ", 0)) << aPair;
    EXPECT_EQ(0u, bPair["local"].asString().rfind("tcp ", 0)) << bPair;
    if (*row.aLocal != '\0')
    {
        EXPECT_EQ(row.aLocal, aPair["localTcpType"].asString()) << aPair;
    }
    EXPECT_EQ(aPair["localTcpType"].asString(), bPair["remoteTcpType"].asString()) << aPair << bPair;
    EXPECT_EQ(aPair["remoteTcpType"].asString(), bPair["localTcpType"].asString()) << aPair << bPair;
    const std::string aType = aPair["localTcpType"].asString();
    const std::string bType = bPair["localTcpType"].asString();
    EXPECT_TRUE((aType == "so" && bType == "so") || (aType == "active" && bType == "passive") ||
                (aType == "passive" && bType == "active"))
        << aType << " with " << bType;

    for (IcePeerProcess* peer : {&a, &b})
    {
        Json::Value expect;
        expect["type"] = "bulk-expect";
        expect["bytes"] = static_cast<Json::UInt64>(row.bytes);
        peer->Send(expect);
    }
    std::uint32_t seed = 1;
    for (IcePeerProcess* peer : {&a, &b})
    {
        Json::Value send;
        send["type"] = "bulk-send";
        send["bytes"] = static_cast<Json::UInt64>(row.bytes);
        send["seed"] = seed++;
        peer->Send(send);
    }
    const std::chrono::seconds timeout(180);
    const Json::Value aSent = a.WaitFor("bulk-sent", timeout);
    const Json::Value bSent = b.WaitFor("bulk-sent", timeout);
    const Json::Value aReceived = a.WaitFor("bulk-received", timeout);
    const Json::Value bReceived = b.WaitFor("bulk-received", timeout);
    EXPECT_EQ(row.bytes, aSent["bytes"].asUInt64());
    EXPECT_EQ(row.bytes, bSent["bytes"].asUInt64());
    EXPECT_EQ(row.bytes, aReceived["bytes"].asUInt64());
    EXPECT_EQ(row.bytes, bReceived["bytes"].asUInt64());
    EXPECT_EQ(64u, aSent["sha256"].asString().size());
    EXPECT_EQ(aSent["sha256"].asString(), bReceived["sha256"].asString());
    EXPECT_EQ(bSent["sha256"].asString(), aReceived["sha256"].asString());
    EXPECT_NE(aSent["sha256"].asString(), bSent["sha256"].asString());
}

const TcpInteropCase Cases[] = {
    {"OursActiveToLibnicePassiveOursControlling", true, true, "", "", 'B', true, 16 * MiB, "active"},
    {"OursActiveToLibnicePassiveOursControlled", true, false, "", "", 'B', true, 16 * MiB, "active"},
    {"LibniceActiveToOursPassiveOursControlling", true, true, "", "", 'A', true, 16 * MiB, "passive"},
    {"LibniceActiveToOursPassiveOursControlled", true, false, "", "", 'A', true, 16 * MiB, "passive"},
    {"OursSimultaneousOpenToOurs", false, true, "so", "so", 0, true, 64 * MiB, "so"},
    {"OursPortNineActiveToOursWithoutAddressReuse", false, true, "", "", 0, false, 64 * MiB, ""},
};

INSTANTIATE_TEST_SUITE_P(Pairs, IceAgentTcpInterop, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<TcpInteropCase>& info) {
                             return std::string(info.param.name);
                         });

#endif

} // namespace
} // namespace Testing
} // namespace Tavrin
