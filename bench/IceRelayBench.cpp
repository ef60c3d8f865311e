// Datagrams/s through a relayed UDP connected component: two of our agents, with
// peer-to-peer pairs disabled ("Tavrin.Library.Net.Ice.PeerToPeerDisabled" true),
// connect through coturn over a pair with a relayed candidate; one 1000-byte
// datagram at a time is written on the message channel of the agent whose side of
// the selected pair is relayed (ChannelData to coturn) and read on the other agent's.
// The reference, measured in alternating rounds of the same run: the bare TURN
// client's ChannelData path through the same coturn, one allocation with a channel
// bound to a plain UDP socket on the other agent's address, one datagram at a time
// read there. Goal: ratio >= 0.9.
//
// Also prints the time to connected over relays, from both agents' Start (the
// allocations included) to both connected, against a libnice pair forced to relay
// through the same coturn at the same two addresses (tests/Support/IcePeers), from
// the start of its two processes to both connected, three rounds each way round.
//
// Everything runs on one thread, in a network namespace of the bench's own, coturn on
// an address of a veth there. Needs root; run pinned:
//   flock /tmp/bench.lock taskset -c 6,7 build/release/bench/IceRelayBench

#include "Net/Ice/IceAgent.h"

#include "Net/Ice/IceAgentEvents.h"
#include "Net/Ice/IceCandidateGathererUdpHost.h"
#include "Net/Ice/IceCandidateGathererUdpTurnServer.h"
#include "Net/Ice/IceCandidateType.h"
#include "Net/Ice/IcePeerProcess.h"
#include "Net/NetworkNamespace.h"
#include "Net/Stun/CoturnTestServer.h"
#include "Net/Stun/StunClientTurnStackFixture.h"
#include "Net/Stun/StunProtocol.h"
#include "Net/Stun/StunRealTransports.h"
#include "Net/Turn/Client/TurnClient.h"
#include "Net/Turn/Client/TurnClientCredentialsManager.h"
#include "Net/Turn/Client/TurnClientUdpAllocation.h"
#include "Net/Turn/TurnRealTimeDriving.h"
#include "Support/PairedRounds.h"
#include "Utility/Configuration/ConfigurationManager.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Tavrin;
using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;
using Tavrin::Net::Turn::Testing::DriveInRealTime;

namespace {

const char* const PeerToPeerDisabledKey = "Tavrin.Library.Net.Ice.PeerToPeerDisabled";
const std::size_t Size = 1000;
const char* const AddressX = "10.79.2.1";
const char* const AddressY = "10.79.2.2";
const char* const AddressServer = "10.79.2.3";

// count datagrams, one in flight at a time: the read is started before the write.
// A datagram not read within 1 s ends the measurement.
template <class Read, class Write>
void OneAtATime(boost::asio::io_context& service, std::size_t count, Read read, Write write, const char* what)
{
    for (std::size_t done = 0; done < count; ++done)
    {
        bool readDone = false;
        bool failed = false;
        read([&](const boost::system::error_code& error, std::size_t n) {
            readDone = true;
            failed = error || n != Size;
        });
        write([](const boost::system::error_code&, std::size_t) {});
        if (!DriveInRealTime(service, [&] { return readDone; }, std::chrono::seconds(1)) || failed)
            throw std::runtime_error(std::string(what) + ": a datagram was lost or failed");
    }
}

struct Relays
{
    IceAgentPtr x;
    IceAgentPtr y;
    boost::shared_ptr<AgentEvents> xEvents = boost::make_shared<AgentEvents>();
    boost::shared_ptr<AgentEvents> yEvents = boost::make_shared<AgentEvents>();
    double secondsToConnected = 0;
    double checksToConnected = 0;
};

// Two agents with the UDP host and TURN-server gatherers, started together, connected
// over a pair with a relayed candidate.
void ConnectOverRelays(boost::asio::io_context& service, const Stun::StunEndPoint& server, Relays& relays)
{
    const IceRemoteServersLocator locator = [server](const IceRemoteServersCallback& callback) {
        callback({boost::make_shared<IceRemoteServerEndPoint>(server, boost::none)});
    };
    const auto gatherers = [&] {
        return std::vector<IIceCandidateGathererPtr>{boost::make_shared<IceCandidateGathererUdpHost>(),
                                                     boost::make_shared<IceCandidateGathererUdpTurnServer>(service, locator)};
    };
    const auto started = std::chrono::steady_clock::now();
    relays.x = MakeAgent(service, IceAgentRole::Controlling, {AddressX}, relays.xEvents, gatherers());
    relays.y = MakeAgent(service, IceAgentRole::Controlled, {AddressY}, relays.yEvents, gatherers());
    for (const IceAgentPtr& agent : {relays.x, relays.y})
    {
        agent->SetTurnCredentials("corvath.test", "alice", "secret");
        agent->AddMediaStream(1, 1);
        agent->Start();
    }
    relays.x->SetRemoteCredentials(relays.y->GetLocalUserName(), relays.y->GetLocalPassword());
    relays.y->SetRemoteCredentials(relays.x->GetLocalUserName(), relays.x->GetLocalPassword());
    const auto relayed = [](AgentEvents& events) {
        for (const IIceCandidatePtr& candidate : events.Candidates(1))
            if (candidate->GetType() == IceCandidateType::Relayed)
                return true;
        return false;
    };
    // Local candidates are reported complete only once the checks run: the relayed
    // candidate is the last one each gathers.
    if (!DriveInRealTime(service, [&] { return relayed(*relays.xEvents) && relayed(*relays.yEvents); },
                         std::chrono::seconds(10)))
        throw std::runtime_error("no relayed candidates");
    const auto checks = std::chrono::steady_clock::now();
    relays.x->AddRemoteCandidates(1, relays.yEvents->Candidates(1));
    relays.y->AddRemoteCandidates(1, relays.xEvents->Candidates(1));
    for (const IceAgentPtr& agent : {relays.x, relays.y})
    {
        agent->SetRemoteCandidatesComplete(1);
        agent->StartChecks();
    }
    if (!DriveInRealTime(service, [&] { return relays.xEvents->Connected() && relays.yEvents->Connected(); },
                         std::chrono::seconds(30)))
        throw std::runtime_error("the agents did not connect");
    const auto connected = std::chrono::steady_clock::now();
    relays.secondsToConnected = std::chrono::duration<double>(connected - started).count();
    relays.checksToConnected = std::chrono::duration<double>(connected - checks).count();
}

// The bare TURN client: one allocation on coturn, a channel bound to peer.
struct BareTurn
{
    BareTurn(boost::asio::io_context& service, const Stun::StunEndPoint& server, const Stun::StunEndPoint& peer)
        : transports(service), credentials(boost::make_shared<Turn::Client::TurnClientCredentialsManager>()),
          turn(service, boost::make_shared<Stun::StunProtocol>(transports.manager), credentials, transports.manager,
               transports.factory),
          client(boost::make_shared<Turn::Client::TurnClient>(turn.stack.client, credentials))
    {
        client->SetCredentials("corvath.test", "alice", "secret");
        client->Start();
        boost::system::error_code error;
        const Stun::IStunTransportProtocolPtr udp = transports.factory->CreateUdpTransportToRemote(server, error);
        if (!udp)
            throw std::runtime_error("no UDP transport: " + error.message());
        turn.stack.client->AddUdpTransport(udp);
        boost::optional<Stun::StunTransportId> allocated;
        client->Allocate(Stun::StunTransportId(udp->GetLocalEndPoint(), server), Stun::StunProtocolType::Udp,
                         Stun::StunAddressFamily::IPv4,
                         [&](const boost::system::error_code&, const boost::optional<Stun::StunTransportId>& r,
                             const boost::optional<Stun::StunEndPoint>&,
                             const boost::optional<Stun::StunEndPoint>&) { allocated = r ? r : Stun::StunTransportId(); });
        if (!DriveInRealTime(service, [&] { return bool(allocated); }, std::chrono::seconds(10)) ||
            allocated->text.empty())
            throw std::runtime_error("no allocation");
        route = *allocated;
        client->ChannelBind(route, peer);
        const auto allocation =
            boost::dynamic_pointer_cast<Turn::Client::TurnClientUdpAllocation>(client->FindUdpAllocation(route));
        if (!DriveInRealTime(service, [&] { return allocation->FindChannelNumber(peer) != 0; },
                             std::chrono::seconds(10)))
            throw std::runtime_error("no channel");
    }

    void Stop(boost::asio::io_context& service)
    {
        client->ReleaseAllocation(route);
        DriveInRealTime(service, [] { return false; }, std::chrono::milliseconds(200));
        turn.stack.client->Stop();
    }

    Stun::Testing::StunRealTransports transports;
    boost::shared_ptr<Turn::Client::TurnClientCredentialsManager> credentials;
    Stun::Testing::StunClientTurnStack turn;
    boost::shared_ptr<Turn::Client::TurnClient> client;
    Stun::StunTransportId route;
};

int Run(const Stun::StunEndPoint& server)
{
    boost::asio::io_context service;
    Relays relays;
    ConnectOverRelays(service, server, relays);
    IIceCandidatePtr xLocal;
    IIceCandidatePtr xRemote;
    {
        std::lock_guard<std::mutex> lock(relays.xEvents->mutex);
        xLocal = relays.xEvents->connectedLocal;
        xRemote = relays.xEvents->connectedRemote;
    }
    std::printf("selected pair: x %s, y %s\n", CandidateTypeToString(xLocal->GetType()).c_str(),
                CandidateTypeToString(xRemote->GetType()).c_str());
    std::printf("time to connected over relays, both agents' Start to both connected: %.3f s (%.3f s of it from "
                "the start of the checks)\n",
                relays.secondsToConnected, relays.checksToConnected);

    // The writer is the agent whose side of the pair is relayed: its datagrams leave
    // as ChannelData.
    const bool xRelayed = xLocal->GetType() == IceCandidateType::Relayed;
    const IceAgentPtr& writerAgent = xRelayed ? relays.x : relays.y;
    const IceAgentPtr& readerAgent = xRelayed ? relays.y : relays.x;
    const char* const readerAddress = xRelayed ? AddressY : AddressX;
    const IO::Channels::IMessageChannelPtr writer = writerAgent->GetMessageChannel(1, 1);
    const IO::Channels::IMessageChannelPtr reader = readerAgent->GetMessageChannel(1, 1);
    if (!writer || !reader)
        throw std::runtime_error("no message channels");

    boost::asio::ip::udp::socket peer(service,
                                      boost::asio::ip::udp::endpoint(boost::asio::ip::make_address(readerAddress), 0));
    const Stun::StunEndPoint peerEndPoint(Stun::StunProtocolType::Udp,
                                          Stun::StunAddress(peer.local_endpoint().address()),
                                          peer.local_endpoint().port());
    BareTurn bare(service, server, peerEndPoint);

    const std::vector<char> datagram(Size, 'd');
    std::vector<char> in(1500);
    boost::asio::ip::udp::endpoint sender;
    const auto throughComponents = [&](std::size_t count) {
        OneAtATime(
            service, count,
            [&](const IO::Channels::IOHandler& handler) { reader->async_read_message(boost::asio::buffer(in), handler); },
            [&](const IO::Channels::IOHandler& handler) {
                writer->async_write_message(boost::asio::buffer(datagram), handler);
            },
            "connected component");
    };
    const auto throughBareTurn = [&](std::size_t count) {
        OneAtATime(
            service, count,
            [&](const IO::Channels::IOHandler& handler) {
                peer.async_receive_from(boost::asio::buffer(in), sender, handler);
            },
            [&](const IO::Channels::IOHandler& handler) {
                bare.client->AsyncSendTo(bare.route, Utility::ConstBufferDescriptor(datagram.data(), datagram.size()),
                                         peer.local_endpoint(), handler);
            },
            "bare TURN client");
    };
    const Tavrin::Bench::PairedResult paired = Tavrin::Bench::MeasurePaired(throughComponents, throughBareTurn, 15);
    Tavrin::Bench::PrintPaired("relayed connected component / bare TURN ChannelData, datagrams/s", paired, 0.9);

    bare.Stop(service);
    relays.x->Stop();
    relays.y->Stop();
    DriveInRealTime(service, [] { return false; }, std::chrono::milliseconds(200));
    return 0;
}

#ifdef NICE_ICE_PEER
// A libnice pair forced to relay through coturn, at the agents' two addresses: seconds
// from the start of both processes to both connected, or a negative figure when they
// did not connect.
double LibniceRelayedConnect(const Tavrin::Testing::NetworkNamespace& space, const Stun::StunEndPoint& server,
                             bool xControlling)
{
    using Tavrin::Testing::IcePeerProcess;
    const std::string turn = std::string(AddressServer) + ":" + std::to_string(server.GetPort());
    const auto command = [&](const char* address, bool controlling) {
        std::vector<std::string> argv{NICE_ICE_PEER, "--address", address,   "--turn-server", turn,
                                      "--turn-user", "alice",     "--turn-password", "secret",  "--force-relay"};
        if (controlling)
            argv.push_back("--controlling");
        return argv;
    };
    const auto launched = std::chrono::steady_clock::now();
    IcePeerProcess x(space, "libnice-x", command(AddressX, xControlling));
    IcePeerProcess y(space, "libnice-y", command(AddressY, !xControlling));
    Tavrin::Testing::ExchangeSignalling(x, y);
    const bool connected = x.WaitFor("state")["state"].asString() == "connected" &&
                           y.WaitFor("state")["state"].asString() == "connected";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - launched).count();
    return connected ? seconds : -1;
}
#endif

void PrintLibniceRelayedConnect(const Tavrin::Testing::NetworkNamespace& space, const Stun::StunEndPoint& server)
{
#ifdef NICE_ICE_PEER
    std::vector<double> times;
    for (int round = 0; round < 6; ++round)
    {
        const double seconds = LibniceRelayedConnect(space, server, round % 2 == 0);
        if (seconds < 0)
        {
            std::printf("libnice with force-relay through the same coturn: round %d did not connect\n", round + 1);
            return;
        }
        times.push_back(seconds);
    }
    std::sort(times.begin(), times.end());
    std::printf("libnice with force-relay through the same coturn, its processes' start to both connected: median "
                "%.3f s (%.3f to %.3f s over %zu rounds)\n",
                times[times.size() / 2], times.front(), times.back(), times.size());
#else
    (void)space;
    (void)server;
    std::printf("libnice with force-relay: not built here (the tests' libnice peer program is missing)\n");
#endif
}

} // namespace

int main()
{
    Tavrin::Testing::NetworkNamespace space("icerelaybench");
    if (!space.Available())
    {
        std::printf("network namespaces need root\n");
        return 1;
    }
    // The agents drop loopback candidates: the addresses are a veth's.
    space.Ip("link add va type veth peer name vb");
    for (const std::string address : {AddressX, AddressY, AddressServer})
        space.Ip("addr add " + address + "/24 dev va");
    for (const char* link : {"lo", "va", "vb"})
        space.Ip(std::string("link set ") + link + " up");
    Stun::Testing::CoturnTestServer coturn("lt-cred-mech\nrealm=corvath.test\nuser=alice:secret\n", &space, false,
                                           AddressServer);
    Utility::ConfigurationManager::Instance()->Set(PeerToPeerDisabledKey, "true");
    const int result = space.Inside([&] { return Run(Stun::StunEndPoint(coturn.Endpoint())); });
    PrintLibniceRelayedConnect(space, Stun::StunEndPoint(coturn.Endpoint()));
    return result;
}
