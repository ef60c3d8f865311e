// Throughput on loopback: 256 MiB written into one stream channel and read out of
// its other end until end of stream. Under test: two multiple-connection channels
// over one TCP connection (the transport's constants: segments of 32,738 bytes, a
// send buffer of 8 and a read buffer of 4 of them). The reference is the bare TCP
// stream channels of such a connection, moving the same bytes the same way (the
// same 64 KiB writes and reads).
//
// On a shared machine the throughput of either swings by a factor of several from
// one second to the next, so the two are measured in pairs, back to back, the order
// alternating from pair to pair: both see the same load. Printed at the end: the
// ratio channel / bare TCP of the whole time of each (the goal is at least 0.8), and
// the lowest, median and highest ratio of the pairs.

#include "IO/IOService.h"
#include "Net/MultipleConnectionChannel/MultipleConnectionChannel.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "Support/RunCollector.h"
#include "Support/ServiceThreads.h"

#include <benchmark/benchmark.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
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

using Tavrin::IO::Channels::IStreamChannelPtr;
using Tavrin::Net::Sockets::TcpSocket;
using Tavrin::Net::Sockets::TcpStreamChannel;

const std::size_t TotalBytes = std::size_t(256) << 20;
const std::size_t ChunkBytes = 64 * 1024;
const std::size_t SegmentSize = 32738;

// Writes TotalBytes in chunks, then shuts the sending side down; the promise is
// kept when the shut-down completes.
class Writer : public std::enable_shared_from_this<Writer>
{
public:
    explicit Writer(const IStreamChannelPtr& channel) : m_channel(channel), m_chunk(ChunkBytes, 'm') {}
    std::future<void> Start()
    {
        Next();
        return m_done.get_future();
    }

private:
    void Next()
    {
        const std::shared_ptr<Writer> self = shared_from_this();
        if (m_sent == TotalBytes)
            return m_channel->async_shutdown_write([self](const boost::system::error_code&) { self->m_done.set_value(); });
        const std::size_t n = std::min(ChunkBytes, TotalBytes - m_sent);
        m_channel->async_write_some(boost::asio::buffer(m_chunk.data(), n),
                                    [self](const boost::system::error_code& error, std::size_t written) {
                                        self->m_sent += written;
                                        if (error)
                                            return self->m_done.set_value();
                                        self->Next();
                                    });
    }

    const IStreamChannelPtr m_channel;
    const std::vector<char> m_chunk;
    std::size_t m_sent = 0;
    std::promise<void> m_done;
};

// Reads until end of stream or an error; the promise gets the bytes read.
class Reader : public std::enable_shared_from_this<Reader>
{
public:
    explicit Reader(const IStreamChannelPtr& channel) : m_channel(channel), m_chunk(ChunkBytes) {}
    std::future<std::size_t> Start()
    {
        Next();
        return m_done.get_future();
    }

private:
    void Next()
    {
        const std::shared_ptr<Reader> self = shared_from_this();
        m_channel->async_read_some(boost::asio::buffer(m_chunk),
                                   [self](const boost::system::error_code& error, std::size_t n) {
                                       self->m_received += n;
                                       if (error)
                                           return self->m_done.set_value(self->m_received);
                                       self->Next();
                                   });
    }

    const IStreamChannelPtr m_channel;
    std::vector<char> m_chunk;
    std::size_t m_received = 0;
    std::promise<std::size_t> m_done;
};

std::pair<IStreamChannelPtr, IStreamChannelPtr> TcpConnection(Tavrin::IO::io_service& service)
{
    boost::asio::ip::tcp::acceptor acceptor(
        service, boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    const boost::shared_ptr<TcpSocket> client = boost::make_shared<TcpSocket>(service);
    const boost::shared_ptr<TcpSocket> server = boost::make_shared<TcpSocket>(service);
    client->connect(acceptor.local_endpoint());
    acceptor.accept(*server);
    // Nagle off, as on every connection the channel rides in the product (ICE-TCP's
    // and the relay's both switch it off): with it on, the channel's small
    // acknowledgements wait behind unacknowledged data.
    client->set_option(boost::asio::ip::tcp::no_delay(true));
    server->set_option(boost::asio::ip::tcp::no_delay(true));
    return std::make_pair(boost::make_shared<TcpStreamChannel>(client, 0), boost::make_shared<TcpStreamChannel>(server, 0));
}

// The seconds from the first write to the reader's end of stream.
double TimeTransfer(const IStreamChannelPtr& from, const IStreamChannelPtr& to)
{
    const auto start = std::chrono::steady_clock::now();
    std::future<void> written = std::make_shared<Writer>(from)->Start();
    const std::size_t received = std::make_shared<Reader>(to)->Start().get();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    written.wait();
    if (received != TotalBytes)
        throw std::runtime_error("bytes were lost");
    return seconds;
}

double TimeChannelTransfer(Tavrin::IO::io_service& service)
{
    const auto connection = TcpConnection(service);
    const Tavrin::Net::MultipleConnectionChannelPtr a = boost::make_shared<Tavrin::Net::MultipleConnectionChannel>(
        service, SegmentSize, 8 * SegmentSize, 1000, 4 * SegmentSize, 5000, SegmentSize, SegmentSize,
        connection.first, 0, 1000, [](int) {});
    const Tavrin::Net::MultipleConnectionChannelPtr b = boost::make_shared<Tavrin::Net::MultipleConnectionChannel>(
        service, SegmentSize, 8 * SegmentSize, 5000, 4 * SegmentSize, 1000, SegmentSize, SegmentSize,
        connection.second, 0, 1000, [](int) {});
    const double seconds = TimeTransfer(a, b);
    a->abort();
    b->abort();
    return seconds;
}

double TimeBareTcpTransfer(Tavrin::IO::io_service& service)
{
    const auto connection = TcpConnection(service);
    const double seconds = TimeTransfer(connection.first, connection.second);
    connection.first->abort();
    connection.second->abort();
    return seconds;
}

const int Pairs = 6;

// Per pair, the manual time is the channel's; the counters give both throughputs
// over the whole run and the ratios of the pairs.
void ChannelAgainstBareTcp(benchmark::State& state)
{
    Tavrin::Bench::ServiceThreads threads(2);
    double channelSeconds = 0;
    double bareSeconds = 0;
    std::vector<double> ratios;
    for (auto _ : state)
    {
        double channel = 0;
        double bare = 0;
        if (ratios.size() % 2 == 0)
        {
            channel = TimeChannelTransfer(threads.service);
            bare = TimeBareTcpTransfer(threads.service);
        }
        else
        {
            bare = TimeBareTcpTransfer(threads.service);
            channel = TimeChannelTransfer(threads.service);
        }
        state.SetIterationTime(channel);
        channelSeconds += channel;
        bareSeconds += bare;
        ratios.push_back(bare / channel);
    }
    std::sort(ratios.begin(), ratios.end());
    const double mebibytes = static_cast<double>(ratios.size() * TotalBytes) / (1024 * 1024);
    state.counters["channel_MiB_per_s"] = mebibytes / channelSeconds;
    state.counters["bare_MiB_per_s"] = mebibytes / bareSeconds;
    state.counters["ratio"] = bareSeconds / channelSeconds;
    state.counters["lowest_pair"] = ratios.front();
    state.counters["median_pair"] = ratios.size() % 2 == 1
                                        ? ratios[ratios.size() / 2]
                                        : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
    state.counters["highest_pair"] = ratios.back();
}

BENCHMARK(ChannelAgainstBareTcp)->Iterations(Pairs)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    Tavrin::Bench::RunCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const Tavrin::Bench::RunResult* result =
        collector.Find("ChannelAgainstBareTcp/iterations:" + std::to_string(Pairs) + "/manual_time");
    if (result != nullptr)
    {
        std::printf("\nreference: bare TCP stream channel, %.0f MiB/s; multiple-connection channel, %.0f MiB/s\n",
                    result->Counter("bare_MiB_per_s"), result->Counter("channel_MiB_per_s"));
        std::printf("multiple-connection channel / bare TCP throughput: %.2f (goal >= 0.8); pairs %.2f to %.2f, "
                    "median %.2f\n",
                    result->Counter("ratio"), result->Counter("lowest_pair"), result->Counter("highest_pair"),
                    result->Counter("median_pair"));
    }
    benchmark::Shutdown();
    return 0;
}
