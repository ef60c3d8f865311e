// A remote-control offer through the built corvath, end to end: a TcpRelayPeer offers
// "TavrinRemoteControl" over the local edge's relay; the edge's REST stand-in
// validates the session and gives the policy; a scripted alert answers for a console
// user made up in a mount namespace of corvath's own (ConsoleSeat); the host stand-in
// is launched from corvath's folder and carries the relayed bytes. Over ICE, corvath
// and the peer are in the two host namespaces of PeerToPeerNamespaces, with the edge
// in the hub, and the session connects over ICE/UDP beside the relay.

#include "Endpoint/PeerToPeer/PeerToPeerNamespaces.h"
#include "Endpoint/PeerToPeer/SessionLogLines.h"
#include "EndpointApplicationLib/ProtoBuf/GeneratedFiles/Session.pb.h"
#include "Support/OutsidePrograms.h"
#include "Support/ProtobufInterop.h"
#include "Support/SeededFile.h"
#include "Tavrin.Corvath/CorvathSandbox.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Tavrin::Testing::CorvathSandbox;
using Tavrin::Testing::ChildProcess;
using Tavrin::Testing::FileDigest;
using Tavrin::Testing::LocalEdgeService;
using Tavrin::Testing::OutsideProgram;
using Tavrin::Testing::PeerToPeerNamespaces;
using Tavrin::Testing::WriteSeededFile;

const std::string PeerAddress = "agent-rc-road-peer";
// The peer-to-peer session id, and the remote-control session the platform knows
// (in lower case: the platform compares it as sent, and the endpoint lower-cases it).
const std::string RelaySessionHex = "72632d726f61642d73657373696f6e31";
const std::string RelaySessionLogId = "72632D726F61642D73657373696F6E31";
const std::string SessionId = "5e55a0c0-7c1d-4d0e-9a51-road00000001";
const std::string SessionKey = "key-7";
const std::string Administrator = "Ann";
// The sandbox password, percent-encoded for the REST stand-in's control line.
const std::string EncodedPassword = "open%20sesame%20%231%21";

// logind's state for a user at seat0 on a display, and for nobody.
const std::string Seat = "IS_SEAT0=1\nCAN_MULTI_SESSION=1\nACTIVE=c7\nACTIVE_UID=0\nSESSIONS=c7\nUIDS=0\n";
const std::string UserSession =
    "UID=0\nUSER=root\nACTIVE=1\nSTATE=active\nREMOTE=0\nSEAT=seat0\nVTNR=7\nCLASS=user\nTYPE=x11\nDISPLAY=:7\n";

std::string SessionDescription(int policy)
{
    Tavrin::EndpointApplication::SessionMessage message;
    message.set_session_id(SessionId);
    message.set_session_key(SessionKey);
    message.set_administrator(Administrator);
    message.set_notification_policy(static_cast<Tavrin::EndpointApplication::Policy>(policy));
    return message.SerializeAsString();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Whether a process of that id is still there (a zombie is not: it has ended).
bool ProcessAlive(const std::string& pid)
{
    const std::string stat = ReadFile("/proc/" + pid + "/stat");
    const std::size_t end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

// How the road goes.
struct Road
{
    const char* name;
    int policy;               // the platform's policy and the offer's field 5
    bool consoleUser;         // someone at the console; else nobody
    int alertExit;            // the scripted alert's exit status: 0 Yes, 1 No
    std::uint64_t bytes;      // sent each way once the host runs
    enum { PeerEnds, Rejected, Interrupted } end;
};

class RemoteControlRoad
{
public:
    // With hosts, corvath runs in B and the peer in A, both with ICE on, and the edge
    // in the hub; without, all three in the test's own namespace, over the relay alone.
    RemoteControlRoad(const Road& road, const PeerToPeerNamespaces* hosts) : m_road(road), m_hosts(hosts)
    {
        const std::string alert = Path("alert");
        std::ofstream(alert) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << Path("alert.args") << "\nexit "
                             << road.alertExit << "\n";
        ::chmod(alert.c_str(), 0755);
        EndpointOptions options;
        options.moreMembers = "\"Corvath\": { \"RemoteControl\": { \"AlertProgram\": \"" + alert + "\" } }";
        options.launcher = {CONSOLE_SEAT, road.consoleUser ? Seat : "-", road.consoleUser ? "c7" : "-", UserSession};
        if (hosts)
        {
            options.launcher.insert(options.launcher.begin(), {OutsideProgram("ip"), "netns", "exec", hosts->B().Name()});
            options.edgeNamespace = hosts->Hub().Name();
            options.edgeAddress = PeerToPeerNamespaces::ServiceAddress;
        }
        options.host = REMOTE_CONTROL_HOST;
        // The host writes its whole part before it reads; it leaves once the endpoint
        // has closed its loopback connection, and says so (a forced end does not).
        const std::string transfer = road.end == Road::Interrupted
                                         ? "wait:" + Path("never")
                                         : "send:" + Path("host.in") + ",receive:" + Path("host.out") + ",drain";
        options.environment = {"TAVRIN_TEST_HOST_SCRIPT=pid:" + Path("host.pid") + ",args:" + Path("host.args") +
                               ",relay,loopback,request," + transfer + ",pid:" + Path("host.done")};
        m_endpoint.reset(new ConnectedEndpoint(options));
        LocalEdgeService& edge = m_endpoint->Edge();
        EXPECT_EQ(edge.Ask("rest agent " + AgentGuid + " " + EncodedPassword), "ok");
        EXPECT_EQ(edge.Ask("rest session " + SessionId + " " + SessionKey), "ok");
        EXPECT_EQ(edge.Ask("rest policy " + std::to_string(road.policy)), "ok");
        EXPECT_EQ(edge.Ask("wait " + AgentAddress + " 30"), "ok") << m_endpoint->Log();
        EXPECT_TRUE(WaitFor([&] { return m_endpoint->Log().find("Successfully connected to ") != std::string::npos; }));
    }

    // The peer offers the session and listens for its local end of the relay.
    void Offer()
    {
        boost::filesystem::create_directories(Path("peer"));
        std::vector<std::string> argv{
            TCP_RELAY_PEER, "initiator", "--edge-port", std::to_string(Edge().Port()), "--ca-file", Edge().CaFile(),
            "--id", PeerAddress, "--log-folder", Path("peer"), "--peer", AgentAddress, "--session", RelaySessionHex,
            "--application", "TavrinRemoteControl", "--content", Tavrin::Testing::Hex(SessionDescription(m_road.policy))};
        if (m_hosts)
        {
            argv.insert(argv.begin(), {OutsideProgram("ip"), "netns", "exec", m_hosts->A().Name()});
            argv.insert(argv.end(), {"--edge-host", PeerToPeerNamespaces::ServiceAddress, "--ice", "on"});
        }
        m_peer.reset(new ChildProcess(argv, {}, ChildProcess::PipeOutput));
        ASSERT_EQ(m_peer->ReadLine(), "connected");
        const std::string port = m_peer->ReadLine();
        ASSERT_EQ(port.compare(0, 5, "port "), 0) << port;
        m_peerPort = port.substr(5);
    }

    // socat at the peer's local end: sends peer.in and writes what comes to peer.out.
    void ConnectPeerEnd()
    {
        const std::string socat = OutsideProgram("socat") + " -t 300 TCP:127.0.0.1:" + m_peerPort + " 'OPEN:" +
                                  Path("peer.in") + "!!CREATE:" + Path("peer.out") + "'";
        m_socat.reset(new ChildProcess("exec " + (m_hosts ? PeerToPeerNamespaces::In(m_hosts->A(), socat) : socat)));
    }

    // The peer's lines after its port, once it has ended.
    std::string PeerRest()
    {
        const std::string rest = m_peer->ReadAll();
        EXPECT_EQ(m_peer->Wait(), 0);
        return rest;
    }

    bool HostStarted() const { return Exists(Path("host.args")) && !ReadFile(Path("host.pid")).empty(); }
    std::string HostPid() const
    {
        std::string pid = ReadFile(Path("host.pid"));
        return pid.substr(0, pid.find('\n'));
    }

    std::string Path(const std::string& name) const { return m_folder.String() + "/" + name; }
    LocalEdgeService& Edge() { return m_endpoint->Edge(); }
    ConnectedEndpoint& Endpoint() { return *m_endpoint; }
    ChildProcess& Socat() { return *m_socat; }

private:
    const Road m_road;
    const PeerToPeerNamespaces* const m_hosts;
    Tavrin::Testing::TemporaryDirectory m_folder;
    std::unique_ptr<ConnectedEndpoint> m_endpoint;
    std::unique_ptr<ChildProcess> m_peer;
    std::unique_ptr<ChildProcess> m_socat;
    std::string m_peerPort;
};

// The status reports the REST stand-in recorded, as "STATE hmac=good|bad".
std::vector<std::string> Reports(LocalEdgeService& edge)
{
    const std::string answer = edge.Ask("rest entries");
    std::vector<std::string> reports;
    std::istringstream words(answer.substr(std::min<std::size_t>(answer.size(), 3)));
    for (std::string entry; words >> entry;)
    {
        std::smatch match;
        if (std::regex_search(entry, match, std::regex(",state=([a-z]+),.*,hmac=([a-z]+)$")))
            reports.push_back(match[1].str() + " hmac=" + match[2].str());
        else
            reports.push_back(entry);
    }
    return reports;
}

// One road, to the peer's end or the host's; with hosts, over ICE as well.
void Drive(const Road& road, const PeerToPeerNamespaces* hosts)
{
    RemoteControlRoad rc(road, hosts);
    const std::string peerSent = WriteSeededFile(rc.Path("peer.in"), road.bytes, 1);
    const std::string hostSent = WriteSeededFile(rc.Path("host.in"), road.bytes, 2);
    rc.Offer();
    const auto offered = std::chrono::steady_clock::now();
    if (::testing::Test::HasFatalFailure())
        return;

    if (road.end == Road::Rejected)
    {
        // Whether the relay had connected by then is a race of the two sides.
        const std::string rest = rc.PeerRest();
        EXPECT_EQ(rest.compare(0, 14, "rejected User\n"), 0) << rest;
        EXPECT_TRUE(rest.size() >= 8 && rest.compare(rest.size() - 8, 8, "ended 3\n") == 0) << rest;
        EXPECT_FALSE(Exists(rc.Path("host.pid"))) << rc.Endpoint().Log();
        EXPECT_TRUE(Reports(rc.Edge()).empty());
        rc.Endpoint().Process().Terminate();
        return;
    }

    ASSERT_TRUE(WaitFor([&] { return rc.HostStarted(); })) << rc.Endpoint().Log();
    const std::string pid = rc.HostPid();
    const std::vector<std::string> args = Lines(ReadFile(rc.Path("host.args")));
    ASSERT_EQ(args.size(), 12u) << ReadFile(rc.Path("host.args"));
    EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 3),
              (std::vector<std::string>{"--ip", "127.0.0.1", "--port"}));
    EXPECT_TRUE(std::regex_match(args[3], std::regex("[1-9][0-9]*"))) << args[3];
    EXPECT_EQ(std::vector<std::string>(args.begin() + 4, args.begin() + 11),
              (std::vector<std::string>{"--session", SessionId, "--agentInstance", "7", "--type", "shared",
                                        "--loopbackPort"}));
    EXPECT_TRUE(std::regex_match(args[11], std::regex("[1-9][0-9]*"))) << args[11];
    EXPECT_NE(args[3], args[11]);
    if (road.consoleUser)
        EXPECT_NE(ReadFile(rc.Path("alert.args")).find("--text=Ann asks to connect to this computer. Allow?\n"),
                  std::string::npos)
            << ReadFile(rc.Path("alert.args"));
    else
        EXPECT_FALSE(Exists(rc.Path("alert.args"))) << "an alert with nobody at the console";
    if (hosts)
    {
        // ICE joins the relay before the peer's end sends, while the host's bytes wait
        // in the session: the data then shows that it flows with ICE/UDP in the session.
        EXPECT_TRUE(WaitFor([&] {
            return Tavrin::Testing::DescribedAs(rc.Endpoint().Log(), RelaySessionLogId, "UDP with fail over to Relay");
        })) << Tavrin::Testing::LinesWith(rc.Endpoint().Log(), "[PeerToPeer");
        EXPECT_NE(Tavrin::Testing::LinesWith(rc.Endpoint().Log(), "Selected Candidate Pair 1 1 UDP "), "");
        std::printf("corvath: %s", Tavrin::Testing::LinesWith(rc.Endpoint().Log(), "Selected Candidate Pair").c_str());
    }
    rc.ConnectPeerEnd();
    EXPECT_TRUE(WaitFor([&] { return Reports(rc.Edge()).size() >= 1; }));

    if (road.end == Road::Interrupted)
    {
        rc.Endpoint().Process().Terminate();
        EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(pid); })) << "the host outlived the endpoint";
        EXPECT_FALSE(Exists(rc.Path("host.done")));
        return;
    }

    // With ICE on, the peer also counts the sockets of its session left once released.
    EXPECT_EQ(rc.PeerRest(),
              std::string("event Connect\nevent Disconnect\nended 3\n") + (hosts ? "sockets left 0\n" : ""));
    const auto peerEnded = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitFor([&] { return !ProcessAlive(pid); }));
    const auto hostGone = std::chrono::steady_clock::now() - peerEnded;
    std::printf("[ %s: the host was gone %lld ms after the peer's end ]\n", road.name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(hostGone).count()));
    // The host left by itself once its loopback connection closed: before the forced
    // termination that comes 2 s after the endpoint's stop.
    EXPECT_TRUE(Exists(rc.Path("host.done"))) << rc.Endpoint().Log();
    EXPECT_EQ(rc.Socat().Wait(), 0);
    std::uint64_t size = 0;
    EXPECT_EQ(FileDigest(rc.Path("host.out"), size), peerSent);
    EXPECT_EQ(size, road.bytes);
    EXPECT_EQ(FileDigest(rc.Path("peer.out"), size), hostSent);
    EXPECT_EQ(size, road.bytes);
    EXPECT_TRUE(WaitFor([&] {
        const std::vector<std::string> reports = Reports(rc.Edge());
        return !reports.empty() && reports.back() == "ended hmac=good";
    }));
    // A session that lasts a minute or more (the 64 MiB on a slow run) is also
    // reported active once a minute in between.
    const std::vector<std::string> reports = Reports(rc.Edge());
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - offered);
    EXPECT_LE(reports.size(), static_cast<std::size_t>(minutes.count()) + 2) << "more than one active a minute";
    std::vector<std::string> expected{"started hmac=good", "ended hmac=good"};
    if (reports.size() > 2)
        expected.insert(expected.begin() + 1, reports.size() - 2, "active hmac=good");
    EXPECT_EQ(reports, expected);
    rc.Endpoint().Process().Terminate();
}

} // namespace

TEST(RemoteControlRoadE2E, AnOfferFromThePeerToTheHostAndBack)
{
    const Road roads[] = {
        {"policy 4, the user says Yes: 64 MiB each way", 4, true, 0, 64ull << 20, Road::PeerEnds},
        {"policy 4, the user says No", 4, true, 1, 0, Road::Rejected},
        {"policy 3 and nobody at the console", 3, false, 1, 4096, Road::PeerEnds},
        {"a termination request mid-session", 4, true, 0, 4096, Road::Interrupted},
    };
    for (const Road& road : roads)
    {
        SCOPED_TRACE(road.name);
        Drive(road, nullptr);
        if (HasFatalFailure())
            return;
    }
}

// The built corvath as the responder of the remote-control road over ICE: TCP between
// the two hosts is blocked, so the session's ICE connects over UDP beside the relay.
TEST(RemoteControlRoadE2E, OverIceTheSessionConnectsOverUdpAndTheDataFlowsWhole)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "network namespaces need root";
    const PeerToPeerNamespaces hosts;
    if (!hosts.Available())
        GTEST_SKIP() << "network namespaces cannot be made here";
    hosts.Block("tcp");
    Drive({"over ICE/UDP, the user says Yes: 4 MiB each way", 4, true, 0, 4ull << 20, Road::PeerEnds}, &hosts);
}
