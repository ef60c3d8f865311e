// Messages per second through the loopback link's MessageChannelReader over loopback
// TCP, for 10-byte and 64 KiB payloads. A writer thread sends the frames through a
// plain blocking socket; the reader under test cuts them out of a TcpStreamChannel
// behind a ManagedStreamChannel. The reference is a bare loop of exact reads (the
// 8 header bytes, then as many payload bytes as the header says) on the same
// channel type, measured in the same run. The ratio reader / bare loop is printed at
// the end (goal: at least 0.9), with the heap allocations per message of both: the
// reader reuses one buffer, so it should add none to what the channel's reads cost.

#include "IO/Channels/ManagedStreamChannel.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "Support/AllocationCounter.h"
#include "Support/RunCollector.h"
#include "Tavrin.Corvath/RemoteControl/MessageChannelReader.h"
#include "Tavrin.Corvath/RemoteControl/RCMessageHeader.h"
#include "Utility/Buffers/Serialization.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_service.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using boost::asio::ip::tcp;
using Tavrin::IO::Channels::ManagedStreamChannel;
using Tavrin::IO::Channels::ManagedStreamChannelPtr;
using Tavrin::Net::Sockets::TcpSocket;
using Tavrin::RemoteControl::MessageChannelReader;
using Tavrin::RemoteControl::RCMessageHeader;

// About 1 GiB of payload for the large frames, and enough small ones to take a
// comparable time.
std::size_t MessagesFor(std::size_t payload)
{
    return payload >= 65536 ? 16384 : 400000;
}

// The frames of one run, written in blocks of whole frames, then the sending side
// is shut down.
void WriteFrames(tcp::socket& socket, std::size_t payload, std::size_t messages)
{
    const RCMessageHeader header(RCMessageHeader::VideoPacket, payload);
    const Tavrin::Utility::SimpleBuffer headerBytes = Tavrin::Utility::SerializeToBuffer(header);
    const std::size_t frame = RCMessageHeader::HeaderSize + payload;
    const std::size_t perBlock = std::max<std::size_t>(1, (256 * 1024) / frame);
    std::vector<char> block(perBlock * frame, 'p');
    for (std::size_t i = 0; i < perBlock; ++i)
        std::memcpy(block.data() + i * frame, headerBytes.GetData(), RCMessageHeader::HeaderSize);
    for (std::size_t sent = 0; sent < messages; sent += perBlock)
    {
        const std::size_t count = std::min(perBlock, messages - sent);
        boost::asio::write(socket, boost::asio::buffer(block.data(), count * frame));
    }
    socket.shutdown(tcp::socket::shutdown_send);
}

// A connected pair on loopback: the blocking writer's socket and our channel over
// the accepted one.
struct Connection
{
    explicit Connection(boost::asio::io_service& service) : writer(service)
    {
        tcp::acceptor acceptor(service, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
        writer.connect(acceptor.local_endpoint());
        const boost::shared_ptr<TcpSocket> accepted = boost::make_shared<TcpSocket>(service);
        acceptor.accept(*accepted);
        channel = boost::make_shared<ManagedStreamChannel>(
            boost::make_shared<Tavrin::Net::Sockets::TcpStreamChannel>(accepted, 0));
    }

    tcp::socket writer;
    ManagedStreamChannelPtr channel;
};

// The reader under test, counting the messages it delivers.
class ReaderUnderTest
{
public:
    explicit ReaderUnderTest(const ManagedStreamChannelPtr& channel)
        : m_reader(boost::make_shared<MessageChannelReader>(channel))
    {
    }

    void Start()
    {
        m_reader->Start([this](const boost::system::error_code& error, RCMessageHeader::RCMessageType,
                               const Tavrin::Utility::ConstBufferDescriptor&) {
            if (!error)
                ++messages;
        });
    }

    std::size_t messages = 0;

private:
    boost::shared_ptr<MessageChannelReader> m_reader;
};

// The reference: one exact read of a header, one of its payload, into one buffer.
class BareLoop
{
public:
    explicit BareLoop(const ManagedStreamChannelPtr& channel)
        : m_channel(channel), m_buffer(boost::make_shared<Tavrin::Utility::SimpleBuffer>(409600))
    {
    }

    void Start() { ReadHeader(); }

    std::size_t messages = 0;

private:
    void ReadHeader()
    {
        m_channel->AsyncRead(m_buffer, 0, RCMessageHeader::HeaderSize,
                             [this](const boost::system::error_code& error, std::size_t) {
                                 if (error)
                                     return;
                                 const RCMessageHeader header(Tavrin::Utility::ConstBufferDescriptor(*m_buffer), 0);
                                 m_length = header.GetLength();
                                 ReadPayload();
                             });
    }

    void ReadPayload()
    {
        m_channel->AsyncRead(m_buffer, 0, m_length, [this](const boost::system::error_code& error, std::size_t) {
            if (error)
                return;
            ++messages;
            ReadHeader();
        });
    }

    ManagedStreamChannelPtr m_channel;
    boost::shared_ptr<Tavrin::Utility::SimpleBuffer> m_buffer;
    std::size_t m_length = 0;
};

// One transfer per iteration: the reading side starts, the writer thread sends, and
// this thread serves the I/O until the reading side has nothing left to wait for.
// Reports messages per second and the heap allocations per message made meanwhile
// (the writer thread adds a handful per run, its blocking writes none).
template <typename Reading>
void Messages(benchmark::State& state)
{
    const std::size_t payload = static_cast<std::size_t>(state.range(0));
    const std::size_t messages = MessagesFor(payload);
    std::uint64_t allocations = 0;
    for (auto _ : state)
    {
        boost::asio::io_service service;
        Connection connection(service);
        Reading reading(connection.channel);
        const std::uint64_t before = Tavrin::Bench::AllocationCount().load();
        const auto begin = std::chrono::steady_clock::now();
        reading.Start();
        std::thread writing([&] { WriteFrames(connection.writer, payload, messages); });
        service.run();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        allocations += Tavrin::Bench::AllocationCount().load() - before;
        writing.join();
        state.SetIterationTime(seconds);
        if (reading.messages != messages)
            throw std::runtime_error("messages were lost");
    }
    const double total = static_cast<double>(state.iterations() * messages);
    state.counters["messages_per_second"] = benchmark::Counter(total, benchmark::Counter::kIsRate);
    state.counters["allocations_per_message"] = static_cast<double>(allocations) / total;
}

void ReaderMessages(benchmark::State& state)
{
    Messages<ReaderUnderTest>(state);
}

void BareLoopMessages(benchmark::State& state)
{
    Messages<BareLoop>(state);
}

// Each size's reader and bare loop run one after the other, so that a change in the
// machine's load between them stays small.
BENCHMARK(ReaderMessages)->Arg(10)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BareLoopMessages)->Arg(10)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ReaderMessages)->Arg(65536)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BareLoopMessages)->Arg(65536)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    Tavrin::Bench::RunCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::printf("\n");
    for (const char* size : {"10", "65536"})
    {
        const std::string suffix = std::string("/") + size + "/iterations:3/manual_time";
        const Tavrin::Bench::RunResult* reader = collector.Find("ReaderMessages" + suffix);
        const Tavrin::Bench::RunResult* bare = collector.Find("BareLoopMessages" + suffix);
        if (reader == nullptr || bare == nullptr || bare->Counter("messages_per_second") <= 0)
            continue;
        std::printf("%s-byte payloads: reader %.0f msg/s, bare loop %.0f msg/s, ratio %.2f (goal >= 0.9); "
                    "allocations per message: reader %.2f, bare loop %.2f\n",
                    size, reader->Counter("messages_per_second"), bare->Counter("messages_per_second"),
                    reader->Counter("messages_per_second") / bare->Counter("messages_per_second"),
                    reader->Counter("allocations_per_message"), bare->Counter("allocations_per_message"));
    }
    benchmark::Shutdown();
    return 0;
}
