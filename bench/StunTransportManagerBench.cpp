// What the transport manager and the STUN protocol layer add on the STUN path: Binding
// indications per second from one stack's protocol layer through its manager, the UDP
// router and a raw UDP socket on loopback into a second stack's router, manager
// dispatcher and protocol layer, which hands each to its server side. The reference is
// the same bytes through the two routers alone, in the same run, the two measured in
// alternating pairs. A fixed number of indications is kept in flight: each one
// received sends the next.
// Also printed: the heap bytes that one more full route costs on an existing record.

#include "Net/Sockets/Datagrams/GenericDatagramTransmitter.h"
#include "Net/Sockets/UdpSocket.h"
#include "Net/Stun/IStunProtocol.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunPacketRouterDestination.h"
#include "Net/Stun/StunProtocol.h"
#include "Net/Stun/StunTransportManager.h"
#include "Net/Stun/StunTransportProtocolRawUdp.h"
#include "Net/Stun/StunUdpTransportProtocolRouter.h"
#include "Net/Stun/StunVocabulary.h"

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <malloc.h>
#include <string>
#include <vector>

using Tavrin::Net::UdpEndPoint;
using Tavrin::Net::Sockets::UdpSocket;
using namespace Tavrin::Net::Stun;

namespace {

const std::uint64_t Batch = 1000;
const int InFlight = 16;
const boost::asio::ip::address Loopback = boost::asio::ip::address_v4::loopback();

IStunTransportProtocolPtr LoopbackTransport(boost::asio::io_context& service)
{
    const auto socket = boost::make_shared<UdpSocket>(service);
    socket->open(boost::asio::ip::udp::v4());
    socket->bind(UdpEndPoint(Loopback, 0));
    const StunEndPoint local(socket->local_endpoint());
    return boost::make_shared<StunTransportProtocolRawUdp>(
        boost::make_shared<Tavrin::Net::Sockets::Datagrams::GenericDatagramTransmitter<UdpSocket>>(socket), local,
        "[StunTransportRawUdp " + local.ToString() + "]");
}

// Counts what reaches it and calls onPacket for each.
class CountingProtocol : public IStunProtocol
{
public:
    std::function<void()> onPacket;
    std::uint64_t received = 0;

    void SetServerHandler(const IStunProtocolHandlerPtr&, const IStunVocabularyPtr&) override {}
    void SetClientHandler(const IStunProtocolHandlerPtr&, const IStunVocabularyPtr&) override {}
    void Send(const StunTransportId&, const IStunMessagePtr&, const IStunVocabularyPtr&) override {}
    void Receive(const StunTransportId&, const Tavrin::Utility::ConstBufferDescriptor&, std::size_t,
                 std::size_t) override
    {
        ++received;
        onPacket();
    }
    void OnTransportError(const StunTransportErrorPtr&, const StunEndPoint&,
                          const boost::optional<StunTransportId>&) override
    {
    }
};

// The server side of the receiving stack.
class CountingHandler : public IStunProtocolHandler
{
public:
    std::function<void()> onMessage;
    std::uint64_t received = 0;

    void OnStunMessage(const StunTransportId&, const IStunMessagePtr&) override
    {
        ++received;
        onMessage();
    }
    void OnTransportFailed(const StunEndPoint&, StunFailureCode) override {}
    void OnRemoteFailed(const StunEndPoint&, const StunEndPoint&, StunFailureCode) override {}
};

// Runs the service until received has grown by count.
void RunUntil(boost::asio::io_context& service, const std::uint64_t& received, std::uint64_t count)
{
    const std::uint64_t target = received + count;
    while (received < target)
        service.run_one();
}

const IStunMessagePtr& Indication()
{
    static const IStunMessagePtr message = CreateStunMessage(StunMessageClass::Indication, StunMessageMethod::Binding);
    return message;
}

// The reference: the indication's bytes sent on one router, received on the other.
class RoutersAloneLoop
{
public:
    RoutersAloneLoop()
        : sending(StunUdpTransportProtocolRouter::Create(LoopbackTransport(service)))
        , receivingTransport(LoopbackTransport(service))
        , receiving(StunUdpTransportProtocolRouter::Create(receivingTransport))
        , protocol(boost::make_shared<CountingProtocol>())
    {
        const StunEndPoint destination = receivingTransport->GetLocalEndPoint();
        const Tavrin::Utility::ConstBufferDescriptor bytes = Indication()->GetWireBytes();
        const StunTransportSendCompletion sent = [](const StunTransportErrorPtr&, std::size_t) {};
        protocol->onPacket = [this, bytes, destination, sent] {
            sending->AsyncSendStunMessage(bytes, destination, sent);
        };
        receiving->AddStunRoute(StunRouteKey(), protocol, false);
        receiving->Start();
        for (int i = 0; i < InFlight; ++i)
            protocol->onPacket();
    }
    ~RoutersAloneLoop()
    {
        sending->Close();
        receiving->Close();
        service.restart();
        service.poll();
    }
    void Run(std::uint64_t count) { RunUntil(service, protocol->received, count); }

private:
    boost::asio::io_context service;
    const boost::shared_ptr<StunUdpTransportProtocolRouter> sending;
    const IStunTransportProtocolPtr receivingTransport;
    const boost::shared_ptr<StunUdpTransportProtocolRouter> receiving;
    const boost::shared_ptr<CountingProtocol> protocol;
};

// Protocol layer, manager and router on both sides.
class ThroughManagersLoop
{
public:
    ThroughManagersLoop()
        : vocabulary(boost::make_shared<StunVocabulary>())
        , senderManager(StunTransportManager::Create(service))
        , senderProtocol(boost::make_shared<StunProtocol>(senderManager))
        , receiverManager(StunTransportManager::Create(service))
        , receiverProtocol(boost::make_shared<StunProtocol>(receiverManager))
        , handler(boost::make_shared<CountingHandler>())
    {
        vocabulary->AddIndicationMethod(StunMessageMethod::Binding, 0);
        const IStunTransportProtocolPtr senderTransport = LoopbackTransport(service);
        const StunEndPoint senderLocal = senderTransport->GetLocalEndPoint();
        senderManager->AddHalfRoute(
            senderLocal, boost::make_shared<StunPacketRouterDestination>(senderProtocol, IStunTransportProtocolFactoryPtr()),
            StunRouteOptions{});
        senderManager->AddUdpTransport(senderTransport);

        receiverProtocol->SetServerHandler(handler, vocabulary);
        const IStunTransportProtocolPtr receiverTransport = LoopbackTransport(service);
        receiverLocal = receiverTransport->GetLocalEndPoint();
        receiverManager->AddHalfRoute(
            receiverLocal,
            boost::make_shared<StunPacketRouterDestination>(receiverProtocol, IStunTransportProtocolFactoryPtr()),
            StunRouteOptions{});
        receiverManager->AddUdpTransport(receiverTransport);

        toReceiver = StunTransportId(senderLocal, receiverLocal);
        handler->onMessage = [this] { senderProtocol->Send(toReceiver, Indication(), vocabulary); };
        for (int i = 0; i < InFlight; ++i)
            handler->onMessage();
    }
    ~ThroughManagersLoop()
    {
        senderManager->Close(toReceiver);
        receiverManager->CloseHalfRoute(receiverLocal);
        service.restart();
        service.poll();
    }
    void Run(std::uint64_t count) { RunUntil(service, handler->received, count); }

private:
    boost::asio::io_context service;
    const boost::shared_ptr<StunVocabulary> vocabulary;
    const StunTransportManagerPtr senderManager;
    const boost::shared_ptr<StunProtocol> senderProtocol;
    const StunTransportManagerPtr receiverManager;
    const boost::shared_ptr<StunProtocol> receiverProtocol;
    const boost::shared_ptr<CountingHandler> handler;
    StunEndPoint receiverLocal;
    StunTransportId toReceiver;
};

template <class Loop>
void RunBatches(benchmark::State& state)
{
    Loop loop;
    for (auto _ : state)
        loop.Run(Batch);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Batch));
}

void RoutersAlone(benchmark::State& state)
{
    RunBatches<RoutersAloneLoop>(state);
}
BENCHMARK(RoutersAlone)->UseRealTime();

void ThroughManagersAndProtocols(benchmark::State& state)
{
    RunBatches<ThroughManagersLoop>(state);
}
BENCHMARK(ThroughManagersAndProtocols)->UseRealTime();

// Heap bytes per full route added to a record that has its router, over 1000 remotes.
void PrintBytesPerRoute()
{
    const int count = 1000;
    boost::asio::io_context service;
    const StunTransportManagerPtr manager = StunTransportManager::Create(service);
    const auto protocol = boost::make_shared<CountingProtocol>();
    const auto destination = boost::make_shared<StunPacketRouterDestination>(protocol, IStunTransportProtocolFactoryPtr());
    const IStunTransportProtocolPtr transport = LoopbackTransport(service);
    const StunEndPoint local = transport->GetLocalEndPoint();
    manager->AddHalfRoute(local, destination, StunRouteOptions{});
    manager->AddUdpTransport(transport);
    std::vector<StunTransportId> ids;
    for (int i = 0; i < count; ++i)
        ids.emplace_back(local, StunEndPoint(StunProtocolType::Udp, StunAddress(Loopback), std::uint16_t(20000 + i)));
    const std::size_t before = mallinfo2().uordblks;
    for (const StunTransportId& id : ids)
        manager->AddFullRoute(id, destination, StunRouteOptions{});
    const std::size_t after = mallinfo2().uordblks;
    std::printf("one more full route on an existing record (manager and router): %.0f bytes\n",
                double(after - before) / count);
    manager->CloseHalfRoute(local);
    service.poll();
}

// The rate of each path over the same number of indications.
double Rate(const std::function<void(std::uint64_t)>& run, std::uint64_t count)
{
    const auto start = std::chrono::steady_clock::now();
    run(count);
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    return static_cast<double>(count) / taken.count();
}

// On a shared machine the rate of either path swings from one second to the next, so
// the two are measured in pairs, back to back, the order alternating from pair to
// pair: both see the same load. The ratio is that of the pairs' median.
void PrintPairedRatio()
{
    const int pairs = 15;
    const std::uint64_t count = 5 * Batch;
    ThroughManagersLoop measured;
    RoutersAloneLoop reference;
    const auto runMeasured = [&](std::uint64_t n) { measured.Run(n); };
    const auto runReference = [&](std::uint64_t n) { reference.Run(n); };
    runMeasured(count);
    runReference(count);
    std::vector<double> ratios;
    double measuredSum = 0;
    double referenceSum = 0;
    for (int i = 0; i < pairs; ++i)
    {
        double m = 0;
        double r = 0;
        if (i % 2 == 0)
        {
            m = Rate(runMeasured, count);
            r = Rate(runReference, count);
        }
        else
        {
            r = Rate(runReference, count);
            m = Rate(runMeasured, count);
        }
        measuredSum += m;
        referenceSum += r;
        ratios.push_back(m / r);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("ThroughManagersAndProtocols / RoutersAlone, %d pairs of %llu indications: median ratio %.2f "
                "(goal >= 0.9), lowest %.2f, highest %.2f; mean rates %.0f against %.0f indications/s\n",
                pairs, static_cast<unsigned long long>(count), ratios[ratios.size() / 2], ratios.front(),
                ratios.back(), measuredSum / pairs, referenceSum / pairs);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    PrintPairedRatio();
    PrintBytesPerRoute();
    benchmark::Shutdown();
    return 0;
}
