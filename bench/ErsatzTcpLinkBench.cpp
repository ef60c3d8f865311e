// The reliable datagram stream over UDP through the link emulator (tools/netemu), in
// two network namespaces that the benchmark makes itself, each case against its
// named reference measured in the same run:
//
//  - throughput at 50 ms RTT with 0% and 1% loss, against TCP (iperf3 -C cubic at
//    -w 64K and -w 52K) through the same emulator, and against the 65,536-byte
//    receive window's own limit of one window per round trip; goals: at 0%, at least
//    0.85 of the limit and 0.95 of -w 52K; at 1%, at least 1.0 of both;
//  - the same path with 1 MiB receive buffers at both ends, against 1 MiB per round
//    trip: the rate follows window / RTT (the receiving UDP socket gets a buffer of
//    twice the window; its drops are printed with the rate);
//  - the segment size each end reaches and when (interface MTU 1500, then 0), with the
//    probes lost to the peer's read buffer told apart from those the path refused;
//    goal: 1416 within 2 s;
//  - a 2 s outage in bulk at 50 ms: time from the link's return to full rate, against
//    the rate before the outage; goal: under 3 s;
//  - on loopback, heap allocations and bytes per datagram in bulk (counting operator
//    new) against a raw UDP loop over the same kind of channel; goal: none of a
//    datagram's size, at most 2 allocations more.
//
// Needs root (namespaces) and /dev/net/tun for all but the last; run pinned:
//   taskset -c 6-7 build/release/bench/ErsatzTcpLinkBench

#include "Net/ReliableDatagram/EmulatedLink.h"
#include "Support/OutsidePrograms.h"
#include "Support/RunCollector.h"
#include "Support/StreamBulk.h"
#include "Support/UdpLoopbackPair.h"
#include "Support/UdpPeerMessageChannel.h"

#include "Net/ReliableDatagram/ErsatzTcpStreamChannel.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/make_shared.hpp>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <vector>

// Heap allocations with their sizes, for the bulk case: how many, how many bytes, and
// how many of at least the smallest segment's size (a buffer per datagram).
namespace {

const std::size_t DatagramSized = 456;

std::atomic<std::uint64_t> g_allocations{0}, g_allocatedBytes{0}, g_datagramSized{0};

} // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    g_allocatedBytes.fetch_add(size, std::memory_order_relaxed);
    if (size >= DatagramSized)
        g_datagramSized.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using Tavrin::Testing::EmulatedLink;
using Tavrin::Testing::UdpPeerMessageChannel;
using udp = boost::asio::ip::udp;
using Clock = std::chrono::steady_clock;
typedef Tavrin::IO::Channels::IStreamChannelPtr StreamPtr;

namespace {

const double RoundTrip = 0.050; // seconds, 25 ms each way
const double Warmup = 3;        // seconds left out of every rate
const double Measured = 10;     // seconds measured after it

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A UDP channel that watches what the stream sends and what its reads meet: the
// largest payload of a data packet written and when it was first written, reads
// that failed with message_size (a datagram larger than the stream's read buffer)
// and writes the path refused (larger than the interface, don't-fragment set).
class WatchedChannel : public Tavrin::IO::Channels::IMessageChannel,
                       public boost::enable_shared_from_this<WatchedChannel>
{
public:
    explicit WatchedChannel(const boost::shared_ptr<UdpPeerMessageChannel>& inner)
        : IMessageChannel("[WatchedChannel BENCH000] "), m_inner(inner)
    {
    }

    Clock::time_point start = Clock::now();
    std::uint64_t largestPayload = 0;
    double largestPayloadAt = 0; // seconds from start
    std::uint64_t oversizedReads = 0;
    std::uint64_t refusedWrites = 0;

private:
    Tavrin::IO::io_service& GetIOServiceImpl() override { return m_inner->get_io_service(); }
    int GetLockLevelImpl() override { return m_inner->GetLockLevel() + 1; }
    std::size_t GetMaxMessageSizeImpl() override { return m_inner->GetMaxMessageSize(); }

    void AsyncReadMessageImpl(const boost::asio::mutable_buffer& buffer,
                              const Tavrin::IO::Channels::IOHandler& handler) override
    {
        const boost::shared_ptr<WatchedChannel> self = shared_from_this();
        m_inner->async_read_message(buffer, [self, handler](const boost::system::error_code& e, std::size_t n) {
            if (e == boost::asio::error::message_size)
                ++self->oversizedReads;
            handler(e, n);
        });
    }

    void AsyncWriteMessageImpl(const boost::asio::const_buffer& buffer,
                               const Tavrin::IO::Channels::IOHandler& handler) override
    {
        // Header: offset 30 the flags (RST 0x04, PING 0x08, PONG 0x10), offset 31 the
        // header length / 4.
        const unsigned char* bytes = static_cast<const unsigned char*>(buffer.data());
        std::uint64_t payload = 0;
        if (buffer.size() >= 32 && (bytes[30] & 0x1C) == 0)
            payload = buffer.size() - std::min<std::size_t>(buffer.size(), (bytes[31] & 0x0F) * 4u);
        const boost::shared_ptr<WatchedChannel> self = shared_from_this();
        m_inner->async_write_message(buffer, [self, handler, payload](const boost::system::error_code& e,
                                                                      std::size_t n) {
            if (e == boost::asio::error::message_size || e.value() == EMSGSIZE)
                ++self->refusedWrites;
            else if (!e && payload > self->largestPayload)
            {
                self->largestPayload = payload;
                self->largestPayloadAt = Seconds(Clock::now() - self->start);
            }
            handler(e, n);
        });
    }

    void AsyncShutdownWriteImpl(const Tavrin::IO::Channels::SimpleHandler& handler) override
    {
        m_inner->async_shutdown_write(handler);
    }
    void CloseImpl() override { m_inner->close(); }
    void AbortImpl() override { m_inner->abort(); }

    const boost::shared_ptr<UdpPeerMessageChannel> m_inner;
};

// The emulated link with one UDP channel in each namespace, the two connected.
struct LinkChannels
{
    LinkChannels(const std::vector<std::string>& emulatorArguments, int linkMtu)
        : link(TAVRIN_NETEMU, emulatorArguments, linkMtu)
    {
        if (!link.ready)
            return;
        const udp::endpoint a(boost::asio::ip::make_address_v4(EmulatedLink::AddressA), 0);
        const udp::endpoint b(boost::asio::ip::make_address_v4(EmulatedLink::AddressB), 0);
        udpA = link.a.Inside([&] { return UdpPeerMessageChannel::Create(service, a, b); });
        udpB = link.b.Inside([&] { return UdpPeerMessageChannel::Create(service, b, a); });
        udpA->SetPeer(udpB->GetLocalEndpoint());
        udpB->SetPeer(udpA->GetLocalEndpoint());
        watched[0] = boost::make_shared<WatchedChannel>(udpA);
        watched[1] = boost::make_shared<WatchedChannel>(udpB);
    }

    void RunFor(double seconds)
    {
        service.restart();
        service.run_for(std::chrono::microseconds(static_cast<std::int64_t>(seconds * 1e6)));
    }

    // Aborts the streams and lets their last work run.
    void End(StreamPtr* streams, int count)
    {
        for (int i = 0; i < count; ++i)
            if (streams[i])
            {
                streams[i]->abort();
                streams[i].reset();
            }
        RunFor(0.05);
    }

    boost::asio::io_service service;
    EmulatedLink link;
    boost::shared_ptr<UdpPeerMessageChannel> udpA, udpB;
    boost::shared_ptr<WatchedChannel> watched[2];
};

// Gives the UDP socket bound to local a receive buffer of bytes, past the system's
// limit (SO_RCVBUFFORCE, which root may use), and returns what the socket then has;
// 0 when no descriptor of the process is bound there. The channel does not hand its
// socket out, so its descriptor is found by its address.
int ForceReceiveBuffer(const udp::endpoint& local, int bytes)
{
    for (int fd = 3; fd < 4096; ++fd)
    {
        sockaddr_storage address;
        socklen_t length = sizeof address;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.ss_family != AF_INET)
            continue;
        const sockaddr_in& in = reinterpret_cast<const sockaddr_in&>(address);
        if (ntohs(in.sin_port) != local.port() || ntohl(in.sin_addr.s_addr) != local.address().to_v4().to_uint())
            continue;
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
            return 0;
        int size = 0;
        socklen_t sizeLength = sizeof size;
        ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &sizeLength);
        return size;
    }
    return 0;
}

// Datagrams that a namespace's UDP sockets dropped for want of receive buffer.
std::uint64_t ReceiveBufferDrops(const Tavrin::Testing::NetworkNamespace& ns)
{
    return ns.Inside([] {
        // thread-self: the namespace of this thread, not of the process.
        std::ifstream snmp("/proc/thread-self/net/snmp");
        std::string line, names;
        while (std::getline(snmp, line))
        {
            if (line.compare(0, 4, "Udp:") != 0)
                continue;
            if (names.empty())
            {
                names = line;
                continue;
            }
            std::istringstream n(names), v(line);
            std::string name, value;
            while (n >> name && v >> value)
                if (name == "RcvbufErrors")
                    return std::uint64_t(std::strtoull(value.c_str(), nullptr, 10));
        }
        return std::uint64_t(0);
    });
}

bool LinkUsable(benchmark::State& state, const LinkChannels& c)
{
    if (!Tavrin::Testing::TunAvailable())
        state.SkipWithError("/dev/net/tun is not usable: the link emulator needs it");
    else if (!c.link.a.Available() || !c.link.b.Available())
        state.SkipWithError("network namespaces cannot be made here (they need root)");
    else if (!c.link.ready)
        state.SkipWithError("the link emulator did not come up");
    else
        return true;
    return false;
}

std::vector<std::string> PathArguments(double lossPercent, double durationSeconds,
                                       const std::vector<std::string>& more = {})
{
    std::vector<std::string> arguments = {"--delay-ab", "25", "--delay-ba", "25", "--loss", std::to_string(lossPercent),
                                          "--duration", std::to_string(durationSeconds), "--seed", "11"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

typedef Tavrin::Bench::BulkWriter Writer;
typedef Tavrin::Bench::BulkReader Reader;

StreamPtr MakeStream(const boost::shared_ptr<WatchedChannel>& channel, std::uint64_t interfaceMtu,
                     std::uint64_t receiveBuffer)
{
    return receiveBuffer == 65536
               ? Tavrin::Net::ErsatzTcp::ErsatzTcpStreamChannel::Create(channel, interfaceMtu)
               : Tavrin::Net::ErsatzTcp::ErsatzTcpStreamChannel::CreateWithReceiveBuffer(channel, interfaceMtu,
                                                                                       receiveBuffer);
}

// Bulk from a to b for the warm-up and the measured time; Mbit/s over the latter.
void StreamThroughput(benchmark::State& state, double lossPercent, std::uint64_t receiveBuffer)
{
    for (auto _ : state)
    {
        LinkChannels c(PathArguments(lossPercent, Warmup + Measured + 10), 1500);
        if (!LinkUsable(state, c))
            return;
        // A window wider than the usual socket buffer arrives in bursts that buffer
        // drops; the receiving socket gets room for it, as TCP's own buffers grow.
        if (receiveBuffer > 65536)
            state.counters["socket_receive_buffer"] =
                double(ForceReceiveBuffer(c.udpB->GetLocalEndpoint(), int(2 * receiveBuffer)));
        StreamPtr streams[2] = {MakeStream(c.watched[0], 1500, receiveBuffer),
                                MakeStream(c.watched[1], 1500, receiveBuffer)};
        {
            Writer writer(streams[0]);
            Reader reader(streams[1]);
            c.RunFor(Warmup);
            const std::uint64_t before = reader.Received();
            const Clock::time_point from = Clock::now();
            c.RunFor(Measured);
            const double seconds = Seconds(Clock::now() - from);
            state.counters["Mbit_per_s"] = double(reader.Received() - before) * 8 / seconds / 1e6;
            state.counters["receive_buffer_drops"] = double(ReceiveBufferDrops(c.link.b));
            c.End(streams, 2);
        }
    }
}

std::string Iperf3()
{
    const std::string path = Tavrin::Testing::Detail::FindOnPath("iperf3");
    if (path.empty())
        throw std::runtime_error("iperf3 not found: run scripts/setup (it installs iperf3)");
    return path;
}

// iperf3's TCP from a to b at the given socket buffer (-w), cubic, the warm-up left out.
void TcpThroughput(benchmark::State& state, double lossPercent, const std::string& window)
{
    for (auto _ : state)
    {
        LinkChannels c(PathArguments(lossPercent, Warmup + Measured + 10), 1500);
        if (!LinkUsable(state, c))
            return;
        try
        {
            const std::string iperf3 = Iperf3();
            Tavrin::Testing::ChildProcess server("exec " + Tavrin::Testing::OutsideProgram("ip") + " netns exec '" +
                                                 c.link.b.Name() + "' " + iperf3 + " -s -1 -B " +
                                                 EmulatedLink::AddressB + " -p 5201 >/dev/null 2>&1");
            const std::string command = iperf3 + " -c " + EmulatedLink::AddressB + " -p 5201 -C cubic -w " + window +
                                        " -t " + std::to_string(int(Warmup + Measured)) + " -O " +
                                        std::to_string(int(Warmup)) + " -J";
            std::string report;
            // The server needs a moment to listen.
            for (int attempt = 0; attempt < 20 && report.empty(); ++attempt)
            {
                ::usleep(100000);
                try
                {
                    report = c.link.a.Exec(command);
                }
                catch (const std::exception&)
                {
                }
            }
            const std::size_t sum = report.rfind("\"sum_received\"");
            const std::size_t bits = sum == std::string::npos ? sum : report.find("\"bits_per_second\":", sum);
            if (bits == std::string::npos)
            {
                state.SkipWithError("iperf3 gave no result");
                return;
            }
            state.counters["Mbit_per_s"] = std::atof(report.c_str() + bits + 18) / 1e6;
        }
        catch (const std::exception& e)
        {
            state.SkipWithError(e.what());
            return;
        }
    }
}

// Bulk both ways for a few seconds: the largest data payload each end sent and when.
void SegmentSize(benchmark::State& state, std::uint64_t interfaceMtu)
{
    for (auto _ : state)
    {
        LinkChannels c(PathArguments(0, 20), 1500);
        if (!LinkUsable(state, c))
            return;
        c.watched[0]->start = c.watched[1]->start = Clock::now();
        StreamPtr streams[2] = {MakeStream(c.watched[0], interfaceMtu, 65536),
                                MakeStream(c.watched[1], interfaceMtu, 65536)};
        {
            Writer writers[2] = {Writer(streams[0]), Writer(streams[1])};
            Reader readers[2] = {Reader(streams[0]), Reader(streams[1])};
            c.RunFor(5);
            for (int i = 0; i < 2; ++i)
            {
                const std::string end = i == 0 ? "a_" : "b_";
                state.counters[end + "segment"] = double(c.watched[i]->largestPayload);
                state.counters[end + "reached_s"] = c.watched[i]->largestPayloadAt;
                // What one end's probes met: the path refused them at its own send, or
                // the peer's read buffer was too small for them.
                state.counters[end + "probes_refused_by_path"] = double(c.watched[i]->refusedWrites);
                state.counters[end + "probes_lost_to_peer_read_buffer"] = double(c.watched[1 - i]->oversizedReads);
            }
            c.End(streams, 2);
        }
    }
}

// Bulk at 50 ms with the link down from 5 s to 7 s; rates in 500 ms windows.
void OutageRecovery(benchmark::State& state)
{
    const double outageStart = 5, outageLength = 2, window = 0.5, step = 0.01;
    for (auto _ : state)
    {
        LinkChannels c(PathArguments(0, 30, {"--outage", "5", "2"}), 1500);
        if (!LinkUsable(state, c))
            return;
        StreamPtr streams[2] = {MakeStream(c.watched[0], 1500, 65536), MakeStream(c.watched[1], 1500, 65536)};
        {
            Writer writer(streams[0]);
            Reader reader(streams[1]);
            std::vector<std::pair<double, std::uint64_t>> samples; // seconds from the emulator's start, bytes
            for (;;)
            {
                c.RunFor(step);
                const double t = Seconds(Clock::now() - c.link.upAt);
                samples.emplace_back(t, reader.Received());
                if (t > outageStart + outageLength + 8)
                    break;
            }
            const auto bytesAt = [&](double t) {
                std::uint64_t bytes = 0;
                for (const auto& s : samples)
                    if (s.first <= t)
                        bytes = s.second;
                return bytes;
            };
            const double before = double(bytesAt(outageStart) - bytesAt(Warmup)) / (outageStart - Warmup);
            const double back = outageStart + outageLength;
            double recovered = -1;
            for (const auto& s : samples)
                if (s.first >= back + window && double(s.second - bytesAt(s.first - window)) / window >= 0.9 * before)
                {
                    recovered = s.first - back;
                    break;
                }
            state.counters["rate_before_Mbit_per_s"] = before * 8 / 1e6;
            state.counters["recovered_after_s"] = recovered;
            c.End(streams, 2);
        }
    }
}

// Loopback: a raw UDP loop of 1400-byte datagrams, then the stream in bulk, each
// counting heap allocations per datagram written.
typedef Tavrin::Bench::UdpLoopbackPair LoopbackPair;

struct HeapCounts
{
    std::uint64_t allocations = g_allocations.load(), bytes = g_allocatedBytes.load(),
                  datagramSized = g_datagramSized.load();

    void Report(benchmark::State& state, std::uint64_t datagrams) const
    {
        const double n = double(std::max<std::uint64_t>(datagrams, 1));
        state.counters["allocations_per_datagram"] = double(g_allocations.load() - allocations) / n;
        state.counters["bytes_per_datagram"] = double(g_allocatedBytes.load() - bytes) / n;
        state.counters["datagram_sized_per_datagram"] = double(g_datagramSized.load() - datagramSized) / n;
    }
};

void RawUdpBulkHeap(benchmark::State& state)
{
    LoopbackPair p;
    std::vector<char> out(1400, 'u'), in(2048);
    const int perIteration = 1000;
    std::uint64_t datagrams = 0;
    const HeapCounts start;
    for (auto _ : state)
        for (int i = 0; i < perIteration; ++i)
        {
            bool received = false;
            p.b->async_read_message(boost::asio::buffer(in),
                                    [&](const boost::system::error_code&, std::size_t) { received = true; });
            p.a->async_write_message(boost::asio::buffer(out), [](const boost::system::error_code&, std::size_t) {});
            p.RunUntil([&] { return received; });
            ++datagrams;
        }
    start.Report(state, datagrams);
    p.a->abort();
    p.b->abort();
    p.service.restart();
    p.service.poll();
}

void StreamBulkHeap(benchmark::State& state)
{
    LoopbackPair p;
    StreamPtr streams[2] = {Tavrin::Net::ErsatzTcp::ErsatzTcpStreamChannel::Create(p.a, 1500),
                            Tavrin::Net::ErsatzTcp::ErsatzTcpStreamChannel::Create(p.b, 1500)};
    const std::uint64_t total = 16 << 20;
    {
        Writer writer(streams[0]);
        Reader reader(streams[1]);
        // Past the handshake, the first flights and the segment-size search.
        p.RunUntil([&] { return reader.Received() >= total; });
        std::uint64_t datagrams = 0;
        const HeapCounts start;
        for (auto _ : state)
        {
            const std::uint64_t datagramsBefore = p.a->datagramsWritten + p.b->datagramsWritten;
            const std::uint64_t target = reader.Received() + total;
            p.RunUntil([&] { return reader.Received() >= target; });
            datagrams += p.a->datagramsWritten + p.b->datagramsWritten - datagramsBefore;
        }
        start.Report(state, datagrams);
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
        for (StreamPtr& s : streams)
        {
            s->abort();
            s.reset();
        }
        p.service.restart();
        p.service.poll();
    }
}

BENCHMARK_CAPTURE(StreamThroughput, Loss0, 0.0, 65536)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(TcpThroughput, Loss0Window64K, 0.0, "64K")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(TcpThroughput, Loss0Window52K, 0.0, "52K")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(StreamThroughput, Loss1, 1.0, 65536)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(TcpThroughput, Loss1Window64K, 1.0, "64K")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(TcpThroughput, Loss1Window52K, 1.0, "52K")->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(StreamThroughput, Loss0ReceiveBuffer1MiB, 0.0, 1 << 20)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(SegmentSize, InterfaceMtu1500, 1500)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(SegmentSize, InterfaceMtu0, 0)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(OutageRecovery)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(RawUdpBulkHeap)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(StreamBulkHeap)->Iterations(4)->Unit(benchmark::kMillisecond);

void PrintThroughput(const Tavrin::Bench::RunCollector& runs, const char* loss, const char* label, double goalLimit,
                     double goal52K)
{
    const auto* stream = runs.FindPrefix(std::string("StreamThroughput/Loss") + loss + "/");
    const auto* tcp64 = runs.FindPrefix(std::string("TcpThroughput/Loss") + loss + "Window64K");
    const auto* tcp52 = runs.FindPrefix(std::string("TcpThroughput/Loss") + loss + "Window52K");
    if (!stream)
        return;
    const double rate = stream->Counter("Mbit_per_s");
    const double limit = 65536 * 8 / RoundTrip / 1e6;
    std::printf("throughput at 50 ms RTT, %s loss: stream %.2f Mbit/s; / window limit %.2f = %.3f (goal >= %.2f)",
                label, rate, limit, rate / limit, goalLimit);
    if (tcp52 && tcp52->Counter("Mbit_per_s") > 0)
        std::printf("; / TCP -w 52K %.2f = %.3f (goal >= %.2f)", tcp52->Counter("Mbit_per_s"),
                    rate / tcp52->Counter("Mbit_per_s"), goal52K);
    if (tcp64 && tcp64->Counter("Mbit_per_s") > 0)
        std::printf("; / TCP -w 64K %.2f = %.3f", tcp64->Counter("Mbit_per_s"), rate / tcp64->Counter("Mbit_per_s"));
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Tavrin::Bench::RunCollector runs;
    benchmark::RunSpecifiedBenchmarks(&runs);

    PrintThroughput(runs, "0", "0%", 0.85, 0.95);
    PrintThroughput(runs, "1", "1%", 1.0, 1.0);
    const auto* narrow = runs.FindPrefix("StreamThroughput/Loss0/");
    if (const auto* wide = runs.FindPrefix("StreamThroughput/Loss0ReceiveBuffer1MiB"))
    {
        const double limit = (1 << 20) * 8 / RoundTrip / 1e6;
        std::printf("1 MiB receive buffer at 50 ms RTT: %.2f Mbit/s; / its window limit %.2f = %.3f (receiving "
                    "socket's buffer %.0f bytes, datagrams it dropped: %.0f)",
                    wide->Counter("Mbit_per_s"), limit, wide->Counter("Mbit_per_s") / limit,
                    wide->Counter("socket_receive_buffer"), wide->Counter("receive_buffer_drops"));
        if (narrow && narrow->Counter("Mbit_per_s") > 0)
            std::printf("; / the 65,536-byte window's rate = %.2f (windows 16x)",
                        wide->Counter("Mbit_per_s") / narrow->Counter("Mbit_per_s"));
        std::printf("\n");
    }
    for (const char* mtu : {"1500", "0"})
        if (const auto* s = runs.FindPrefix(std::string("SegmentSize/InterfaceMtu") + mtu + "/"))
            std::printf("segment size at interface MTU %s (goal 1416 within 2 s): a %.0f at %.2f s, b %.0f at %.2f s; "
                        "probes refused by the path a %.0f b %.0f, lost to the peer's read buffer a %.0f b %.0f\n",
                        mtu, s->Counter("a_segment"), s->Counter("a_reached_s"), s->Counter("b_segment"),
                        s->Counter("b_reached_s"), s->Counter("a_probes_refused_by_path"),
                        s->Counter("b_probes_refused_by_path"), s->Counter("a_probes_lost_to_peer_read_buffer"),
                        s->Counter("b_probes_lost_to_peer_read_buffer"));
    if (const auto* o = runs.FindPrefix("OutageRecovery"))
        std::printf("2 s outage at 50 ms RTT: back to 90%% of the rate before it (%.2f Mbit/s) %.2f s after the "
                    "link's return (goal < 3; -1: never)\n",
                    o->Counter("rate_before_Mbit_per_s"), o->Counter("recovered_after_s"));
    const auto* raw = runs.FindPrefix("RawUdpBulkHeap");
    const auto* stream = runs.FindPrefix("StreamBulkHeap");
    if (raw && stream)
        std::printf("heap per datagram in bulk: stream %.2f allocations, %.0f bytes, %.3f of >= %zu bytes; raw UDP "
                    "%.2f allocations, %.0f bytes, %.3f of >= %zu bytes; difference %.2f allocations (goal: none "
                    "datagram-sized, at most 2 more)\n",
                    stream->Counter("allocations_per_datagram"), stream->Counter("bytes_per_datagram"),
                    stream->Counter("datagram_sized_per_datagram"), DatagramSized,
                    raw->Counter("allocations_per_datagram"), raw->Counter("bytes_per_datagram"),
                    raw->Counter("datagram_sized_per_datagram"), DatagramSized,
                    stream->Counter("allocations_per_datagram") - raw->Counter("allocations_per_datagram"));
    benchmark::Shutdown();
    return 0;
}
