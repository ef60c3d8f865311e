// Messages/s of 1200-byte ChannelData echoed through coturn by turnutils_peer, with a
// window of messages in flight per allocation, against turnutils_uclient -l 1200
// -z 1 with as many sessions (-m) as we have allocations, in the same run (the
// reference: its messages over its wall time, set-up included). Goal: ratio >= 1.0
// with no more loss. Also prints the heap bytes of one UDP allocation with 16
// channels (goal: its 65,539-byte read buffer plus at most 16 KiB), and apart from it
// those of the UDP transport it was made on, whose own 65,535-byte receive buffer
// belongs to the transport and serves every user of the socket. The stack's protocol
// layer is the plain one: a test's tap would keep every message in the count.

#include "Support/LiveHeapCounter.h"

#include "Net/Stun/CoturnTestServer.h"
#include "Net/Stun/StunClientTurnStackFixture.h"
#include "Net/Stun/StunProtocol.h"
#include "Net/Stun/StunRealTransports.h"
#include "Net/Turn/Client/TurnClient.h"
#include "Net/Turn/Client/TurnClientCredentialsManager.h"
#include "Net/Turn/Client/TurnClientUdpAllocation.h"
#include "Net/Turn/TurnRealTimeDriving.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/TemporaryDirectory.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>

#include <poll.h>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;
using Tavrin::Net::Turn::Testing::DriveInRealTime;

namespace {

const boost::asio::ip::address Loopback = boost::asio::ip::make_address("127.0.0.1");
const std::size_t Allocations = 4;
const std::size_t Window = 16;
const std::size_t Messages = 4000; // per allocation
const std::size_t Size = 1200;

struct Flow
{
    StunTransportId route;
    StunEndPoint peer;
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>(Size, 0x5A);
    std::vector<std::uint8_t> in = std::vector<std::uint8_t>(2048);
    UdpEndPoint sender;
    std::size_t sent = 0;
    std::size_t received = 0;
};

} // namespace

int main()
{
    CoturnTestServer coturn("lt-cred-mech\nrealm=corvath.test\nuser=alice:secret\nallow-loopback-peers\n");
    const std::uint16_t peerPort = FreeLoopbackPort();
    Tavrin::Testing::ChildProcess peerProgram("exec " + Tavrin::Testing::OutsideProgram("turnutils_peer") +
                                              " -L 127.0.0.1 -p " + std::to_string(peerPort) + " >/dev/null 2>&1");
    ::poll(nullptr, 0, 300);

    boost::asio::io_context service;
    StunRealTransports transports{service};
    const auto credentials = boost::make_shared<Turn::Client::TurnClientCredentialsManager>();
    StunClientTurnStack turn(service, boost::make_shared<StunProtocol>(transports.manager), credentials,
                             transports.manager, transports.factory);
    const auto client = boost::make_shared<Turn::Client::TurnClient>(turn.stack.client, credentials);
    client->SetCredentials("corvath.test", "alice", "secret");
    client->Start();
    const auto drive = [&](const std::function<bool()>& done) {
        return DriveInRealTime(service, done, std::chrono::seconds(60));
    };
    // Runs what is due for a moment.
    const auto settle = [&] { DriveInRealTime(service, [] { return false; }, std::chrono::milliseconds(100)); };
    const StunEndPoint server(coturn.Endpoint());

    std::vector<Flow> flows(Allocations);
    std::int64_t bytesPerAllocation = 0;
    std::int64_t bytesPerTransport = 0;
    for (std::size_t i = 0; i < Allocations; ++i)
    {
        // The transport first, on its own, so that the allocation's bytes stand apart.
        const std::int64_t beforeTransport = Tavrin::Testing::LiveHeapBytes();
        boost::system::error_code error;
        const IStunTransportProtocolPtr udp = transports.factory->CreateUdpTransportToRemote(server, error);
        if (!udp)
            throw std::runtime_error("no UDP transport: " + error.message());
        const StunTransportId onTransport(udp->GetLocalEndPoint(), server);
        turn.stack.client->AddUdpTransport(udp);
        settle();
        const std::int64_t before = Tavrin::Testing::LiveHeapBytes();
        boost::optional<StunTransportId> route;
        client->Allocate(onTransport, StunProtocolType::Udp, StunAddressFamily::IPv4,
                         [&](const boost::system::error_code&, const boost::optional<StunTransportId>& r,
                             const boost::optional<StunEndPoint>&,
                             const boost::optional<StunEndPoint>&) { route = r ? r : StunTransportId(); });
        if (!drive([&] { return bool(route); }) || route->text.empty())
            throw std::runtime_error("no allocation");
        flows[i].route = *route;
        flows[i].peer = StunEndPoint(StunProtocolType::Udp, StunAddress(Loopback), peerPort);
        const auto allocation =
            boost::dynamic_pointer_cast<Turn::Client::TurnClientUdpAllocation>(client->FindUdpAllocation(*route));
        // 16 channels: the peer's and 15 more ports of its address.
        for (std::uint16_t c = 0; c < 16; ++c)
            client->ChannelBind(*route, StunEndPoint(StunProtocolType::Udp, StunAddress(Loopback),
                                                     static_cast<std::uint16_t>(peerPort + c)));
        drive([&] {
            for (std::uint16_t c = 0; c < 16; ++c)
                if (allocation->FindChannelNumber(StunEndPoint(StunProtocolType::Udp, StunAddress(Loopback),
                                                               static_cast<std::uint16_t>(peerPort + c))) == 0)
                    return false;
            return true;
        });
        if (i == 0)
        {
            // What the answers left to finish settles first.
            settle();
            bytesPerAllocation = Tavrin::Testing::LiveHeapBytes() - before;
            bytesPerTransport = before - beforeTransport;
        }
    }

    // Our side: each allocation keeps Window messages in flight.
    std::function<void(Flow&)> send = [&](Flow& flow) {
        if (flow.sent == Messages)
            return;
        ++flow.sent;
        client->AsyncSendTo(flow.route, Tavrin::Utility::ConstBufferDescriptor(flow.out.data(), flow.out.size()),
                            flow.peer.ToUdpEndpoint(), [](const boost::system::error_code&, std::size_t) {});
    };
    std::function<void(Flow&)> receive = [&](Flow& flow) {
        client->AsyncReceiveFrom(flow.route, Tavrin::Utility::MutableBufferDescriptor(flow.in.data(), flow.in.size()),
                                 flow.sender, [&](const boost::system::error_code& e, std::size_t) {
                                     if (e)
                                         return;
                                     ++flow.received;
                                     send(flow);
                                     receive(flow);
                                 });
    };
    const auto start = std::chrono::steady_clock::now();
    for (Flow& flow : flows)
    {
        receive(flow);
        for (std::size_t w = 0; w < Window; ++w)
            send(flow);
    }
    std::size_t last = 0;
    auto lastChange = std::chrono::steady_clock::now();
    drive([&] {
        std::size_t total = 0;
        for (const Flow& flow : flows)
            total += flow.received;
        if (total != last)
        {
            last = total;
            lastChange = std::chrono::steady_clock::now();
        }
        // A lost message leaves its window slot empty: end when nothing moves for 1 s.
        return total == Allocations * Messages || std::chrono::steady_clock::now() - lastChange > std::chrono::seconds(1);
    });
    const double ours = std::chrono::duration<double>(lastChange - start).count();
    const std::size_t oursSent = Allocations * Messages;

    Tavrin::Testing::TemporaryDirectory dir;
    const std::string output = (dir.Path() / "uclient.log").string();
    const auto referenceStart = std::chrono::steady_clock::now();
    {
        Tavrin::Testing::ChildProcess uclient(
            std::vector<std::string>{Tavrin::Testing::OutsideProgram("turnutils_uclient"), "-u", "alice", "-w",
                                     "secret", "-p", std::to_string(coturn.Endpoint().port()), "-e", "127.0.0.1", "-r",
                                     std::to_string(peerPort), "-l", std::to_string(Size), "-z", "1", "-m",
                                     std::to_string(Allocations), "-n", std::to_string(Messages), "-c", "127.0.0.1"},
            {}, Tavrin::Testing::ChildProcess::FileOutput, output);
        uclient.Wait();
    }
    const double reference = std::chrono::duration<double>(std::chrono::steady_clock::now() - referenceStart).count();
    std::ifstream log(output);
    const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    const std::size_t lostAt = text.find("Total lost packets ");
    const std::string lostLine =
        lostAt == std::string::npos ? "no loss line" : text.substr(lostAt, text.find('\n', lostAt) - lostAt);

    std::printf("ours: %zu of %zu echoed, %.0f messages/s (lost %zu)\n", last, oursSent, last / ours, oursSent - last);
    std::printf("turnutils_uclient -m %zu: %zu messages, %.0f messages/s (%s)\n", Allocations, oursSent,
                oursSent / reference, lostLine.c_str());
    std::printf("ratio %.3f (goal >= 1.0)\n", (last / ours) / (oursSent / reference));
    std::printf("heap bytes per UDP allocation with 16 channels: %lld (goal <= 65539 + 16384)\n",
                static_cast<long long>(bytesPerAllocation));
    std::printf("heap bytes of the UDP transport it was made on: %lld\n", static_cast<long long>(bytesPerTransport));
    for (const Flow& flow : flows)
        client->ReleaseAllocation(flow.route);
    settle();
    turn.stack.client->Stop();
    return 0;
}
