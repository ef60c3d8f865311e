// Peer-to-peer sessions over ICE/UDP between two hosts joined by the link emulator
// (tools/netemu) at 50 ms RTT (25 ms each way, MTU 1500), in two network namespaces
// that the benchmark makes itself. Host A holds the local edge service (tools/edge,
// signalling and relay) and this program's endpoint, its I/O threads born in A; host
// B the answering ends, TcpRelayPeer programs of the tests (--ice on). B's firewall
// drops TCP off its loopback but the edge's, so that ICE (TCP preferred) takes UDP.
//
//  - bulk from B to A on one session (socat from /dev/zero at the responder's relay
//    port, this program reading the initiator's stream), 3 s of warm-up left out and
//    10 s measured, against the reference of the same run: the reliable datagram
//    stream alone over plain UDP sockets on the same link (the same warm-up and
//    time); goal: ratio >= 0.9. The bytes the edge relayed meanwhile are printed:
//    the session's data should take ICE, its connection 0;
//  - 20 sessions set up at once towards 20 answering programs: the sockets (by kind:
//    UDP and TCP, per address family, TCP listening, bound, connecting or connected)
//    and the heap per session that this program's ends hold, at their peak during
//    the set-up (from the first start to 3 s after the last stream came), once ICE
//    has let go of what the selected pairs do not use (3 s after it completed) with
//    the sessions still up, and once the sessions are released. The ICE sockets are
//    the UDP sockets and the TCP sockets not to the edge. Goals, for the connected
//    sessions once ICE has let go: <= 2 ICE sockets and <= 1 MiB per session (the
//    set-up's peak is what gathering on every address over UDP and TCP opens; the
//    released sessions should leave nothing). The heap is counted by a replacement
//    of the global operator new and delete and of OpenSSL's allocator (the TLS of
//    the relay WebSockets).
//
// Needs root (namespaces) and /dev/net/tun; run pinned:
//   taskset -c 6,7 build/release/bench/PeerToPeerIceBench

#include "Support/LiveHeapCounter.h"

#include "Endpoint/Endpoint.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionRawStreamChannel.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionRegistry.h"
#include "IO/IOServiceSingleton.h"
#include "Net/Curl/CurlTransferSecurity.h"
#include "Net/ReliableDatagram/EmulatedLink.h"
#include "Net/ReliableDatagram/ErsatzTcpStreamChannel.h"
#include "Support/BenchIOThreads.h"
#include "Support/ChildProcess.h"
#include "Support/LocalEdgeBench.h"
#include "Support/OpenSslHeapCounter.h"
#include "Support/LocalEdgeService.h"
#include "Support/OpenSockets.h"
#include "Support/SocketKinds.h"
#include "Support/OutsidePrograms.h"
#include "Support/PeerToPeerBenchEndpoints.h"
#include "Support/StreamBulk.h"
#include "Support/TemporaryDirectory.h"
#include "Support/UdpPeerMessageChannel.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Configuration/ConfigurationManager.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Tavrin;
using Testing::ChildProcess;
using Testing::EmulatedLink;
using Clock = std::chrono::steady_clock;
using udp = boost::asio::ip::udp;
typedef Endpoint::PeerToPeer::PeerToPeerSessionRawStreamChannel Session;
typedef IO::Channels::IStreamChannelPtr StreamPtr;

const double Warmup = 3;   // seconds left out of every rate
const double Measured = 10; // seconds measured after it
const int Sessions = 20;
const double RatioGoal = 0.9;
const double IceSocketGoal = 2;
const std::int64_t HeapGoal = 1 << 20;
// The answering program's application (TcpRelayPeer's default).
const char* const Application = "TavrinRelayTest";
const char* const OurId = "ice-bench-a";

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double MbitPerSecond(std::uint64_t bytes, double seconds) { return double(bytes) * 8 / seconds / 1e6; }

// Bytes a reader gets over the measured time once the warm-up is over.
template <typename Wait>
double MeasuredRate(const Bench::BulkReader& reader, const Wait& wait)
{
    wait(Warmup);
    const std::uint64_t before = reader.Received();
    const Clock::time_point from = Clock::now();
    wait(Measured);
    return MbitPerSecond(reader.Received() - before, Seconds(Clock::now() - from));
}

// The reference: the reliable datagram stream alone from B to A over plain UDP on
// the link, with the interface MTU, on an I/O service of its own run here.
double StreamAloneRate(const EmulatedLink& link)
{
    boost::asio::io_service service;
    const udp::endpoint a(boost::asio::ip::make_address_v4(EmulatedLink::AddressA), 0);
    const udp::endpoint b(boost::asio::ip::make_address_v4(EmulatedLink::AddressB), 0);
    const auto udpA = link.a.Inside([&] { return Testing::UdpPeerMessageChannel::Create(service, a, b); });
    const auto udpB = link.b.Inside([&] { return Testing::UdpPeerMessageChannel::Create(service, b, a); });
    udpA->SetPeer(udpB->GetLocalEndpoint());
    udpB->SetPeer(udpA->GetLocalEndpoint());
    StreamPtr receiving = Net::ErsatzTcp::ErsatzTcpStreamChannel::Create(udpA, 1500);
    StreamPtr sending = Net::ErsatzTcp::ErsatzTcpStreamChannel::Create(udpB, 1500);
    double rate = 0;
    {
        const Bench::BulkWriter writer(sending);
        const Bench::BulkReader reader(receiving);
        rate = MeasuredRate(reader, [&](double seconds) {
            service.restart();
            service.run_for(std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6)));
        });
    }
    receiving->abort();
    sending->abort();
    service.restart();
    service.run_for(std::chrono::milliseconds(50));
    return rate;
}

// The initiators of this program and the streams they yield.
class Initiators : public std::enable_shared_from_this<Initiators>
{
public:
    Initiators(const Endpoint::IEndpointPtr& endpoint, const Net::WebSocketUri& relay)
        : m_endpoint(endpoint), m_relay(relay)
    {
    }

    void Start(int number, const std::string& responderId)
    {
        const std::string content = "ice bench";
        const std::weak_ptr<Initiators> self = shared_from_this();
        const boost::shared_ptr<Session> session = Session::CreateInitiator(
            IO::IOServiceSingleton::Instance()->GetIOService(), Bench::SessionId(static_cast<std::uint64_t>(number)),
            Endpoint::EndpointAddress(Endpoint::EndpointAddressType::Static, responderId),
            m_endpoint->CreateQueuedMessageSender(), Application,
            Utility::SerializableBuffer(Utility::ConstBufferDescriptor(content.data(), content.size())), m_relay,
            false, OurId, Session::DefaultConnectTimeout(),
            [self](const boost::system::error_code& error, const StreamPtr& stream) {
                if (const std::shared_ptr<Initiators> initiators = self.lock())
                    initiators->OnConnected(error, stream);
            });
        // Registered before it starts, so that the peer's first answer finds it.
        m_endpoint->GetPeerToPeerSessionRegistry()->RegisterSession(session);
        session->Start();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sessions.push_back(session);
    }

    // Whether count streams (or failures) have come within the guard.
    bool WaitFor(int count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, Bench::kHangGuard,
                                  [&] { return int(m_streams.size()) + m_failures >= count; });
    }

    int Connected()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int(m_streams.size());
    }

    StreamPtr Stream(std::size_t i)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return i < m_streams.size() ? m_streams[i] : StreamPtr();
    }

    // Aborts every stream (which terminates its session) and lets all of them go.
    void Release()
    {
        std::vector<StreamPtr> streams;
        std::vector<boost::shared_ptr<Session>> sessions;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            streams.swap(m_streams);
            sessions.swap(m_sessions);
        }
        for (const StreamPtr& stream : streams)
            stream->abort();
    }

private:
    void OnConnected(const boost::system::error_code& error, const StreamPtr& stream)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (error || !stream)
            ++m_failures;
        else
            m_streams.push_back(stream);
        m_changed.notify_all();
    }

    const Endpoint::IEndpointPtr m_endpoint;
    const Net::WebSocketUri m_relay;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<boost::shared_ptr<Session>> m_sessions;
    std::vector<StreamPtr> m_streams;
    int m_failures = 0;
};

// The edge in A, B's firewall, this program's endpoint, and the answering programs.
class Road
{
public:
    explicit Road(const EmulatedLink& link)
        : m_link(link)
        , m_edge(m_edgeFolder.String(), EDGE_SERVICE_SCRIPT, EDGE_SCHEMA_PROTO, link.a.Name(), EmulatedLink::AddressA)
        , m_relay(EmulatedLink::AddressA, "/tavrin/edge/relay", "", static_cast<std::uint32_t>(m_edge.Port()), true)
    {
        // The edge and this program meet on A's own address, and each answering
        // program's relay port is on B's 127.0.0.1: both go through loopback.
        link.a.Ip("link set lo up");
        link.b.Ip("link set lo up");
        const std::string nft = Testing::OutsideProgram("nft");
        const std::string port = std::to_string(m_edge.Port());
        link.b.Exec(nft + " add table inet bench");
        link.b.Exec(nft + " add chain inet bench out '{ type filter hook output priority 0; }'");
        link.b.Exec(nft + " add chain inet bench in '{ type filter hook input priority 0; }'");
        // Both families: the hosts' IPv6 link-local addresses are candidates too.
        link.b.Exec(nft + " add rule inet bench out 'oifname != \"lo\" tcp dport != " + port + " drop'");
        link.b.Exec(nft + " add rule inet bench in 'iifname != \"lo\" tcp sport != " + port + " drop'");
        Utility::ConfigurationManager::Instance()->Set(Net::Curl::ExtraCaFileKey, m_edge.CaFile());
        const Endpoint::EndpointComponentInstallers installers{
            &Endpoint::PeerToPeer::PeerToPeerSessionRegistry::Install};
        const Net::WebSocketUri edgeUri(EmulatedLink::AddressA, "/", "", static_cast<std::uint32_t>(m_edge.Port()),
                                        true);
        m_endpoint = boost::make_shared<Endpoint::Endpoint>(
            Endpoint::EndpointNetworkConfiguration{Endpoint::EndpointAddressType::Static, OurId, "instance", {edgeUri},
                                                   false},
            installers);
        m_endpoint->Start();
        connected = m_edge.Ask(std::string("wait ") + OurId + " 30") == "ok";
    }

    ~Road()
    {
        m_responders.clear();
        if (m_endpoint)
            Bench::StopEndpoint(m_endpoint);
    }

    // An answering program in B under the id, once connected to the edge.
    bool StartResponder(const std::string& id)
    {
        const std::string folder = m_logFolder.String() + "/" + id;
        std::vector<std::string> argv = {Testing::OutsideProgram("ip"), "netns", "exec", m_link.b.Name(),
                                         TCP_RELAY_PEER, "responder", "--log-folder", folder, "--edge-port",
                                         std::to_string(m_edge.Port()), "--ca-file", m_edge.CaFile(), "--id", id,
                                         "--edge-host", EmulatedLink::AddressA, "--ice", "on"};
        ChildProcess("mkdir -p '" + folder + "'").Wait();
        m_responders[id].reset(new ChildProcess(argv, {}, ChildProcess::PipeOutput));
        return m_responders[id]->ReadLine() == "connected";
    }

    // The relay port of the responder once its session has come; empty otherwise.
    std::string ResponderPort(const std::string& id)
    {
        const std::string line = m_responders[id]->ReadLine();
        return line.compare(0, 5, "port ") == 0 ? line.substr(5) : std::string();
    }

    // Waits up to the guard for every answering program to end.
    void WaitForResponders()
    {
        const auto deadline = Clock::now() + Bench::kHangGuard;
        for (auto& responder : m_responders)
            while (responder.second->IsRunning() && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // The lines of the answering program's log that hold text.
    std::string ResponderLogLines(const std::string& id, const std::string& text) const
    {
        ChildProcess grep("exec grep -rh -e '" + text + "' '" + m_logFolder.String() + "/" + id + "'",
                          ChildProcess::PipeOutput);
        std::string lines = grep.ReadAll();
        grep.Wait();
        return lines;
    }

    // The bytes the edge has relayed, both ways, over all its relays.
    std::uint64_t Relayed()
    {
        // "ok ID,SIDES,UP,DOWN ID,SIDES,UP,DOWN ..."
        const std::string answer = m_edge.Ask("relays");
        std::istringstream relays(answer.size() > 3 ? answer.substr(3) : std::string());
        std::uint64_t bytes = 0;
        for (std::string relay; relays >> relay;)
        {
            std::istringstream fields(relay);
            std::string id, sides, up, down;
            if (std::getline(fields, id, ',') && std::getline(fields, sides, ',') && std::getline(fields, up, ',') &&
                std::getline(fields, down, ','))
                bytes += std::strtoull(up.c_str(), nullptr, 10) + std::strtoull(down.c_str(), nullptr, 10);
        }
        return bytes;
    }

    std::shared_ptr<Initiators> MakeInitiators() const { return std::make_shared<Initiators>(m_endpoint, m_relay); }
    int EdgePort() const { return m_edge.Port(); }
    const EmulatedLink& Link() const { return m_link; }

    bool connected = false;

private:
    const EmulatedLink& m_link;
    Testing::TemporaryDirectory m_edgeFolder;
    Testing::TemporaryDirectory m_logFolder;
    Testing::LocalEdgeService m_edge;
    const Net::WebSocketUri m_relay;
    Endpoint::IEndpointPtr m_endpoint;
    std::map<std::string, std::unique_ptr<ChildProcess>> m_responders;
};

struct BulkResult
{
    double rate = -1;
    double relayedShare = 0;
    std::string paths;
};

// One session, bulk from B's socat to this program's reader.
BulkResult SessionBulk(Road& road)
{
    BulkResult result;
    const std::string responder = "ice-bench-bulk";
    if (!road.StartResponder(responder))
    {
        std::fprintf(stderr, "the answering program did not connect to the edge\n");
        return result;
    }
    const std::shared_ptr<Initiators> initiators = road.MakeInitiators();
    initiators->Start(1000, responder);
    const std::string port = road.ResponderPort(responder);
    if (port.empty() || !initiators->WaitFor(1) || initiators->Connected() != 1)
    {
        std::fprintf(stderr, "the bulk session did not connect\n");
        return result;
    }
    ChildProcess source("exec " + Testing::OutsideProgram("ip") + " netns exec '" + road.Link().b.Name() + "' " +
                        Testing::OutsideProgram("socat") + " -u OPEN:/dev/zero TCP:127.0.0.1:" + port +
                        " 2>/dev/null");
    {
        const Bench::BulkReader reader(initiators->Stream(0));
        bool warm = false;
        std::uint64_t relayedBefore = 0;
        std::uint64_t received = 0;
        result.rate = MeasuredRate(reader, [&](double seconds) {
            std::this_thread::sleep_for(std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6)));
            if (!warm)
            {
                warm = true;
                relayedBefore = road.Relayed();
                received = reader.Received();
            }
        });
        const std::uint64_t moved = reader.Received() - received;
        result.relayedShare = moved == 0 ? 0 : double(road.Relayed() - relayedBefore) / double(moved);
        initiators->Release();
    }
    source.Signal(SIGTERM);
    road.WaitForResponders();
    // How the session's paths came up, as the answering end logged it.
    result.paths = road.ResponderLogLines(responder, "\\] Connected: \\|\\] Modified: ");
    return result;
}

struct SetupResult
{
    bool ok = false;
    double setupSeconds = 0;
    Testing::SocketKinds peakSockets; // when the most ICE sockets were open
    std::int64_t peakHeap = 0;
    Testing::SocketKinds connectedSockets; // once ICE has released what the sessions do not use
    std::int64_t connectedHeap = 0;
    Testing::SocketKinds leftSockets;
    std::int64_t leftHeap = 0;
    double settledSeconds = 0;
};

// Sessions set up at once, then released.
SetupResult ManySessions(Road& road)
{
    SetupResult result;
    std::vector<std::string> ids;
    for (int i = 0; i < Sessions; ++i)
    {
        ids.push_back("ice-bench-many-" + std::to_string(i));
        if (!road.StartResponder(ids.back()))
        {
            std::fprintf(stderr, "answering program %d did not connect to the edge\n", i);
            return result;
        }
    }
    const std::shared_ptr<Initiators> initiators = road.MakeInitiators();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::set<std::string> socketsBefore = Testing::OpenSockets();
    const std::int64_t baseline = Testing::LiveHeap();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < Sessions; ++i)
        initiators->Start(i + 1, ids[static_cast<std::size_t>(i)]);
    Clock::time_point allConnected = Clock::time_point::max();
    Clock::time_point sampleUntil = start + Bench::kHangGuard;
    while (Clock::now() < sampleUntil)
    {
        result.peakHeap = std::max(result.peakHeap, Testing::LiveHeap() - baseline);
        const Testing::SocketKinds now = Testing::CountSocketKinds(socketsBefore, road.EdgePort());
        if (now.Ice() > result.peakSockets.Ice())
            result.peakSockets = now;
        if (allConnected == Clock::time_point::max() && initiators->Connected() == Sessions)
        {
            allConnected = Clock::now();
            sampleUntil = allConnected + std::chrono::seconds(3);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    result.ok = allConnected != Clock::time_point::max();
    result.setupSeconds = Seconds(allConnected - start);
    // Each agent lets go of the transports its selected pair does not use 3 s after
    // it completed. A session's stream may come over the relay before its ICE has
    // completed (a second or so later at this RTT): 3 s more cover the last agent.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    result.connectedHeap = Testing::LiveHeap() - baseline;
    result.connectedSockets = Testing::CountSocketKinds(socketsBefore, road.EdgePort());
    initiators->Release();
    road.WaitForResponders();
    // What is left once the sessions' last messages and close time-outs have passed:
    // sampled until nothing of theirs is open and the heap is within 64 KiB of the
    // baseline, or for 20 s.
    const Clock::time_point released = Clock::now();
    do
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        result.leftHeap = Testing::LiveHeap() - baseline;
        result.leftSockets = Testing::CountSocketKinds(socketsBefore, road.EdgePort());
    } while ((result.leftSockets.Total() > 0 || result.leftHeap > 64 * 1024) &&
             Clock::now() - released < std::chrono::seconds(20));
    result.settledSeconds = Seconds(Clock::now() - released);
    return result;
}

} // namespace

int main()
{
    std::signal(SIGPIPE, SIG_IGN);
    Bench::CountOpenSslHeap();
    if (!Testing::TunAvailable())
    {
        std::fprintf(stderr, "/dev/net/tun is not usable: the link emulator needs it\n");
        return 1;
    }
    EmulatedLink link(TAVRIN_NETEMU, {"--delay-ab", "25", "--delay-ba", "25", "--duration", "600", "--seed", "17"},
                      1500);
    if (!link.ready)
    {
        std::fprintf(stderr, "the link emulator did not come up (network namespaces need root)\n");
        return 1;
    }
    const double reference = StreamAloneRate(link);

    BulkResult bulk;
    SetupResult setup;
    // Everything of the sessions runs in A: the I/O threads born on this thread of A
    // make their sockets there.
    const bool roadUp = link.a.Inside([&] {
        Bench::BenchIOThreads::Start();
        bool up = false;
        {
            Road road(link);
            up = road.connected;
            if (up)
            {
                bulk = SessionBulk(road);
                setup = ManySessions(road);
            }
        }
        Bench::BenchIOThreads::Stop();
        return up;
    });
    if (!roadUp)
    {
        std::fprintf(stderr, "this program's endpoint did not connect to the edge in A\n");
        return 1;
    }

    const double ratio = reference > 0 ? bulk.rate / reference : 0;
    std::printf("session bulk over ICE/UDP at 50 ms RTT: %.2f Mbit/s (%.1f%% of it relayed by the edge); / the "
                "reliable stream alone over UDP %.2f Mbit/s = %.3f (goal >= %.1f): %s\n",
                bulk.rate, 100 * bulk.relayedShare, reference, ratio, RatioGoal, ratio >= RatioGoal ? "met" : "MISSED");
    std::printf("the bulk session's paths, as its answering end logged them:\n%s", bulk.paths.c_str());
    if (!setup.ok)
    {
        std::printf("%d sessions at once: not all connected\n", Sessions);
        return 1;
    }
    const double peakIce = double(setup.peakSockets.Ice()) / Sessions;
    const double peakHeap = double(setup.peakHeap) / Sessions;
    const double connectedIce = double(setup.connectedSockets.Ice()) / Sessions;
    const double connectedHeap = double(setup.connectedHeap) / Sessions;
    const bool met = connectedIce <= IceSocketGoal && connectedHeap <= HeapGoal;
    std::printf("%d sessions at once, all connected in %.2f s; per session:\n", Sessions, setup.setupSeconds);
    std::printf("  at the peak of the set-up (every address gathered over UDP and TCP): %.2f ICE sockets (%.2f in "
                "all: %s), heap %.1f KiB\n",
                peakIce, double(setup.peakSockets.Total()) / Sessions, setup.peakSockets.Text(Sessions).c_str(),
                peakHeap / 1024);
    std::printf("  connected, once ICE has released what the selected pair does not use: %.2f ICE sockets (%.2f in "
                "all: %s), heap %.1f KiB; goal <= %.0f ICE sockets and <= %lld KiB: %s\n",
                connectedIce, double(setup.connectedSockets.Total()) / Sessions,
                setup.connectedSockets.Text(Sessions).c_str(), connectedHeap / 1024, IceSocketGoal,
                static_cast<long long>(HeapGoal / 1024), met ? "met" : "MISSED");
    std::printf("  after the sessions' release (%.1f s): %.2f ICE sockets (%.2f in all: %s), heap %.1f KiB\n",
                setup.settledSeconds, double(setup.leftSockets.Ice()) / Sessions,
                double(setup.leftSockets.Total()) / Sessions, setup.leftSockets.Text(Sessions).c_str(),
                double(setup.leftHeap) / Sessions / 1024);
    return 0;
}
