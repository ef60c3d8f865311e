// WebSocket channel throughput on loopback TCP: a client channel writes messages one
// after another, a server-role channel on the other end of the connection reads
// them. The reference is the same bytes over the raw TCP stream channels of the same
// connection kind, written and read message by message, in the same run. Printed at
// the end: MB/s for 64 KiB messages and messages/s for 100-byte messages, each with
// its ratio to the raw stream (goal for 64 KiB: at least 0.8).

#include "IO/Channels/ManagedStreamChannel.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "Net/WebSocket/WebSocketChannel.h"
#include "Support/RunCollector.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using boost::asio::ip::tcp;
using Tavrin::IO::Channels::IStreamChannelPtr;
using Tavrin::Net::Sockets::TcpSocket;
using Tavrin::Net::Sockets::TcpSocketPtr;

// Payload of one iteration at the large size: 65536-byte messages give 268435456 / 65536 = 4096
// messages.
const std::size_t TotalBytes = std::size_t(256) << 20;
const std::size_t SmallMessages = 200000;

std::size_t MessageCount(std::size_t messageSize)
{
    // Small messages get a fixed count instead, since 256 MiB in 100-byte pieces would be about
    // 2.7 million messages; 200000 of them carry 20 MB.
    return messageSize >= 1024 ? TotalBytes / messageSize : SmallMessages;
}

// The I/O service with two threads, and a connected pair of loopback sockets.
struct Loopback
{
    boost::asio::io_service service;
    // Keeps run() from returning while no operation is pending, as before the first read. It is
    // built from service, so it must stay declared after it.
    std::unique_ptr<boost::asio::io_service::work> work{new boost::asio::io_service::work(service)};
    std::vector<std::thread> threads;
    TcpSocketPtr client = boost::make_shared<TcpSocket>(service);
    TcpSocketPtr server = boost::make_shared<TcpSocket>(service);

    // Port 0 lets the system pick a free port, which local_endpoint() reads back. One thread can
    // connect before it accepts because the listening socket's backlog completes the connection.
    Loopback()
    {
        tcp::acceptor acceptor(service, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        client->connect(acceptor.local_endpoint());
        acceptor.accept(*server);
        // Two threads let completions of the writing and the reading side run at the same time.
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([this] { service.run(); });
    }

    // Without the work object, run() returns once no operation is outstanding, and the joins wait
    // for that; a read left pending would block here.
    ~Loopback()
    {
        work.reset();
        for (std::thread& thread : threads)
            thread.join();
    }

    IStreamChannelPtr ClientStream() { return boost::make_shared<Tavrin::Net::Sockets::TcpStreamChannel>(client, 0); }
    IStreamChannelPtr ServerStream() { return boost::make_shared<Tavrin::Net::Sockets::TcpStreamChannel>(server, 0); }
};

// Starts count operations one after another; done once the last has completed.
// start(next) begins one operation whose completion calls next(ok).
class Sequence
{
public:
    Sequence(std::size_t count, std::function<void(std::function<void(bool)>)> start)
        : m_left(count), m_start(std::move(start))
    {
    }
    // The initial true stands for a successful predecessor, so a count of 0 finishes at once with
    // success.
    void Run() { Next(true); }
    // Blocks until the chain ends. A promise hands out its future once, so call this once per
    // Sequence.
    bool Wait() { return m_done.get_future().get(); }

private:
    // Runs first on the caller's thread, then wherever completions run. No lock guards m_left
    // because the next operation starts only from the completion of the one before.
    void Next(bool ok)
    {
        // A failure ends the chain early with operations unstarted. With count 2, Run() starts the
        // first, its completion the second, and the second's completion finds m_left at 0 and
        // reports true.
        if (!ok || m_left == 0)
            return m_done.set_value(ok);
        // Counted down before the start, because a completion may call Next on another thread
        // before m_start returns.
        --m_left;
        m_start([this](bool result) { Next(result); });
    }

    std::size_t m_left;
    std::function<void(std::function<void(bool)>)> m_start;
    std::promise<bool> m_done;
};

// Reads start first so that one is already waiting when the first message arrives. The time ends
// when both chains have finished, so it covers delivery and not just handing over the writes.
double TimeBoth(Sequence& writes, Sequence& reads)
{
    const auto start = std::chrono::steady_clock::now();
    reads.Run();
    writes.Run();
    const bool ok = writes.Wait() && reads.Wait();
    if (!ok)
        throw std::runtime_error("a transfer failed");
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void SetCounters(benchmark::State& state, std::size_t messageSize)
{
    const std::size_t count = MessageCount(messageSize);
    // Totals over all iterations; the library divides them by the summed manual time. Three
    // iterations at 65536 bytes give 3 * 4096 * 65536 = 805306368 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * count * messageSize));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
}

void WebSocketChannel(benchmark::State& state)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const std::string message(size, 'w');
    std::vector<char> readBuffer(size);
    for (auto _ : state)
    {
        // A new connection for each iteration; its setup stays outside the manual time. Declared
        // first, it is destroyed last, after the channels and sequences that use its service.
        Loopback loopback;
        const Tavrin::Net::WebSocketChannelPtr writer = Tavrin::Net::WebSocketChannel::Create(loopback.ClientStream());
        const Tavrin::Net::WebSocketChannelPtr reader = boost::make_shared<Tavrin::Net::WebSocketChannel>(
            loopback.ServerStream(), false, boost::chrono::seconds(90), boost::chrono::seconds(45));
        reader->Start();
        Sequence writes(MessageCount(size), [&](std::function<void(bool)> next) {
            writer->async_write_message(boost::asio::buffer(message),
                                        [next](const boost::system::error_code& e, std::size_t) { next(!e); });
        });
        Sequence reads(MessageCount(size), [&](std::function<void(bool)> next) {
            reader->async_read_message(boost::asio::buffer(readBuffer), [next, size](const boost::system::error_code& e,
                                                                                     std::size_t n) {
                // A message of the wrong length counts as a failure, which makes TimeBoth throw
                // instead of reporting a rate.
                next(!e && n == size);
            });
        });
        state.SetIterationTime(TimeBoth(writes, reads));
        // Ends what is still pending on both channels before the Loopback destructor joins its
        // threads.
        writer->abort();
        reader->abort();
    }
    SetCounters(state, size);
}

void RawTcpStream(benchmark::State& state)
{
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const auto message = boost::make_shared<Tavrin::Utility::SimpleBuffer>(std::string(size, 'w'));
    const auto readBuffer = boost::make_shared<Tavrin::Utility::SimpleBuffer>(size);
    for (auto _ : state)
    {
        Loopback loopback;
        Tavrin::IO::Channels::ManagedStreamChannel writer(loopback.ClientStream());
        Tavrin::IO::Channels::ManagedStreamChannel reader(loopback.ServerStream());
        Sequence writes(MessageCount(size), [&](std::function<void(bool)> next) {
            writer.AsyncWrite(message, 0, size, [next](const boost::system::error_code& e, std::size_t) { next(!e); });
        });
        Sequence reads(MessageCount(size), [&](std::function<void(bool)> next) {
            // TCP keeps no message boundaries, so asking for size bytes and checking n stands in
            // for reading one message.
            reader.AsyncRead(readBuffer, 0, size,
                             [next, size](const boost::system::error_code& e, std::size_t n) { next(!e && n == size); });
        });
        state.SetIterationTime(TimeBoth(writes, reads));
    }
    SetCounters(state, size);
}

// The argument, iteration count and manual time become part of the run's name, as in
// WebSocketChannel/65536/iterations:3/manual_time. PrintRatio looks runs up by that text, so
// change both together.
BENCHMARK(WebSocketChannel)->Arg(65536)->Arg(100)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RawTcpStream)->Arg(65536)->Arg(100)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void PrintRatio(const Tavrin::Bench::RunCollector& runs, const char* size, const char* counter, double scale,
                const char* unit)
{
    const Tavrin::Bench::RunResult* ours = runs.Find(std::string("WebSocketChannel/") + size + "/iterations:3/manual_time");
    const Tavrin::Bench::RunResult* raw = runs.Find(std::string("RawTcpStream/") + size + "/iterations:3/manual_time");
    // Prints nothing when a run is absent, for example filtered out on the command line, or when
    // the raw rate would make the division meaningless.
    if (ours == nullptr || raw == nullptr || raw->Counter(counter) <= 0)
        return;
    std::printf("%6s-byte messages: channel %10.1f %s, raw TCP stream %10.1f %s, ratio %.2f\n", size,
                ours->Counter(counter) / scale, unit, raw->Counter(counter) / scale, unit,
                ours->Counter(counter) / raw->Counter(counter));
}

} // namespace

int main(int argc, char** argv)
{
    // Writing to a connection closed by its peer would otherwise kill the process; ignored, it
    // surfaces as an error code.
    std::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Tavrin::Bench::RunCollector runs;
    // The collector takes the place of the display reporter and must be filled before PrintRatio
    // searches it.
    benchmark::RunSpecifiedBenchmarks(&runs);
    std::printf("\nWebSocket channel against the raw TCP stream on loopback (MB = 10^6 bytes):\n");
    PrintRatio(runs, "65536", "bytes_per_second", 1e6, "MB/s");
    PrintRatio(runs, "100", "items_per_second", 1, "msg/s");
    std::printf("goal: ratio >= 0.8 for 65536-byte messages\n");
    benchmark::Shutdown();
    return 0;
}
