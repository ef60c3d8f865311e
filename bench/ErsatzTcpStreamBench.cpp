// The reliable datagram stream on loopback against raw UDP over the same sockets in
// the same run: the 1-byte echo, median and p99 (goal: median at most twice raw
// UDP's), with the heap allocations per datagram of each echo. Its heap per
// datagram in bulk is measured by ErsatzTcpLinkBench.

#include "Support/AllocationCounter.h"
#include "Support/RunCollector.h"
#include "Support/UdpLoopbackPair.h"

#include "Net/ReliableDatagram/ErsatzTcpStreamChannel.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_service.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>


namespace {

typedef Tavrin::Bench::UdpLoopbackPair ChannelPair;

// Sorts the samples in place and picks by index, with no interpolation: 3000 samples give the
// median at index 1500 and p99 at index 2970. An empty vector sets neither counter. For a
// non-empty one size * 99 / 100 stays below size, so a single sample serves as both values.
void SetPercentiles(benchmark::State& state, std::vector<double>& samples)
{
    std::sort(samples.begin(), samples.end());
    if (samples.empty())
        return;
    state.counters["median_us"] = samples[samples.size() / 2];
    state.counters["p99_us"] = samples[samples.size() * 99 / 100];
}

// Heap allocations per datagram written by either end, over the timed loop.
class EchoHeap
{
public:
    // The baselines are taken at construction, so the object has to be created after the pair is
    // set up and right before the loop; whatever was allocated or written earlier is subtracted
    // out in Report.
    explicit EchoHeap(const ChannelPair& p) : m_p(p), m_allocations(Count()), m_datagrams(Datagrams()) {}

    void Report(benchmark::State& state) const
    {
        // The floor of 1 keeps the division defined when nothing was written since construction.
        const std::uint64_t datagrams = std::max<std::uint64_t>(Datagrams() - m_datagrams, 1);
        state.counters["allocations_per_datagram"] = double(Count() - m_allocations) / double(datagrams);
    }

private:
    static std::uint64_t Count() { return Tavrin::Bench::AllocationCount().load(); }
    std::uint64_t Datagrams() const { return m_p.a->datagramsWritten + m_p.b->datagramsWritten; }

    // Declared before the two baselines because members are initialised in declaration order and
    // Datagrams() reads through m_p. It is a reference, so the pair must outlive this object.
    const ChannelPair& m_p;
    const std::uint64_t m_allocations, m_datagrams;
};

// One iteration is a full round trip: a writes a byte, b's read handler writes it back, and a's
// read handler sets done. The calls only start the operations; their handlers run while RunUntil
// drives the pair's service on this thread.
void RawUdpEcho(benchmark::State& state)
{
    ChannelPair p;
    char out = 'x', atB = 0, back = 0;
    std::vector<double> samples;
    const EchoHeap heap(p);
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        bool done = false;
        // Both reads are started before the write that sets the exchange going. The reply is sent
        // from the buffer that was read into, so atB lives outside the loop and stays valid while
        // that write is pending.
        p.b->async_read_message(boost::asio::buffer(&atB, 1), [&](const boost::system::error_code&, std::size_t) {
            p.b->async_write_message(boost::asio::buffer(&atB, 1), [](const boost::system::error_code&, std::size_t) {});
        });
        p.a->async_read_message(boost::asio::buffer(&back, 1),
                                [&](const boost::system::error_code&, std::size_t) { done = true; });
        p.a->async_write_message(boost::asio::buffer(&out, 1), [](const boost::system::error_code&, std::size_t) {});
        p.RunUntil([&] { return done; });
        samples.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    // Reported before the percentiles and the aborts, so that allocations made by those steps stay
    // out of the count.
    heap.Report(state);
    SetPercentiles(state, samples);
    // The handlers hold references to the local buffers, so cancelled operations are completed
    // here, while those buffers still exist. A stopped service would return from poll at once,
    // hence the restart first.
    p.a->abort();
    p.b->abort();
    p.service.restart();
    p.service.poll();
}

// Puts a stream on top of each end of a loopback pair and, on destruction, keeps the service
// running until the streams have let go of the channels.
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
        // Closing a stream needs the service to run, so it is driven in 10 ms slices until this
        // pair holds the last reference to both channels. The 12 second limit stops a channel that
        // is never released from hanging the benchmark. The restart in each pass matters because
        // run_for leaves the service stopped.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(12);
        while ((channels.a.use_count() > 1 || channels.b.use_count() > 1) && std::chrono::steady_clock::now() < until)
        {
            channels.service.restart();
            channels.service.run_for(std::chrono::milliseconds(10));
        }
    }

    // Declared before the streams, so it is built before they are created from it and destroyed
    // after them.
    ChannelPair channels;
    Tavrin::IO::Channels::IStreamChannelPtr a, b;
};

// Mirrors RawUdpEcho step by step so that the two medians differ by the stream layer alone. With
// one-byte buffers a successful read_some or write_some moves the whole message, so no loop for
// partial transfers is needed.
void StreamEcho(benchmark::State& state)
{
    StreamPairOnLoopback p;
    char out = 'x', atB = 0, back = 0;
    std::vector<double> samples;
    // Created after both streams, which leaves their construction out of the allocation count.
    const EchoHeap heap(p.channels);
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
    heap.Report(state);
    SetPercentiles(state, samples);
}

// The fixed iteration count becomes part of the run's name, as in "RawUdpEcho/iterations:3000",
// and main looks the results up by that name. Change the count here and in main together.
BENCHMARK(RawUdpEcho)->Iterations(3000)->Unit(benchmark::kMicrosecond);
BENCHMARK(StreamEcho)->Iterations(3000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Tavrin::Bench::RunCollector runs;
    benchmark::RunSpecifiedBenchmarks(&runs);
    // A benchmark left out by a command-line filter has no result to find, so both pointers are
    // tested before use.
    const Tavrin::Bench::RunResult* rawEcho = runs.Find("RawUdpEcho/iterations:3000");
    const Tavrin::Bench::RunResult* streamEcho = runs.Find("StreamEcho/iterations:3000");
    // The raw median is the divisor and must be above zero. Medians of 30 us for the stream and 20
    // us for raw UDP would print 1.50, within the goal.
    if (rawEcho && streamEcho && rawEcho->Counter("median_us") > 0)
        std::printf("1-byte echo: stream / raw UDP median = %.2f (%.1f us against %.1f us; goal <= 2); p99 %.1f us "
                    "against %.1f us\n",
                    streamEcho->Counter("median_us") / rawEcho->Counter("median_us"), streamEcho->Counter("median_us"),
                    rawEcho->Counter("median_us"), streamEcho->Counter("p99_us"), rawEcho->Counter("p99_us"));
    if (rawEcho && streamEcho)
        std::printf("heap per datagram in the 1-byte echo: stream %.2f allocations, raw UDP %.2f; difference %.2f\n",
                    streamEcho->Counter("allocations_per_datagram"), rawEcho->Counter("allocations_per_datagram"),
                    streamEcho->Counter("allocations_per_datagram") - rawEcho->Counter("allocations_per_datagram"));
    benchmark::Shutdown();
    return 0;
}
