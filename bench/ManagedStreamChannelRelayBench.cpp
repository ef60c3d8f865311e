// Relay throughput on loopback: a writer sends 1 GiB into one TCP connection, the
// relay under test copies it into a second one, a reader takes it out until end
// of stream. The reference is socat relaying the same kind of connections (both
// socat and the relay move at most 64 KiB per read), measured in the same run. The
// ratio relay / socat is printed at the end; the goal is at least 0.9.

#include "IO/Channels/ManagedStreamChannel.h"
#include "IO/Channels/ManagedStreamChannelRelay.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using boost::asio::ip::tcp;
using Tavrin::Net::ManagedStreamChannelRelay;
using Tavrin::Net::Sockets::TcpSocket;
using Tavrin::Net::Sockets::TcpSocketPtr;

const std::size_t TotalBytes = std::size_t(1) << 30;
const std::size_t ChunkBytes = 256 * 1024;

tcp::endpoint Loopback(unsigned short port)
{
    return tcp::endpoint(boost::asio::ip::address_v4::loopback(), port);
}

// Writes TotalBytes into socket, then shuts its sending side down.
void Write(tcp::socket& socket)
{
    const std::vector<char> chunk(ChunkBytes, 'r');
    for (std::size_t sent = 0; sent < TotalBytes; sent += ChunkBytes)
        boost::asio::write(socket, boost::asio::buffer(chunk));
    socket.shutdown(tcp::socket::shutdown_send);
}

// Reads until end of stream; the byte count.
std::size_t Read(tcp::socket& socket)
{
    std::vector<char> chunk(ChunkBytes);
    std::size_t received = 0;
    boost::system::error_code error;
    while (!error)
        received += socket.read_some(boost::asio::buffer(chunk), error);
    return received;
}

// The seconds from the writer's first byte to the reader's end of stream, with
// writer and reader as clients of the two listeners and relay() joining the two
// accepted connections.
template <typename Writer, typename Reader>
double TimeTransfer(Writer writer, Reader reader)
{
    const auto start = std::chrono::steady_clock::now();
    std::thread writing(writer);
    const std::size_t received = reader();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    writing.join();
    if (received != TotalBytes)
        throw std::runtime_error("the relay lost bytes");
    return seconds;
}

void RelayThroughput(benchmark::State& state)
{
    boost::asio::io_service service;
    std::unique_ptr<boost::asio::io_service::work> work(new boost::asio::io_service::work(service));
    std::vector<std::thread> threads;
    for (int i = 0; i < state.range(0); ++i)
        threads.emplace_back([&service] { service.run(); });

    for (auto _ : state)
    {
        tcp::acceptor in(service, Loopback(0)), out(service, Loopback(0));
        tcp::socket writer(service), reader(service);
        writer.connect(in.local_endpoint());
        reader.connect(out.local_endpoint());
        const TcpSocketPtr from = boost::make_shared<TcpSocket>(service);
        const TcpSocketPtr to = boost::make_shared<TcpSocket>(service);
        in.accept(*from);
        out.accept(*to);
        std::promise<void> finished;
        const boost::shared_ptr<ManagedStreamChannelRelay> relay = boost::make_shared<ManagedStreamChannelRelay>(
            service,
            boost::make_shared<Tavrin::IO::Channels::ManagedStreamChannel>(
                boost::make_shared<Tavrin::Net::Sockets::TcpStreamChannel>(from, 0)),
            boost::make_shared<Tavrin::IO::Channels::ManagedStreamChannel>(
                boost::make_shared<Tavrin::Net::Sockets::TcpStreamChannel>(to, 0)),
            [&finished](const boost::system::error_code&, ManagedStreamChannelRelay::ErrorCause, long long) {
                finished.set_value();
            },
            nullptr);
        relay->Start();
        state.SetIterationTime(TimeTransfer([&] { Write(writer); }, [&] { return Read(reader); }));
        finished.get_future().wait();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalBytes));
    work.reset();
    for (std::thread& thread : threads)
        thread.join();
}

void SocatThroughput(benchmark::State& state)
{
    boost::asio::io_service service;
    for (auto _ : state)
    {
        tcp::acceptor in(service, Loopback(0)), out(service, Loopback(0));
        const std::string command = "exec socat -b 65536 TCP:127.0.0.1:" + std::to_string(in.local_endpoint().port()) +
                                    " TCP:127.0.0.1:" + std::to_string(out.local_endpoint().port());
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        pid_t socat = 0;
        if (::posix_spawn(&socat, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        {
            state.SkipWithError("cannot start socat");
            return;
        }
        tcp::socket writer(service), reader(service);
        in.accept(writer);
        out.accept(reader);
        state.SetIterationTime(TimeTransfer([&] { Write(writer); }, [&] { return Read(reader); }));
        int status = 0;
        ::waitpid(socat, &status, 0);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * TotalBytes));
}

BENCHMARK(RelayThroughput)->Arg(1)->Arg(2)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(SocatThroughput)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// The console output, and each benchmark's bytes per second kept for the ratio.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
        {
            const auto found = run.counters.find("bytes_per_second");
            if (found != run.counters.end())
                throughput[run.benchmark_name()] = found->second.value;
        }
    }

    std::map<std::string, double> throughput;
};

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double socat = 0;
    for (const auto& entry : reporter.throughput)
        if (entry.first.compare(0, 15, "SocatThroughput") == 0)
            socat = entry.second;
    if (socat <= 0)
        return 0;
    std::printf("\nreference: socat -b 65536, %.0f MiB/s\n", socat / (1024 * 1024));
    for (const auto& entry : reporter.throughput)
        if (entry.first.compare(0, 15, "RelayThroughput") == 0)
            std::printf("%s / socat throughput: %.2f (goal >= 0.9)\n", entry.first.c_str(), entry.second / socat);
    benchmark::Shutdown();
    return 0;
}
