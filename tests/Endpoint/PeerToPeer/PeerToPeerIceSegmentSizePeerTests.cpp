// The reliable stream of a session over ICE/UDP finds the segment size of the path
// between two hosts: two TcpRelayPeer processes with ICE on, in the host namespaces
// of PeerToPeerNamespaces (1500-byte veths), signalling through the local edge in
// the hub, TCP between the hosts blocked so that ICE takes UDP; socat at each relay
// port sends a line and holds the session open until ICE is in it and the sizes have
// settled, then 3 s more. Each process logs its streams' segment sizes (the reliable
// stream's log namespace), from which the test reads how soon the size reached what
// the interface MTU allows, 1500 less 28 bytes of IP and UDP headers and 56 of the
// stream's largest header: 1416. The path is left idle on purpose: the search needs
// no data, and a probe lost to congestion counts against its size (no congestion
// here, then, to blur what is tested).
#include "Endpoint/PeerToPeer/PeerToPeerRoadTest.h"

#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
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
using Testing::TcpRelayPeerProcess;
using Testing::WaitEnd;

const char* const SizeLine = "Maximum segment size ";

// One reliable stream as its log lines tell it: when its first size line was
// written (the stream's start), when it first wrote 1416, and the largest size.
struct StreamSizes
{
    double start = -1;
    double reached1416 = -1;
    std::uint64_t largest = 0;
    std::string lines;
};

// Seconds of the day of a log line "[I2026-12-18T01:58:51.123456+00:00 ...".
double SecondsOfDay(const std::string& line)
{
    const std::size_t t = line.find('T');
    if (t == std::string::npos || line.size() < t + 16)
        return -1;
    return std::atoi(line.substr(t + 1, 2).c_str()) * 3600.0 + std::atoi(line.substr(t + 4, 2).c_str()) * 60.0 +
           std::atof(line.substr(t + 7, 9).c_str());
}

// The streams of a log by their prefix "[ErsatzTcp XXXXXXXX] ".
std::map<std::string, StreamSizes> SegmentSizes(const std::string& log)
{
    std::map<std::string, StreamSizes> streams;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
    {
        const std::size_t prefix = line.find("[ErsatzTcp ");
        const std::size_t size = line.find(SizeLine);
        if (prefix == std::string::npos || size == std::string::npos)
            continue;
        StreamSizes& stream = streams[line.substr(prefix, size - prefix)];
        const double at = SecondsOfDay(line);
        const std::uint64_t value = std::strtoull(line.c_str() + size + std::string(SizeLine).size(), nullptr, 10);
        if (stream.start < 0)
            stream.start = at;
        if (value == 1416 && stream.reached1416 < 0)
            stream.reached1416 = at < stream.start ? at + 86400 : at;
        stream.largest = std::max(stream.largest, value);
        stream.lines += line + "\n";
    }
    return streams;
}

struct PeerToPeerIceSegmentSize : Testing::PeerToPeerRoadTest
{
    TcpRelayPeerProcess Start(const std::string& role, const Testing::NetworkNamespace& space,
                              const std::vector<std::string>& more)
    {
        std::vector<std::string> arguments{"--log-namespaces", "Tavrin.Library.Net.ErsatzTcp"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        return PeerToPeerRoadTest::Start(role, space, arguments);
    }

    // socat in the namespace at the end's relay port, between it and the test's pipes.
    std::unique_ptr<ChildProcess> Socat(const TcpRelayPeerProcess& end, const Testing::NetworkNamespace& space)
    {
        return std::unique_ptr<ChildProcess>(new ChildProcess(
            "exec " + PeerToPeerNamespaces::In(space, OutsideProgram("socat") + " -t 30 TCP:127.0.0.1:" + end.port +
                                                          " STDIO"),
            ChildProcess::PipeInputAndOutput));
    }
};

// Without the interface MTU the search aims at a jumbo frame's payload and, with
// don't-fragment set, the path refuses its larger probes at the send ("Send
// failed"); without don't-fragment they pass as fragments and the size goes past
// 1416. With both, every stream of either end reaches 1416 within 2 s of its start,
// and no further.
TEST_F(PeerToPeerIceSegmentSize, OverIceUdpTheReliableStreamReaches1416Within2sOnA1500ByteVeth)
{
    road->Block("tcp");
    responder = Start("responder", road->B(), {});
    ASSERT_EQ(responder.process->ReadLine(), "connected");
    initiator = Start("initiator", road->A(), {"--peer", "agent-ice-responder", "--session", SessionHex});
    ASSERT_EQ(initiator.process->ReadLine(), "connected");
    ASSERT_FALSE(initiator.ReadPort().empty());
    ASSERT_FALSE(responder.ReadPort().empty());
    socatA = Socat(initiator, road->A());
    socatB = Socat(responder, road->B());
    EXPECT_TRUE(socatA->WriteLine("from A"));
    EXPECT_TRUE(socatB->WriteLine("from B"));
    EXPECT_EQ(socatB->ReadLine(), "from A");
    EXPECT_EQ(socatA->ReadLine(), "from B");
    // The relay carries the lines if ICE is not in the session yet, and on a loaded
    // machine it may join seconds later: the session stays open until both ends have
    // ICE/UDP and a stream of each has logged 1416 (or a minute has passed, which the
    // checks below then report), and 3 s more for any later size to show.
    const auto settled = [&](const TcpRelayPeerProcess& end) {
        const std::string log = end.Log();
        if (log.find("UDP with fail over to Relay") == std::string::npos)
            return false;
        const std::map<std::string, StreamSizes> streams = SegmentSizes(log);
        return std::any_of(streams.begin(), streams.end(),
                           [](const std::pair<const std::string, StreamSizes>& s) { return s.second.reached1416 >= 0; });
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(settled(initiator) && settled(responder)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::seconds(3));
    socatA->CloseInput();
    socatB->CloseInput();
    EXPECT_EQ(WaitEnd(*socatA, std::chrono::seconds(60)), 0);
    EXPECT_EQ(WaitEnd(*socatB, std::chrono::seconds(60)), 0);
    for (TcpRelayPeerProcess* end : {&initiator, &responder})
    {
        EXPECT_EQ(WaitEnd(*end->process, std::chrono::seconds(60)), 0) << end->name;
        const std::string log = end->Log();
        EXPECT_NE(log.find("UDP with fail over to Relay"), std::string::npos) << end->name << ": the session took ICE/UDP";
        const std::map<std::string, StreamSizes> streams = SegmentSizes(log);
        ASSERT_FALSE(streams.empty()) << end->name << ": no reliable stream logged its segment size";
        for (const auto& stream : streams)
        {
            EXPECT_GE(stream.second.reached1416, 0) << end->name << " " << stream.first << "\n" << stream.second.lines;
            if (stream.second.reached1416 >= 0)
            {
                std::printf("%s %s: 1416 reached %.3f s after its start\n", end->name.c_str(), stream.first.c_str(),
                            stream.second.reached1416 - stream.second.start);
                EXPECT_LE(stream.second.reached1416 - stream.second.start, 2.0)
                    << end->name << " " << stream.first << "\n" << stream.second.lines;
            }
            EXPECT_EQ(stream.second.largest, 1416u) << end->name << " " << stream.first << "\n" << stream.second.lines;
        }
        // EMSGSIZE: a datagram larger than the interface, with don't-fragment set.
        EXPECT_EQ(log.find("Message too long"), std::string::npos) << end->name << ": a datagram the path refused";
    }
}

} // namespace
} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
