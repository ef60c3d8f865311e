// What the transport manager and the STUN protocol layer add on the STUN path: Binding
// indications per second from one stack's protocol layer through its manager, the UDP
// router and a raw UDP socket on loopback into a second stack's router, manager
// dispatcher and protocol layer, which hands each to its server side. The reference is
// the same bytes through the two routers alone, in the same run. A fixed number of
// indications is kept in flight: each one received sends the next.
// Also printed: the heap bytes that one more full route costs on an existing record.

#include "Support/RunCollector.h"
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

void RunBatches(benchmark::State& state, boost::asio::io_context& service, const std::uint64_t& received)
{
    std::uint64_t target = received;
    for (auto _ : state)
    {
        target += Batch;
        while (received < target)
            service.run_one();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * Batch));
}

const IStunMessagePtr& Indication()
{
    static const IStunMessagePtr message = CreateStunMessage(StunMessageClass::Indication, StunMessageMethod::Binding);
    return message;
}

// The reference: the indication's bytes sent on one router, received on the other.
void RoutersAlone(benchmark::State& state)
{
    boost::asio::io_context service;
    const auto sending = StunUdpTransportProtocolRouter::Create(LoopbackTransport(service));
    const IStunTransportProtocolPtr receivingTransport = LoopbackTransport(service);
    const StunEndPoint destination = receivingTransport->GetLocalEndPoint();
    const auto receiving = StunUdpTransportProtocolRouter::Create(receivingTransport);
    const auto protocol = boost::make_shared<CountingProtocol>();
    const Tavrin::Utility::ConstBufferDescriptor bytes = Indication()->GetWireBytes();
    const StunTransportSendCompletion sent = [](const StunTransportErrorPtr&, std::size_t) {};
    protocol->onPacket = [&] { sending->AsyncSendStunMessage(bytes, destination, sent); };
    receiving->AddStunRoute(StunRouteKey(), protocol, false);
    receiving->Start();
    for (int i = 0; i < InFlight; ++i)
        protocol->onPacket();
    RunBatches(state, service, protocol->received);
    sending->Close();
    receiving->Close();
    service.restart();
    service.poll();
}
BENCHMARK(RoutersAlone)->UseRealTime();

// Protocol layer, manager and router on both sides.
void ThroughManagersAndProtocols(benchmark::State& state)
{
    boost::asio::io_context service;
    const auto vocabulary = boost::make_shared<StunVocabulary>();
    vocabulary->AddIndicationMethod(StunMessageMethod::Binding, 0);

    const StunTransportManagerPtr senderManager = StunTransportManager::Create(service);
    const auto senderProtocol = boost::make_shared<StunProtocol>(senderManager);
    const IStunTransportProtocolPtr senderTransport = LoopbackTransport(service);
    const StunEndPoint senderLocal = senderTransport->GetLocalEndPoint();
    const auto senderDestination =
        boost::make_shared<StunPacketRouterDestination>(senderProtocol, IStunTransportProtocolFactoryPtr());
    senderManager->AddHalfRoute(senderLocal, senderDestination, StunRouteOptions{});
    senderManager->AddUdpTransport(senderTransport);

    const StunTransportManagerPtr receiverManager = StunTransportManager::Create(service);
    const auto receiverProtocol = boost::make_shared<StunProtocol>(receiverManager);
    const auto handler = boost::make_shared<CountingHandler>();
    receiverProtocol->SetServerHandler(handler, vocabulary);
    const IStunTransportProtocolPtr receiverTransport = LoopbackTransport(service);
    const StunEndPoint receiverLocal = receiverTransport->GetLocalEndPoint();
    const auto receiverDestination =
        boost::make_shared<StunPacketRouterDestination>(receiverProtocol, IStunTransportProtocolFactoryPtr());
    receiverManager->AddHalfRoute(receiverLocal, receiverDestination, StunRouteOptions{});
    receiverManager->AddUdpTransport(receiverTransport);

    const StunTransportId toReceiver(senderLocal, receiverLocal);
    handler->onMessage = [&] { senderProtocol->Send(toReceiver, Indication(), vocabulary); };
    for (int i = 0; i < InFlight; ++i)
        handler->onMessage();
    RunBatches(state, service, handler->received);
    senderManager->Close(toReceiver);
    receiverManager->CloseHalfRoute(receiverLocal);
    service.restart();
    service.poll();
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

void PrintRatio(const Tavrin::Bench::RunCollector& runs, const std::string& measured, const std::string& reference)
{
    const Tavrin::Bench::RunResult* m = runs.Find(measured);
    const Tavrin::Bench::RunResult* r = runs.Find(reference);
    if (m == nullptr || r == nullptr || r->Counter("items_per_second") <= 0)
        return;
    std::printf("%s / %s = %.2f indications/s (%.0f against %.0f; goal >= 0.9)\n", measured.c_str(),
                reference.c_str(), m->Counter("items_per_second") / r->Counter("items_per_second"),
                m->Counter("items_per_second"), r->Counter("items_per_second"));
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Tavrin::Bench::RunCollector runs;
    benchmark::RunSpecifiedBenchmarks(&runs);
    PrintRatio(runs, "ThroughManagersAndProtocols/real_time", "RoutersAlone/real_time");
    PrintBytesPerRoute();
    benchmark::Shutdown();
    return 0;
}
