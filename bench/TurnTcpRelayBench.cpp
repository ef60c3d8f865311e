// MB/s through TurnClientChannel over an RFC 6062 data connection through coturn to a
// socat echo, against the same data connection driven through its bare
// TcpStreamChannel in the same run (the reference). Each round writes 256 KiB and
// reads its echo before the next (coturn at times stops reading a data connection
// that holds much in flight). A measurement is 32 rounds (8 MiB each way); the two
// sides measure in 21 pairs, the one to go first alternating from pair to pair, and
// the ratio is the median of the pairs' ratios: one pair caught by a hiccup of
// coturn, socat or the machine moves it little. Goal: ratio >= 0.9. Also prints the
// heap bytes a TCP allocation (with its control connection) and one data connection
// hold.

#include "Support/LiveHeapCounter.h"
#include "Support/PairedRounds.h"

#include "Net/Stun/CoturnTestServer.h"
#include "Net/Stun/StunClientTurnStackFixture.h"
#include "Net/Stun/StunRealTransports.h"
#include "Net/Stun/StunTransportProtocolFactory.h"
#include "Net/Stun/StunTransportProtocolRawUdpFactory.h"
#include "Net/Turn/Client/TurnClient.h"
#include "Net/Turn/Client/TurnClientChannel.h"
#include "Net/Turn/Client/TurnClientCredentialsManager.h"
#include "Net/Turn/Client/TurnClientTcpAllocation.h"
#include "Net/Turn/StunTransportProtocolTurnTcpFactory.h"
#include "Net/Turn/TurnRealTimeDriving.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <stdexcept>
#include <vector>

#include <poll.h>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;
using Tavrin::Net::Turn::Testing::DriveInRealTime;

namespace {

const boost::asio::ip::address Loopback = boost::asio::ip::make_address("127.0.0.1");
const std::size_t Step = 256 << 10;
const std::size_t Rounds = 32; // 8 MiB each way per measurement
const int Pairs = 21;

struct Bench
{
    boost::asio::io_context service;
    StunRealTransports transports{service};

    bool Drive(const std::function<bool()>& done) { return DriveInRealTime(service, done, std::chrono::seconds(20)); }
    // Runs what is due for a moment.
    void Settle() { DriveInRealTime(service, [] { return false; }, std::chrono::milliseconds(200)); }

    // count echoed steps through the channel.
    void Measure(Tavrin::IO::Channels::IStreamChannel& channel, const std::string& step, std::size_t count)
    {
        std::vector<char> buffer(65536);
        for (std::size_t round = 0; round < count; ++round)
        {
            bool written = false;
            boost::asio::async_write(channel, boost::asio::buffer(step),
                                     [&](const boost::system::error_code& e, std::size_t) { written = !e; });
            std::size_t in = 0;
            bool failed = false;
            std::function<void()> read = [&] {
                channel.async_read_some(boost::asio::buffer(buffer), [&](const boost::system::error_code& e,
                                                                         std::size_t n) {
                    in += n;
                    if (e)
                        failed = true;
                    else if (in < step.size())
                        read();
                });
            };
            read();
            if (!Drive([&] { return (written && in >= step.size()) || failed; }) || failed)
                throw std::runtime_error("the echo stalled");
        }
    }
};

} // namespace

int main()
{
    CoturnTestServer coturn("lt-cred-mech\nrealm=corvath.test\nuser=alice:secret\nallow-loopback-peers\n");
    const std::uint16_t echoPort = FreeLoopbackPort();
    Tavrin::Testing::ChildProcess echo("exec " + Tavrin::Testing::OutsideProgram("socat") + " TCP-LISTEN:" +
                                       std::to_string(echoPort) + ",bind=127.0.0.1,reuseaddr,fork PIPE");
    ::poll(nullptr, 0, 500);

    Bench bench;
    const auto factory = boost::make_shared<StunTransportProtocolFactory>(
        bench.service, boost::make_shared<StunTransportProtocolRawUdpFactory>(),
        boost::make_shared<Turn::StunTransportProtocolTurnTcpFactory>());
    const auto credentials = boost::make_shared<Turn::Client::TurnClientCredentialsManager>();
    StunClientTurnStack turn(bench.service, bench.transports.NewProtocol(), credentials, bench.transports.manager,
                             factory);
    const auto client = boost::make_shared<Turn::Client::TurnClient>(turn.stack.client, credentials);
    client->SetCredentials("corvath.test", "alice", "secret");
    client->Start();

    const std::int64_t beforeAllocation = Tavrin::Testing::LiveHeapBytes();
    boost::optional<StunTransportId> route;
    bool allocated = false;
    client->AllocateOnNewTransport(StunEndPoint(StunProtocolType::Tcp, StunAddress(Loopback), coturn.Endpoint().port()),
                                   StunProtocolType::Tcp, StunAddressFamily::IPv4,
                                   [&](const boost::system::error_code& e, const boost::optional<StunTransportId>& r,
                                       const boost::optional<StunEndPoint>&, const boost::optional<StunEndPoint>&) {
                                       route = r;
                                       allocated = !e;
                                   });
    if (!bench.Drive([&] { return bool(route) || allocated; }) || !allocated)
        throw std::runtime_error("no allocation");
    bool permitted = false;
    client->CreatePermission(*route, {StunAddress(Loopback)}, [&](const boost::system::error_code& e) { permitted = !e; });
    bench.Drive([&] { return permitted; });
    const std::int64_t afterAllocation = Tavrin::Testing::LiveHeapBytes();

    const StunEndPoint peer(StunProtocolType::Tcp, StunAddress(Loopback), echoPort);
    boost::optional<boost::system::error_code> connected;
    client->Connect(*route, peer, [&](const boost::system::error_code& e, const StunTransportId&, const StunEndPoint&) {
        connected = e;
    });
    if (!bench.Drive([&] { return bool(connected); }) || *connected)
        throw std::runtime_error("no data connection");
    bench.Settle();
    const std::int64_t afterConnection = Tavrin::Testing::LiveHeapBytes();

    const auto allocation =
        boost::dynamic_pointer_cast<Turn::Client::TurnClientTcpAllocation>(client->FindTcpAllocation(*route));
    const Tavrin::IO::Channels::IStreamChannelPtr bare = allocation->GetDataChannel(peer);
    Turn::Client::TurnClientChannel channel(client, *route, peer);

    std::string step(Step, '\0');
    std::mt19937 random(6062);
    for (char& c : step)
        c = static_cast<char>(random());
    // One warm-up measurement of each first, not counted: the first rounds of a
    // connection run slower.
    const Tavrin::Bench::PairedResult paired = Tavrin::Bench::MeasurePairedRounds(
        [&](std::size_t steps) { bench.Measure(channel, step, steps); },
        [&](std::size_t steps) { bench.Measure(*bare, step, steps); }, Pairs, Rounds);
    const double stepMegabytes = double(Step) / 1e6;
    std::printf("TurnClientChannel median %.1f MB/s, bare TcpStreamChannel median %.1f MB/s over %d pairs\n",
                paired.oursRate.median * stepMegabytes, paired.referenceRate.median * stepMegabytes, Pairs);
    std::printf("pair ratios: lowest %.3f, highest %.3f\n", paired.ratio.lowest, paired.ratio.highest);
    std::printf("ratio %.3f (median of the pairs; goal >= 0.9)\n", paired.ratio.median);
    std::printf("heap bytes per TCP allocation (with its control connection): %lld\n",
                static_cast<long long>(afterAllocation - beforeAllocation));
    std::printf("heap bytes per data connection: %lld\n", static_cast<long long>(afterConnection - afterAllocation));
    client->ReleaseAllocation(*route);
    bench.Settle();
    turn.stack.client->Stop();
    return 0;
}
