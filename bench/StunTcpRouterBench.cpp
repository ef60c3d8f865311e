// What the TCP router and the STUN stream channel cost on the read path: application
// MB/s read from a loopback TCP connection through a framing transport (2-byte
// lengths, 65,535-byte frames, as the ICE-TCP transport delivers them), the TCP router
// (a live STUN handler beside, so every frame is classified) and StunStreamChannel,
// against the same payload read from a bare TcpStreamChannel over loopback. Both are
// fed by a sender thread writing as fast as the connection takes it. Also printed:
// the heap bytes that one idle raw TCP transport with its router holds (its
// 65,555-byte receive buffer included).

#include "Support/RunCollector.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "Net/Stun/IStunProtocol.h"
#include "Net/Stun/StunStreamChannel.h"
#include "Net/Stun/StunTcpTransportProtocolRouter.h"
#include "Net/Stun/StunTransportProtocolRawTcpFactory.h"
#include "StunFramingTestTransport.h"
#include "StunRouterOwnerFake.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <string>
#include <thread>
#include <vector>

using Tavrin::Net::Sockets::TcpSocket;
using Tavrin::Net::Sockets::TcpStreamChannel;
using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;
namespace ip = boost::asio::ip;

namespace {

const ip::address Loopback = ip::address_v4::loopback();
// Application bytes per benchmark iteration.
const std::uint64_t Batch = 4 << 20;
const std::size_t Payload = 65535;
const std::size_t ReadSize = 65536;

// A connected pair on loopback: the receiving socket on service, the sending one
// written by its own thread with the same block again and again until the
// receiver closes.
class Feed
{
public:
    Feed(boost::asio::io_context& service, const std::string& block) : receiving(boost::make_shared<TcpSocket>(service))
    {
        ip::tcp::acceptor acceptor(m_service, ip::tcp::endpoint(Loopback, 0));
        m_sending.connect(acceptor.local_endpoint());
        acceptor.accept(*receiving);
        m_thread = std::thread([this, block] {
            boost::system::error_code error;
            while (!error)
                boost::asio::write(m_sending, boost::asio::buffer(block), error);
        });
    }
    ~Feed()
    {
        boost::system::error_code ignored;
        receiving->close(ignored);
        m_thread.join();
    }

    boost::shared_ptr<TcpSocket> receiving;

private:
    boost::asio::io_context m_service;
    ip::tcp::socket m_sending{m_service};
    std::thread m_thread;
};

// Reads with read(buffer, handler) until Batch more bytes have come, per iteration;
// then stop() ends the outstanding read, whose completion runs here, while the
// buffer and the loop it calls still exist.
void Measure(benchmark::State& state, boost::asio::io_context& service,
             const std::function<void(const boost::asio::mutable_buffer&, const StunIoCompletion&)>& read,
             const std::function<void()>& stop)
{
    std::vector<char> buffer(ReadSize);
    std::uint64_t received = 0;
    bool failed = false;
    bool stopping = false;
    StunIoCompletion loop = [&](const boost::system::error_code& error, std::size_t n) {
        received += n;
        if (stopping)
            return;
        if (error)
            failed = true;
        else
            read(boost::asio::buffer(buffer), loop);
    };
    read(boost::asio::buffer(buffer), loop);
    std::uint64_t target = 0;
    for (auto _ : state)
    {
        target += Batch;
        while (received < target && !failed)
            service.run_one();
    }
    stopping = true;
    stop();
    service.restart();
    service.poll();
    if (failed)
        state.SkipWithError("the stream failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(target));
}

// The reference: the raw payload, no framing, from a bare stream channel.
void BareTcpStreamChannel(benchmark::State& state)
{
    boost::asio::io_context service;
    {
        Feed feed(service, std::string(Payload, 'p'));
        const auto channel = boost::make_shared<TcpStreamChannel>(feed.receiving, 0);
        Measure(
            state, service,
            [&](const boost::asio::mutable_buffer& buffer, const StunIoCompletion& handler) {
                channel->async_read_some(buffer, handler);
            },
            [&] { channel->close(); });
    }
    service.restart();
    service.poll();
}
BENCHMARK(BareTcpStreamChannel)->UseRealTime();

// A STUN handler that takes nothing, to keep the router classifying.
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

// Through the framing transport, StunTcpTransportProtocolRouter and StunStreamChannel.
void RouterStreamChannel(benchmark::State& state)
{
    boost::asio::io_context service;
    {
        Feed feed(service, StunFramingTestTransport::Frame(std::string(Payload, 'p')));
        const StunEndPoint local(feed.receiving->local_endpoint());
        const StunEndPoint remote(feed.receiving->remote_endpoint());
        const auto router = StunTcpTransportProtocolRouter::Create(boost::make_shared<StunFramingTestTransport>(
            boost::make_shared<TcpStreamChannel>(feed.receiving, 0), local, remote));
        const auto protocol = boost::make_shared<IdleProtocol>();
        router->SetStunHandler(protocol, false);
        router->EnableApplicationData();
        router->Start();
        const auto owner = boost::make_shared<StunRouterOwnerFake>(service);
        const StunTransportId id(local, remote);
        owner->manager.tcp[id] = router;
        const auto channel = boost::make_shared<StunStreamChannel>(owner, id);
        Measure(
            state, service,
            [&](const boost::asio::mutable_buffer& buffer, const StunIoCompletion& handler) {
                channel->async_read_some(buffer, handler);
            },
            [&] { router->Close(); });
        owner->manager.tcp.clear();
    }
    service.restart();
    service.poll();
}
BENCHMARK(RouterStreamChannel)->UseRealTime();

// Heap bytes per idle raw TCP transport with its router and its one receive
// outstanding, over 100 connections; the sockets are made (and counted out) first.
void PrintIdleFootprint()
{
    const int count = 100;
    boost::asio::io_context service;
    ip::tcp::acceptor acceptor(service, ip::tcp::endpoint(Loopback, 0));
    std::vector<boost::shared_ptr<TcpSocket>> sockets;
    std::vector<ip::tcp::socket> peers;
    for (int i = 0; i < count; ++i)
    {
        sockets.push_back(boost::make_shared<TcpSocket>(service));
        sockets.back()->connect(acceptor.local_endpoint());
        peers.push_back(acceptor.accept());
    }
    const auto factory = boost::make_shared<StunTransportProtocolRawTcpFactory>();
    const auto protocol = boost::make_shared<IdleProtocol>();
    std::vector<StunTcpTransportProtocolRouterPtr> routers;
    routers.reserve(count);
    const std::size_t before = mallinfo2().uordblks;
    for (const auto& socket : sockets)
    {
        routers.push_back(StunTcpTransportProtocolRouter::Create(factory->CreateTransport(socket)));
        routers.back()->SetStunHandler(protocol, false);
        routers.back()->Start();
    }
    const std::size_t after = mallinfo2().uordblks;
    const double perTransport = double(after - before) / count;
    std::printf("idle TCP transport with its router: %.0f bytes (%.0f beyond the 65555-byte receive buffer)\n",
                perTransport, perTransport - 65555);
    for (const auto& router : routers)
        router->Abort();
    routers.clear();
    service.restart();
    service.poll();
}

void PrintRatio(const Tavrin::Bench::RunCollector& runs, const std::string& measured, const std::string& reference)
{
    const Tavrin::Bench::RunResult* m = runs.Find(measured);
    const Tavrin::Bench::RunResult* r = runs.Find(reference);
    if (m == nullptr || r == nullptr || r->Counter("bytes_per_second") <= 0)
        return;
    std::printf("%s / %s = %.2f MB/s (%.0f against %.0f MB/s; goal >= 0.8)\n", measured.c_str(), reference.c_str(),
                m->Counter("bytes_per_second") / r->Counter("bytes_per_second"), m->Counter("bytes_per_second") / 1e6,
                r->Counter("bytes_per_second") / 1e6);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Tavrin::Bench::RunCollector runs;
    benchmark::RunSpecifiedBenchmarks(&runs);
    PrintRatio(runs, "RouterStreamChannel/real_time", "BareTcpStreamChannel/real_time");
    PrintIdleFootprint();
    benchmark::Shutdown();
    return 0;
}
