// Two TcpRelayPeer processes with ICE on, one in each host namespace of
// PeerToPeerNamespaces, signalling through the local edge and asking coturn for
// STUN, both in the hub; socat at each relay port sends a file and keeps what comes
// back. The hub's firewall leaves ICE one protocol between the hosts: the session
// connects over it with the edge relay as its fail-over, the files arrive whole
// (SHA-256 at both ends), a cut of the direct path mid-transfer moves the rest to the
// relay, and nothing of either session is left once both have ended.
#include "Endpoint/PeerToPeer/PeerToPeerRoadTest.h"

#include "Net/Stun/CoturnTestServer.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/SeededFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {
namespace {

using Testing::ChildProcess;
using Testing::OutsideProgram;
using Testing::PeerToPeerNamespaces;
using Testing::SizeOf;
using Testing::TcpRelayPeerProcess;
using Testing::WaitEnd;
using Testing::WriteSeededFile;

const std::string SessionHex = "6963652d726f61642d746573742d3031";
const std::string SessionLogId = "6963652D726F61642D746573742D3031";
const std::uint64_t FileSize = 128ull << 20;

// The bytes the edge has relayed so far, both ways, of its one relay; 0 before it has one.
std::uint64_t RelayedBytes(Testing::LocalEdge& edge)
{
    // "ok ID,SIDES,UP,DOWN"
    const std::string answer = edge.Ask("relays");
    std::istringstream fields(answer.size() > 3 ? answer.substr(3) : std::string());
    std::string id, sides, up, down;
    if (!std::getline(fields, id, ',') || !std::getline(fields, sides, ',') || !std::getline(fields, up, ',') ||
        !std::getline(fields, down, ' '))
        return 0;
    return std::strtoull(up.c_str(), nullptr, 10) + std::strtoull(down.c_str(), nullptr, 10);
}

// The lines of a log that hold text, for a failure's message.
std::string LinesWith(const std::string& log, const std::string& text)
{
    std::istringstream lines(log);
    std::string found;
    for (std::string line; std::getline(lines, line);)
        if (line.find(text) != std::string::npos)
            found += line + "\n";
    return found;
}

struct PeerToPeerIceRoad : Testing::PeerToPeerRoadTest
{
    void SetUp() override
    {
        PeerToPeerRoadTest::SetUp();
        if (IsSkipped())
            return;
        stun.reset(new Net::Stun::Testing::CoturnTestServer("no-auth\n", &road->Hub(), false,
                                                            PeerToPeerNamespaces::ServiceAddress, 3478));
    }

    // The responder in B, then the initiator in A; both connected to the edge and
    // listening at their relay ports.
    void StartSessions()
    {
        responder = Start("responder", road->B(), {});
        ASSERT_EQ(responder.process->ReadLine(), "connected");
        initiator = Start("initiator", road->A(), {"--peer", "agent-ice-responder", "--session", SessionHex});
        ASSERT_EQ(initiator.process->ReadLine(), "connected");
        ASSERT_FALSE(initiator.ReadPort().empty());
        ASSERT_FALSE(responder.ReadPort().empty());
    }

    TcpRelayPeerProcess Start(const std::string& role, const Testing::NetworkNamespace& space,
                              const std::vector<std::string>& more)
    {
        std::vector<std::string> arguments{"--stun-server", PeerToPeerNamespaces::ServiceAddress};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return StartPeer(role, space, "agent-ice-", arguments);
    }

    // socat in the end's namespace at its relay port: sends input, then shuts its
    // sending side down, and writes what comes back to output.
    std::unique_ptr<ChildProcess> Socat(const TcpRelayPeerProcess& end, const Testing::NetworkNamespace& space,
                                        const std::string& input, const std::string& output)
    {
        return std::unique_ptr<ChildProcess>(new ChildProcess(
            "exec " + PeerToPeerNamespaces::In(space, OutsideProgram("socat") + " -t 300 TCP:127.0.0.1:" + end.port +
                                                          " 'OPEN:" + input + "!!CREATE:" + output + "'")));
    }

    // Both files sent at once, a.in from A and b.in from B.
    void StartTransfer()
    {
        sentA = WriteSeededFile(Path("a.in"), FileSize, 11);
        sentB = WriteSeededFile(Path("b.in"), FileSize, 12);
        StartSessions();
        socatA = Socat(initiator, road->A(), Path("a.in"), Path("a.out"));
        socatB = Socat(responder, road->B(), Path("b.in"), Path("b.out"));
    }

    // Each file arrived whole and once at the other end. The most the edge relayed
    // meanwhile, both ways, is kept in relayed. Over ICE/UDP the reliable datagram
    // stream carries most of the data, at about 1 MB/s each way in the sanitizer
    // build: the two files take it about four minutes.
    void ExpectBothFilesWhole()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(480);
        while (socatA->IsRunning() && std::chrono::steady_clock::now() < deadline)
        {
            relayed = std::max(relayed, RelayedBytes(*edge));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(WaitEnd(*socatA, std::chrono::seconds(1)), 0);
        EXPECT_EQ(WaitEnd(*socatB, std::chrono::seconds(60)), 0);
        Testing::ExpectArrivedWhole(Path("b.out"), sentA, FileSize);
        Testing::ExpectArrivedWhole(Path("a.out"), sentB, FileSize);
    }

    // Both sessions had ICE over the protocol named and the relay beside it, and
    // ended with Success. Whichever of the two connects first is named at
    // "Connected: " (the relay is the quicker here, as a rule); the other joins it
    // ("Modified: "), and the description then names both. Each process's lines up
    // to its count of the sockets left once its session is released, kept in
    // leftLines.
    void ExpectConnectedOverAndCompleted(const std::string& protocol)
    {
        const std::string both = protocol + " with fail over to Relay";
        for (TcpRelayPeerProcess* end : {&initiator, &responder})
        {
            std::string lines;
            for (int i = 0; i < 4; ++i)
                lines += end->process->ReadLine() + "\n";
            EXPECT_EQ(lines.substr(0, lines.rfind("sockets left ")), "event Connect\nevent Disconnect\nended 3\n")
                << end->name;
            leftLines += end->name + ": " + lines.substr(lines.rfind("sockets left "));
            const std::string log = end->Log();
            const std::string session = "[PeerToPeer " + SessionLogId + "] ";
            EXPECT_NE(log.find(session + "Connected: "), std::string::npos) << end->name;
            EXPECT_TRUE(log.find(session + "Connected: " + both) != std::string::npos ||
                        log.find(session + "Modified: " + both) != std::string::npos)
                << end->name << "\n" << LinesWith(log, "[PeerToPeer");
            EXPECT_NE(log.find(session + "Completed"), std::string::npos) << end->name;
            EXPECT_EQ(log.find(session + "Terminated"), std::string::npos) << end->name;
            EXPECT_EQ(Testing::RelaySessionErrors(log), "") << end->name;
        }
    }

    // Nothing of either session is left: no socket of theirs once released (procfs,
    // in each process), and no timer or pending work, or the process's I/O threads
    // would not run out and it would not end.
    void ExpectNothingLeft()
    {
        EXPECT_EQ(leftLines, "initiator: sockets left 0\nresponder: sockets left 0\n");
        for (TcpRelayPeerProcess* end : {&initiator, &responder})
            EXPECT_EQ(WaitEnd(*end->process, std::chrono::seconds(30)), 0) << end->name;
    }

    // How much of the data went over the relay. The multiple-connection channel
    // sends on ICE, its connection 0, and moves the data in flight to the relay
    // only when its retransmission time-out fires, until it hears from ICE again.
    // Over ICE/TCP that hardly ever happens. Over ICE/UDP, at the reliable
    // datagram stream's pace in the sanitizer build, it happens now and then, and
    // a third to a half of the bytes take the relay: there the share is printed.
    void PrintRelayed() const
    {
        std::printf("relayed: %llu of %llu bytes\n", static_cast<unsigned long long>(relayed),
                    static_cast<unsigned long long>(2 * FileSize));
    }

    std::unique_ptr<Net::Stun::Testing::CoturnTestServer> stun;
    TcpRelayPeerProcess initiator;
    TcpRelayPeerProcess responder;
    std::string sentA;
    std::string sentB;
    std::unique_ptr<ChildProcess> socatA;
    std::unique_ptr<ChildProcess> socatB;
    std::uint64_t relayed = 0;
    std::string leftLines;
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
