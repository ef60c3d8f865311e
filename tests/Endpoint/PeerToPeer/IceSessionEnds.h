#pragma once

// The two ends of a peer-to-peer session over ICE between two hosts, whatever the
// network between them: two TcpRelayPeer processes with ICE on, the initiator and the
// responder each in a host namespace of the test's, signalling through the local
// edge, which is also their relay, and asking coturn for STUN, both at one address of
// a third namespace that both hosts reach; socat at each relay port sends a file and
// keeps what comes back. A test makes its namespaces, calls Serve, then starts the
// ends; the checks below read what the processes said and logged.

#include "Endpoint/Connection/LocalEdge.h"
#include "Endpoint/PeerToPeer/SessionLogLines.h"
#include "Endpoint/TcpRelay/TcpRelayPeerProcess.h"
#include "Net/NetworkNamespace.h"
#include "Net/Stun/CoturnTestServer.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/SeededFile.h"
#include "Support/TemporaryDirectory.h"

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
namespace Testing {

// The bytes the edge has relayed so far, both ways, of its one relay; 0 before it has one.
inline std::uint64_t RelayedBytes(LocalEdge& edge)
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

struct IceSessionEnds : ::testing::Test
{
    static constexpr const char* SessionHex = "6963652d726f61642d746573742d3031";
    static constexpr const char* SessionLogId = "6963652D726F61642D746573742D3031";

    // The edge and coturn (STUN at port 3478, the port the sessions ask) at address in
    // services; the initiator is to run in a, the responder in b.
    void Serve(const NetworkNamespace& services, const std::string& address, const NetworkNamespace& a,
               const NetworkNamespace& b)
    {
        serviceAddress = address;
        spaceA = &a;
        spaceB = &b;
        edge.reset(new LocalEdge(services.Name(), address));
        stun.reset(new Net::Stun::Testing::CoturnTestServer("no-auth\n", &services, false, address, 3478));
    }

    // What runs in the namespaces ends before the test's namespaces go, which a
    // derived fixture holds.
    void TearDown() override
    {
        socatA.reset();
        socatB.reset();
        initiator = TcpRelayPeerProcess();
        responder = TcpRelayPeerProcess();
        stun.reset();
        edge.reset();
    }

    // The responder in B, then the initiator in A; both connected to the edge and
    // listening at their relay ports.
    void StartSessions()
    {
        responder = Start("responder", *spaceB, {});
        ASSERT_EQ(responder.process->ReadLine(), "connected");
        initiator = Start("initiator", *spaceA, {"--peer", "agent-ice-responder", "--session", SessionHex});
        ASSERT_EQ(initiator.process->ReadLine(), "connected");
        ASSERT_FALSE(initiator.ReadPort().empty());
        ASSERT_FALSE(responder.ReadPort().empty());
    }

    TcpRelayPeerProcess Start(const std::string& role, const NetworkNamespace& space,
                              const std::vector<std::string>& more)
    {
        std::vector<std::string> arguments{"--edge-port", std::to_string(edge->Port()), "--ca-file", edge->CaFile(),
                                           "--id", "agent-ice-" + role, "--edge-host", serviceAddress, "--ice", "on",
                                           "--stun-server", serviceAddress};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return TcpRelayPeerProcess::Start(role, folder.String(), arguments,
                                          {OutsideProgram("ip"), "netns", "exec", space.Name()});
    }

    // socat in the end's namespace at its relay port: sends input, then shuts its
    // sending side down, and writes what comes back to output.
    std::unique_ptr<ChildProcess> Socat(const TcpRelayPeerProcess& end, const NetworkNamespace& space,
                                        const std::string& input, const std::string& output)
    {
        return std::unique_ptr<ChildProcess>(new ChildProcess(
            "exec " + OutsideProgram("ip") + " netns exec '" + space.Name() + "' " + OutsideProgram("socat") +
            " -t 300 TCP:127.0.0.1:" + end.port + " 'OPEN:" + input + "!!CREATE:" + output + "'"));
    }

    // The two files of fileSize bytes, a.in to go from A and b.in from B.
    void WriteFiles()
    {
        sentA = WriteSeededFile(Path("a.in"), fileSize, 11);
        sentB = WriteSeededFile(Path("b.in"), fileSize, 12);
    }

    // Both files sent at once, a.in from A and b.in from B; socat reads inputA and
    // inputB, the files themselves unless the test feeds them otherwise.
    void StartTransfer(const std::string& inputA = "a.in", const std::string& inputB = "b.in")
    {
        WriteFiles();
        StartSessions();
        socatA = Socat(initiator, *spaceA, Path(inputA), Path("a.out"));
        socatB = Socat(responder, *spaceB, Path(inputB), Path("b.out"));
    }

    // Each file arrived whole and once at the other end. The most the edge relayed
    // meanwhile, both ways, is kept in relayed. Over ICE/UDP the reliable datagram
    // stream carries most of the data, at about 1 MB/s each way in the sanitizer
    // build: two files of 128 MiB take it about four minutes.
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
        relayed = std::max(relayed, RelayedBytes(*edge));
        ExpectArrivedWhole(Path("b.out"), sentA, fileSize);
        ExpectArrivedWhole(Path("a.out"), sentB, fileSize);
    }

    // Both sessions had ICE over the protocol named and the relay beside it, and
    // ended with Success.
    void ExpectConnectedOverAndCompleted(const std::string& protocol)
    {
        ExpectDescribedAsAndCompleted(protocol + " with fail over to Relay");
    }

    // Both sessions came to that description of their paths and ended with Success.
    // Whichever path connects first is named at "Connected: " (the relay is the
    // quicker here, as a rule); another joins it ("Modified: "), and the description
    // then names both. Each process's lines up to its count of the sockets left once
    // its session is released, kept in leftLines.
    void ExpectDescribedAsAndCompleted(const std::string& description)
    {
        for (TcpRelayPeerProcess* end : {&initiator, &responder})
        {
            std::string lines;
            for (int i = 0; i < 4; ++i)
                lines += end->process->ReadLine() + "\n";
            EXPECT_EQ(lines.substr(0, lines.rfind("sockets left ")), "event Connect\nevent Disconnect\nended 3\n")
                << end->name;
            leftLines += end->name + ": " + lines.substr(lines.rfind("sockets left "));
            const std::string log = end->Log();
            const std::string session = std::string("[PeerToPeer ") + SessionLogId + "] ";
            EXPECT_NE(log.find(session + "Connected: "), std::string::npos) << end->name;
            EXPECT_TRUE(DescribedAs(log, SessionLogId, description))
                << end->name << "\n" << LinesWith(log, "[PeerToPeer");
            EXPECT_NE(log.find(session + "Completed"), std::string::npos) << end->name;
            EXPECT_EQ(log.find(session + "Terminated"), std::string::npos) << end->name;
            EXPECT_EQ(RelaySessionErrors(log), "") << end->name;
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
                    static_cast<unsigned long long>(2 * fileSize));
    }

    std::string Path(const std::string& name) const { return folder.String() + "/" + name; }

    TemporaryDirectory folder;
    std::uint64_t fileSize = 128ull << 20;
    std::string serviceAddress;
    const NetworkNamespace* spaceA = nullptr;
    const NetworkNamespace* spaceB = nullptr;
    std::unique_ptr<LocalEdge> edge;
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

} // namespace Testing
} // namespace Tavrin
