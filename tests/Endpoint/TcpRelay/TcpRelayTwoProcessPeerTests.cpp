// Two TcpRelayPeer processes, initiator and responder, relay a local TCP connection
// each through the local edge's relay, with socat at both local ends: large files
// both ways at once, a half-close, the tail of a stream after the host's last write,
// and a cut of the relay mid-transfer.
#include "Endpoint/Connection/LocalEdge.h"
#include "Endpoint/TcpRelay/TcpRelayPeerProcess.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/SeededFile.h"
#include "Support/TemporaryDirectory.h"

#include <boost/filesystem.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <csignal>

namespace Tavrin {
namespace Endpoint {
namespace TcpRelay {
namespace {

using Testing::ChildProcess;
using Testing::OutsideProgram;
using Testing::FileDigest;
using Testing::WriteSeededFile;
using Testing::SizeOf;
using Testing::WaitEnd;
typedef Testing::TcpRelayPeerProcess End;

const std::string SessionHex = "7463702d72656c61792d746573742d31";
const std::string SessionLogId = "7463702D72656C61792D746573742D31";

struct TcpRelayOverTheEdge : ::testing::Test
{
    void StartRelay()
    {
        responder = Start("responder", {});
        ASSERT_EQ(responder.process->ReadLine(), "connected");
        initiator = Start("initiator", {"--peer", "agent-relay-responder", "--session", SessionHex});
        ASSERT_EQ(initiator.process->ReadLine(), "connected");
        ASSERT_FALSE(initiator.ReadPort().empty());
        ASSERT_FALSE(responder.ReadPort().empty());
    }

    End Start(const std::string& role, const std::vector<std::string>& more)
    {
        std::vector<std::string> arguments{"--edge-port", std::to_string(edge.Port()), "--ca-file", edge.CaFile(),
                                           "--id", "agent-relay-" + role};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return End::Start(role, folder.String(), arguments);
    }

    // socat at one local end: sends the file input (then shuts its sending side down)
    // and writes what comes back to output, for up to 300 s after either direction's
    // end.
    std::unique_ptr<ChildProcess> Socat(const End& end, const std::string& input, const std::string& output)
    {
        return std::unique_ptr<ChildProcess>(
            new ChildProcess("exec " + OutsideProgram("socat") + " -t 300 TCP:127.0.0.1:" + end.port + " 'OPEN:" +
                             input + "!!CREATE:" + output + "'"));
    }

    // socat at each end sends a file of its size (the initiator's first) and writes
    // what it receives; each arrives whole.
    void TransferBothWays(std::uint64_t fromInitiator, std::uint64_t fromResponder)
    {
        const std::string sentA = WriteSeededFile(Path("a.in"), fromInitiator, 1);
        const std::string sentB = WriteSeededFile(Path("b.in"), fromResponder, 2);
        StartRelay();
        std::unique_ptr<ChildProcess> a = Socat(initiator, Path("a.in"), Path("a.out"));
        std::unique_ptr<ChildProcess> b = Socat(responder, Path("b.in"), Path("b.out"));
        EXPECT_EQ(WaitEnd(*a, std::chrono::seconds(280)), 0);
        EXPECT_EQ(WaitEnd(*b, std::chrono::seconds(60)), 0);
        Testing::ExpectArrivedWhole(Path("b.out"), sentA, fromInitiator);
        Testing::ExpectArrivedWhole(Path("a.out"), sentB, fromResponder);
    }

    std::string Path(const std::string& name) const { return folder.String() + "/" + name; }

    // Both directions sent and received in full, the relay ended cleanly on both sides
    // and both sessions with Success.
    void ExpectCleanEnd()
    {
        for (End* end : {&initiator, &responder})
        {
            EXPECT_EQ(end->Rest(), "event Connect\nevent Disconnect\nended 3\n") << end->name;
            const std::string log = end->Log();
            EXPECT_NE(log.find("[PeerToPeer " + SessionLogId + "] Completed"), std::string::npos) << end->name;
            EXPECT_EQ(log.find("[PeerToPeer " + SessionLogId + "] Terminated"), std::string::npos) << end->name;
            // No direction failed. The side that ends last terminates with Success
            // through the edge, which can arrive before its acknowledgement of the
            // other's FIN does on the relay (the other's shutdown then failed with
            // ECONNABORTED); and it closed its relay connection while that
            // acknowledgement was still owed (the edge then cut the other's, seen as
            // "stream truncated" with that side's session Terminated).
            EXPECT_EQ(Testing::RelaySessionErrors(log), "") << end->name;
        }
    }

    Testing::TemporaryDirectory folder;
    Testing::LocalEdge edge;
    End initiator;
    End responder;
};

TEST_F(TcpRelayOverTheEdge, LargeFilesBothWaysAtOnceArriveWhole)
{
    TransferBothWays(512ull << 20, 512ull << 20);
    ExpectCleanEnd();
}

// One host sends a little, shuts its sending side down and keeps reading; the other
// direction goes on to its own end.
TEST_F(TcpRelayOverTheEdge, HalfCloseCarriesTheOtherDirectionToItsEnd)
{
    const std::string sentA = WriteSeededFile(Path("a.in"), 1000, 3);
    const std::string sentB = WriteSeededFile(Path("b.in"), 64ull << 20, 4);
    StartRelay();
    std::unique_ptr<ChildProcess> a = Socat(initiator, Path("a.in"), Path("a.out"));
    // The far host answers only once the first direction has ended there.
    std::unique_ptr<ChildProcess> b(new ChildProcess(
        "exec " + OutsideProgram("socat") + " -t 300 TCP:127.0.0.1:" + responder.port + " 'SYSTEM:cat > " +
        Path("b.out") + " && cat " + Path("b.in") + "'"));
    EXPECT_EQ(WaitEnd(*a, std::chrono::seconds(280)), 0);
    EXPECT_EQ(WaitEnd(*b, std::chrono::seconds(60)), 0);
    std::uint64_t size = 0;
    EXPECT_EQ(FileDigest(Path("b.out"), size), sentA);
    EXPECT_EQ(size, 1000u);
    EXPECT_EQ(FileDigest(Path("a.out"), size), sentB);
    EXPECT_EQ(size, 64ull << 20);
    ExpectCleanEnd();
}

// The host's last write and close once lost their tail: the relay aborted the peer's
// stream with bytes in flight, and the far end saw a reset. The far file is whole,
// and both sessions end with Success.
TEST_F(TcpRelayOverTheEdge, RegressionTheTailAfterTheHostsLastWriteAndCloseIsNotLost)
{
    TransferBothWays(300ull << 20, 0);
    ExpectCleanEnd();
}

// A cut of the edge relay mid-transfer fails the peer's stream on both sides: each
// relay ends with Disconnect, its failure logged by direction and cause, and both
// sessions are terminated.
TEST_F(TcpRelayOverTheEdge, CutMidTransferEndsBothSidesWithDisconnect)
{
    const std::uint64_t bytes = 512ull << 20;
    WriteSeededFile(Path("a.in"), bytes, 7);
    WriteSeededFile(Path("b.in"), bytes, 8);
    StartRelay();
    std::unique_ptr<ChildProcess> a = Socat(initiator, Path("a.in"), Path("a.out"));
    std::unique_ptr<ChildProcess> b = Socat(responder, Path("b.in"), Path("b.out"));
    for (int i = 0; i < 60000 && (SizeOf(Path("a.out")) < (1u << 20) || SizeOf(Path("b.out")) < (1u << 20)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const std::string relays = edge.Ask("relays");
    ASSERT_EQ(relays.substr(0, 3), "ok ");
    ASSERT_EQ(edge.Ask("cut " + relays.substr(3, 16)), "ok");

    for (End* end : {&initiator, &responder})
    {
        EXPECT_EQ(end->Rest(), "event Connect\nevent Disconnect\nended 3\n") << end->name;
        const std::string log = end->Log();
        const std::string relay = "[RelaySession " + SessionLogId + "] ";
        EXPECT_TRUE(log.find(relay + "P2P read failed") != std::string::npos ||
                    log.find(relay + "P2P write failed") != std::string::npos)
            << end->name;
        EXPECT_NE(log.find(relay + "TCP to P2P completed: "), std::string::npos) << end->name;
        EXPECT_NE(log.find(relay + "P2P to TCP completed: "), std::string::npos) << end->name;
        EXPECT_EQ(log.find("[PeerToPeer " + SessionLogId + "] Completed"), std::string::npos) << end->name;
    }
    // The local connections were aborted: socat saw its connection fail.
    EXPECT_NE(WaitEnd(*a, std::chrono::seconds(60)), 0);
    EXPECT_NE(WaitEnd(*b, std::chrono::seconds(60)), 0);
    EXPECT_LT(SizeOf(Path("a.out")), bytes);
    EXPECT_LT(SizeOf(Path("b.out")), bytes);
}

} // namespace
} // namespace TcpRelay
} // namespace Endpoint
} // namespace Tavrin
