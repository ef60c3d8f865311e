// Two TcpRelayPeer processes with ICE on, one in each host namespace of
// PeerToPeerNamespaces, signalling through the local edge and asking coturn for
// STUN, both in the hub; socat at each relay port sends a file and keeps what comes
// back. The hub's firewall leaves ICE one protocol between the hosts: the session
// connects over it with the edge relay as its fail-over, the files arrive whole
// (SHA-256 at both ends), a cut of the direct path mid-transfer moves the rest to the
// relay, and nothing of either session is left once both have ended.
#include "Endpoint/PeerToPeer/PeerToPeerNamespaces.h"

#include "Endpoint/PeerToPeer/PeerToPeerRoadTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {
namespace {

using Testing::PeerToPeerNamespaces;
using Testing::RelayedBytes;
using Testing::SizeOf;

const std::uint64_t FileSize = 128ull << 20;

struct PeerToPeerIceRoad : Testing::PeerToPeerRoadTest
{
    void SetUp() override
    {
        PeerToPeerRoadTest::SetUp();
        fileSize = FileSize;
    }
};

TEST_F(PeerToPeerIceRoad, WithTcpBlockedIceTakesUdpAndBothFilesArriveWhole)
{
    road->Block("tcp");
    StartTransfer();
    ExpectBothFilesWhole();
    PrintRelayed();
    ExpectConnectedOverAndCompleted("UDP");
    std::printf("%s", leftLines.c_str());
}

TEST_F(PeerToPeerIceRoad, WithUdpBlockedIceTakesTcpAndBothFilesArriveWhole)
{
    road->Block("udp");
    StartTransfer();
    ExpectBothFilesWhole();
    PrintRelayed();
    EXPECT_LT(relayed, 2 * FileSize / 4) << "most of the bytes go over ICE";
    ExpectConnectedOverAndCompleted("TCP");
    std::printf("%s", leftLines.c_str());
}

// The direct UDP path goes silent with a quarter of each file across: the rest goes
// over the relay, nothing lost and nothing twice. The time from the cut to the first
// relayed data is printed.
TEST_F(PeerToPeerIceRoad, ACutOfTheUdpPathMidTransferEndsOverTheRelay)
{
    road->Block("tcp");
    StartTransfer();
    for (int i = 0; i < 120000 && (SizeOf(Path("a.out")) < FileSize / 4 || SizeOf(Path("b.out")) < FileSize / 4); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(SizeOf(Path("a.out")), FileSize / 4);
    ASSERT_GE(SizeOf(Path("b.out")), FileSize / 4);
    const std::uint64_t relayedBefore = RelayedBytes(*edge);
    road->Block("udp");
    const auto cut = std::chrono::steady_clock::now();
    // Relay data, not its keep-alives: more than a segment's worth.
    bool moved = false;
    for (int i = 0; i < 3000 && !moved; ++i)
    {
        moved = RelayedBytes(*edge) > relayedBefore + 64 * 1024;
        if (!moved)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cut);
    EXPECT_TRUE(moved) << "no data over the relay within 30 s of the cut";
    std::printf("gap from the cut of the UDP path to relay data: %lld ms (goal < 4000 ms)\n",
                static_cast<long long>(gap.count()));
    ExpectBothFilesWhole();
    ExpectConnectedOverAndCompleted("UDP");
    std::printf("%s", leftLines.c_str());
}

// Once both sessions have ended, nothing of theirs is left: neither the agents'
// ICE-TCP connects towards the other host, which the hub's firewall leaves in
// SYN_SENT for the kernel's two minutes unless the agent ends them, nor the selected
// UDP socket, which a peer keeps for its channel's close time-out when this end's
// last packet on it never leaves. The other tests here print the count.
TEST_F(PeerToPeerIceRoad, NothingOfEitherSessionIsLeftOnceBothHaveEnded)
{
    road->Block("tcp");
    StartTransfer();
    ExpectBothFilesWhole();
    ExpectConnectedOverAndCompleted("UDP");
    ExpectNothingLeft();
}

} // namespace
} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
