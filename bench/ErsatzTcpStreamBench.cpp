// The reliable datagram stream on loopback, each case against raw UDP over the same
// sockets in the same run: the 1-byte echo (median and p99; goal: median at most
// twice raw UDP's) and the heap allocations per datagram of a bulk transfer (goal: at
// most 2 more than the raw UDP loop's).

#include "Support/AllocationCounter.h"
#include "Support/RunCollector.h"

#include "Net/ReliableDatagram/ErsatzTcpStreamChannel.h"
#include "Support/UdpPeerMessageChannel.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

using Tavrin::Testing::UdpPeerMessageChannel;
using udp = boost::asio::ip::udp;

namespace {

const udp::endpoint Loopback(boost::asio::ip::address_v4::loopback(), 0);

struct ChannelPair
{
    ChannelPair()
    {
        a = UdpPeerMessageChannel::Create(service, Loopback, Loopback);
        b = UdpPeerMessageChannel::Create(service, Loopback, a->GetLocalEndpoint());
        a->SetPeer(b->GetLocalEndpoint());
    }

    void RunUntil(const std::function<bool()>& done)
    {
        while (!done())
        {
            service.restart();
            service.run_one();
        }
    }

    boost::asio::io_service service;
    boost::shared_ptr<UdpPeerMessageChannel> a, b;
};

void SetPercentiles(benchmark::State& state, std::vector<double>& samples)
{
    std::sort(samples.begin(), samples.end());
    if (samples.empty())
        return;
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
}

void RawUdpEcho(benchmark::State& state)
{
    ChannelPair p;
    char out = 'x', atB = 0, back = 0;
    std::vector<double> samples;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        bool done = false;
        p.b->async_read_message(boost::asio::buffer(&atB, 1), [&](const boost::system::error_code&, std::size_t) {
            p.b->async_write_message(boost::asio::buffer(&atB, 1), [](const boost::system::error_code&, std::size_t) {});
        });
        p.a->async_read_message(boost::asio::buffer(&back, 1),
                                [&](const boost::system::error_code&, std::size_t) { done = true; });
        p.a->async_write_message(boost::asio::buffer(&out, 1), [](const boost::system::error_code&, std::size_t) {});
        p.RunUntil([&] { return done; });
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    SetPercentiles(state, samples);
    p.a->abort();
    p.b->abort();
    p.service.restart();
    p.service.poll();
}

struct StreamPairOnLoopback
{
    StreamPairOnLoopback()
        : a(Tavrin::Net::ErsatzTcp::ErsatzTcpStreamChannel::Create(channels.a, 65536))
        , b(Tavrin::Net::ErsatzTcp::ErsatzTcpStreamChannel::Create(channels.b, 65536))
    {
    }

    ~StreamPairOnLoopback()
    {
        a->close();
        b->close();
        a.reset();
        b.reset();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(12);
        while ((channels.a.use_count() > 1 || channels.b.use_count() > 1) && std::chrono::steady_clock::now() < until)
        {
            channels.service.restart();
            channels.service.run_for(std::chrono::milliseconds(10));
        }
    }

    ChannelPair channels;
    Tavrin::IO::Channels::IStreamChannelPtr a, b;
};

void StreamEcho(benchmark::State& state)
{
    StreamPairOnLoopback p;
    char out = 'x', atB = 0, back = 0;
    std::vector<double> samples;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        bool done = false;
        p.b->async_read_some(boost::asio::buffer(&atB, 1), [&](const boost::system::error_code&, std::size_t) {
            p.b->async_write_some(boost::asio::buffer(&atB, 1), [](const boost::system::error_code&, std::size_t) {});
        });
        p.a->async_read_some(boost::asio::buffer(&back, 1),
                             [&](const boost::system::error_code&, std::size_t) { done = true; });
        p.a->async_write_some(boost::asio::buffer(&out, 1), [](const boost::system::error_code&, std::size_t) {});
        p.channels.RunUntil([&] { return done; });
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    SetPercentiles(state, samples);
}

// Raw UDP: end a sends 1400-byte datagrams one after the other, b reads them.
void RawUdpBulkAllocations(benchmark::State& state)
{
    ChannelPair p;
    std::vector<char> out(1400, 'u'), in(2048);
    std::uint64_t allocations = 0, datagrams = 0;
    for (auto _ : state)
    {
        const std::uint64_t before = Tavrin::Bench::AllocationCount().load();
        bool received = false;
        p.b->async_read_message(boost::asio::buffer(in), [&](const boost::system::error_code&, std::size_t) {
            received = true;
        });
        p.a->async_write_message(boost::asio::buffer(out), [](const boost::system::error_code&, std::size_t) {});
        p.RunUntil([&] { return received; });
        allocations += Tavrin::Bench::AllocationCount().load() - before;
        ++datagrams;
    }
    state.counters["allocations_per_datagram"] = double(allocations) / double(datagrams);
    p.a->abort();
    p.b->abort();
    p.service.restart();
    p.service.poll();
}

// The stream: 4 MiB from a to b per iteration, allocations counted against the
// datagrams both ends wrote (data and acknowledgements).
void StreamBulkAllocations(benchmark::State& state)
{
    StreamPairOnLoopback p;
    const std::size_t total = 4 << 20;
    std::vector<char> out(65536, 's'), in(65536);
    std::uint64_t allocations = 0, datagrams = 0;
    for (auto _ : state)
    {
        const std::uint64_t before = Tavrin::Bench::AllocationCount().load();
        const std::uint64_t datagramsBefore = p.channels.a->datagramsWritten + p.channels.b->datagramsWritten;
        std::size_t written = 0, read = 0;
        std::function<void()> write = [&] {
            p.a->async_write_some(boost::asio::buffer(out), [&](const boost::system::error_code& e, std::size_t n) {
                written += n;
                if (!e && written < total)
                    write();
            });
        };
        std::function<void()> readMore = [&] {
            p.b->async_read_some(boost::asio::buffer(in), [&](const boost::system::error_code& e, std::size_t n) {
                read += n;
                if (!e && read < total)
                    readMore();
            });
        };
        write();
        readMore();
        p.channels.RunUntil([&] { return read >= total && written >= total; });
        allocations += Tavrin::Bench::AllocationCount().load() - before;
        datagrams += p.channels.a->datagramsWritten + p.channels.b->datagramsWritten - datagramsBefore;
    }
    state.counters["allocations_per_datagram"] = double(allocations) / double(datagrams);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}

BENCHMARK(RawUdpEcho)->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(StreamEcho)->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(RawUdpBulkAllocations)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(StreamBulkAllocations)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Tavrin::Bench::RunCollector runs;
    benchmark::RunSpecifiedBenchmarks(&runs);
    const Tavrin::Bench::RunResult* rawEcho = runs.Find("RawUdpEcho/iterations:3000");
    const Tavrin::Bench::RunResult* streamEcho = runs.Find("StreamEcho/iterations:3000");
    if (rawEcho && streamEcho && rawEcho->Counter("median_us") > 0)
        std::printf("1-byte echo: stream / raw UDP median = %.2f (%.1f us against %.1f us; goal <= 2); p99 %.1f us "
                    "against %.1f us\n",
                    streamEcho->Counter("median_us") / rawEcho->Counter("median_us"), streamEcho->Counter("median_us"),
                    rawEcho->Counter("median_us"), streamEcho->Counter("p99_us"), rawEcho->Counter("p99_us"));
    const Tavrin::Bench::RunResult* rawBulk = runs.Find("RawUdpBulkAllocations/iterations:20000");
    const Tavrin::Bench::RunResult* streamBulk = runs.Find("StreamBulkAllocations/iterations:10");
    if (rawBulk && streamBulk)
        std::printf("allocations per datagram in bulk: stream %.2f against raw UDP %.2f (goal: at most 2 more)\n",
                    streamBulk->Counter("allocations_per_datagram"), rawBulk->Counter("allocations_per_datagram"));
    benchmark::Shutdown();
    return 0;
}
