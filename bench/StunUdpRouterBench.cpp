// What the raw UDP transport and its router cost on the receive path: 1200-byte
// datagrams per second received on a loopback socket through transport and router
// into a parked application-data read (the read's handler parks the next one),
// against a bare asio async_receive_from loop on the same kind of socket. Both are
// fed by the same sender thread, which keeps a bounded number of datagrams in
// flight, so that nothing is dropped and the receiver never waits for the sender.
// Also printed: the receiver's CPU per datagram, and the heap bytes that one idle
// transport with its router holds (its 65,535-byte receive buffer included).

#include "Support/RunCollector.h"
#include "Net/Sockets/Datagrams/GenericDatagramTransmitter.h"
#include "Net/Sockets/UdpSocket.h"
#include "Net/Stun/IStunProtocol.h"
#include "Net/Stun/StunTransportProtocolRawUdp.h"
#include "Net/Stun/StunUdpTransportProtocolRouter.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <functional>
#include <malloc.h>
#include <string>
#include <thread>
#include <vector>

using Tavrin::Net::UdpEndPoint;
using Tavrin::Net::Sockets::UdpSocket;
using namespace Tavrin::Net::Stun;

namespace {

const std::size_t DatagramSize = 1200;
// Datagrams per benchmark iteration.
const std::uint64_t Batch = 1000;
// Datagrams the sender keeps ahead of the receiver: 120 KB, well inside the
// receive buffer asked for below.
const std::uint64_t Window = 100;
const boost::asio::ip::address Loopback = boost::asio::ip::address_v4::loopback();

boost::shared_ptr<UdpSocket> ReceivingSocket(boost::asio::io_context& service)
{
    const auto socket = boost::make_shared<UdpSocket>(service);
    socket->open(boost::asio::ip::udp::v4());
    socket->set_option(boost::asio::socket_base::receive_buffer_size(1 << 20));
    socket->bind(UdpEndPoint(Loopback, 0));
    return socket;
}

// Sends 1200-byte datagrams to the destination from its own thread while fewer
// than Window of them are unread.
class Sender
{
public:
    Sender(const UdpEndPoint& destination, const std::atomic<std::uint64_t>& received)
        : m_socket(m_service), m_received(received)
    {
        m_socket.open(boost::asio::ip::udp::v4());
        m_socket.bind(UdpEndPoint(Loopback, 0));
        m_thread = std::thread([this, destination] { Run(destination); });
    }
    ~Sender()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    void Run(const UdpEndPoint& destination)
    {
        const std::string payload(DatagramSize, 'p');
        std::uint64_t sent = 0;
        while (!m_stop)
        {
            if (sent - m_received.load(std::memory_order_acquire) >= Window)
            {
                std::this_thread::yield();
                continue;
            }
            boost::system::error_code ignored;
            m_socket.send_to(boost::asio::buffer(payload), destination, 0, ignored);
            ++sent;
        }
    }

    boost::asio::io_context m_service;
    boost::asio::ip::udp::socket m_socket;
    const std::atomic<std::uint64_t>& m_received;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

double ThreadCpuNanoseconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e9 + double(now.tv_nsec);
}

// Runs the service until received has grown by Batch for each iteration; reports
// datagrams per second and the receiving thread's CPU per datagram.
void Measure(benchmark::State& state, boost::asio::io_context& service, std::atomic<std::uint64_t>& received)
{
    const double cpuBefore = ThreadCpuNanoseconds();
    std::uint64_t target = received.load();
    for (auto _ : state)
    {
        target += Batch;
        while (received.load(std::memory_order_relaxed) < target)
            service.run_one();
    }
    const double cpu = ThreadCpuNanoseconds() - cpuBefore;
    const double datagrams = double(state.iterations()) * double(Batch);
    state.SetItemsProcessed(static_cast<std::int64_t>(datagrams));
    state.counters["cpu_ns_per_datagram"] = cpu / datagrams;
}

// The reference: a bare asio receive loop into a 65,535-byte buffer.
void BareAsioReceiveFrom(benchmark::State& state)
{
    boost::asio::io_context service;
    const auto socket = ReceivingSocket(service);
    std::atomic<std::uint64_t> received{0};
    std::vector<char> buffer(65535);
    UdpEndPoint sender;
    std::function<void(const boost::system::error_code&, std::size_t)> loop;
    loop = [&](const boost::system::error_code& error, std::size_t) {
        if (error)
            return;
        received.fetch_add(1, std::memory_order_release);
        socket->async_receive_from(boost::asio::buffer(buffer), sender, loop);
    };
    socket->async_receive_from(boost::asio::buffer(buffer), sender, loop);
    {
        Sender feeder(socket->local_endpoint(), received);
        Measure(state, service, received);
    }
    socket->close();
    service.restart();
    service.poll();
}
BENCHMARK(BareAsioReceiveFrom)->UseRealTime();

// Through StunTransportProtocolRawUdp and StunUdpTransportProtocolRouter, into a
// parked read of the any-remote application-data route (the router still checks
// every datagram for STUN).
void RouterReceiveFromParkedRead(benchmark::State& state)
{
    boost::asio::io_context service;
    const auto socket = ReceivingSocket(service);
    const StunEndPoint local(socket->local_endpoint());
    const auto transport = boost::make_shared<StunTransportProtocolRawUdp>(
        boost::make_shared<Tavrin::Net::Sockets::Datagrams::GenericDatagramTransmitter<UdpSocket>>(socket), local,
        "[StunTransportRawUdp " + local.ToString() + "]");
    const StunUdpTransportProtocolRouterPtr router = StunUdpTransportProtocolRouter::Create(transport);
    router->AddApplicationDataRoute(StunRouteKey());
    std::atomic<std::uint64_t> received{0};
    std::vector<char> buffer(2000);
    UdpEndPoint sender;
    StunIoCompletion read;
    read = [&](const boost::system::error_code& error, std::size_t) {
        if (error)
            return;
        received.fetch_add(1, std::memory_order_release);
        router->AsyncReceiveFrom(Tavrin::Utility::MutableBufferDescriptor(buffer.data(), buffer.size()), &sender,
                                 read);
    };
    router->AsyncReceiveFrom(Tavrin::Utility::MutableBufferDescriptor(buffer.data(), buffer.size()), &sender, read);
    {
        Sender feeder(socket->local_endpoint(), received);
        Measure(state, service, received);
    }
    router->Close();
    service.restart();
    service.poll();
}
BENCHMARK(RouterReceiveFromParkedRead)->UseRealTime();

// A STUN protocol layer that takes nothing, to keep a router receiving.
class IdleProtocol : public IStunProtocol
{
public:
    void SetServerHandler(const IStunProtocolHandlerPtr&, const IStunVocabularyPtr&) override {}
    void SetClientHandler(const IStunProtocolHandlerPtr&, const IStunVocabularyPtr&) override {}
    void Send(const StunTransportId&, const IStunMessagePtr&, const IStunVocabularyPtr&) override {}
    void Receive(const StunTransportId&, const Tavrin::Utility::ConstBufferDescriptor&, std::size_t,
                 std::size_t) override
    {
    }
    void OnTransportError(const StunTransportErrorPtr&, const StunEndPoint&,
                          const boost::optional<StunTransportId>&) override
    {
    }
};

// Heap bytes per idle transport with its router, each with a STUN route and an
// application-data route and its one receive outstanding, over 200 of them; the
// sockets themselves are made (and counted out) first.
void PrintIdleFootprint()
{
    const int count = 200;
    boost::asio::io_context service;
    std::vector<boost::shared_ptr<UdpSocket>> sockets;
    for (int i = 0; i < count; ++i)
        sockets.push_back(ReceivingSocket(service));
    const auto protocol = boost::make_shared<IdleProtocol>();
    std::vector<StunUdpTransportProtocolRouterPtr> routers;
    routers.reserve(count);
    const std::size_t before = mallinfo2().uordblks;
    for (const auto& socket : sockets)
    {
        const StunEndPoint local(socket->local_endpoint());
        const auto transport = boost::make_shared<StunTransportProtocolRawUdp>(
            boost::make_shared<Tavrin::Net::Sockets::Datagrams::GenericDatagramTransmitter<UdpSocket>>(socket), local,
            "[StunTransportRawUdp " + local.ToString() + "]");
        routers.push_back(StunUdpTransportProtocolRouter::Create(transport));
        routers.back()->AddStunRoute(StunRouteKey(), protocol, false);
        routers.back()->AddApplicationDataRoute(StunRouteKey());
        routers.back()->Start();
    }
    const std::size_t after = mallinfo2().uordblks;
    const double perTransport = double(after - before) / count;
    std::printf("idle transport with its router: %.0f bytes (%.0f beyond the 65535-byte receive buffer; goal: at "
                "most 8192 beyond)\n",
                perTransport, perTransport - 65535);
    for (const auto& router : routers)
        router->Close();
    routers.clear();
    service.poll();
}

void PrintRatio(const Tavrin::Bench::RunCollector& runs, const std::string& measured, const std::string& reference)
{
    const Tavrin::Bench::RunResult* m = runs.Find(measured);
    const Tavrin::Bench::RunResult* r = runs.Find(reference);
    if (m == nullptr || r == nullptr || r->Counter("items_per_second") <= 0)
        return;
    std::printf("%s / %s = %.2f datagrams/s (%.0f against %.0f; goal >= 0.8); CPU per datagram %.0f ns against "
                "%.0f ns\n",
                measured.c_str(), reference.c_str(), m->Counter("items_per_second") / r->Counter("items_per_second"),
                m->Counter("items_per_second"), r->Counter("items_per_second"), m->Counter("cpu_ns_per_datagram"),
                r->Counter("cpu_ns_per_datagram"));
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Tavrin::Bench::RunCollector runs;
    benchmark::RunSpecifiedBenchmarks(&runs);
    PrintRatio(runs, "RouterReceiveFromParkedRead/real_time", "BareAsioReceiveFrom/real_time");
    PrintIdleFootprint();
    benchmark::Shutdown();
    return 0;
}
