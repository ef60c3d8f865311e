// Request/result round trips between two edge endpoints through the local edge service
// (tools/edge), one request in flight at a time, against the reference: the same
// frames echoed by two bare WebSocket channels through the same edge in the same run.
// Both go through TLS, the edge's routing and the same loopback hops; the ratio shows
// what the endpoint's own layers (sending queue, transaction manager, dispatch, frame
// reading and writing) add to a round trip. Prints round trips per second and the
// 99th percentile latency of each, and their ratios.
//
//   build/release/bench/EdgeRoundTripBench

#include "Endpoint/Endpoint.h"
#include "Endpoint/Wire/EndpointAddress.h"
#include "Endpoint/Connection/EndpointIdentity.h"
#include "Endpoint/GeneratedFiles/EndpointSchemas.pb.h"
#include "IO/Channels/IMessageChannel.h"
#include "IO/IOServiceSingleton.h"
#include "Net/WebSocket/AsyncWebSocketConnector.h"
#include "Support/BenchIOThreads.h"
#include "Support/LocalEdgeBench.h"
#include "Support/RunCollector.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <benchmark/benchmark.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Tavrin;
using Endpoint::EndpointAddress;
using Endpoint::EndpointAddressType;
using Endpoint::EndpointMessageId;
namespace Schema = Tavrin::Edge::Endpoint::ProtocolBuffer;

const std::size_t kContentSize = 64;
const std::string kContent(kContentSize, 'c');
const char* const kTopic = "bench/edge";
const char* const kSubtopic = "echo:1";
using Bench::FreshName;
using Bench::Signal;
using Bench::SignalPtr;
using Bench::StopEndpoint;

// Each round trip's wall time; reported as the 99th percentile in microseconds.
class Latencies
{
public:
    void Add(std::chrono::steady_clock::duration d) { m_samples.push_back(std::chrono::duration<double, std::micro>(d).count()); }
    double P99()
    {
        if (m_samples.empty())
            return 0;
        const std::size_t at = std::min(m_samples.size() - 1, m_samples.size() * 99 / 100);
        std::nth_element(m_samples.begin(), m_samples.begin() + static_cast<std::ptrdiff_t>(at), m_samples.end());
        return m_samples[at];
    }

private:
    std::vector<double> m_samples;
};

void Report(benchmark::State& state, Latencies& latencies)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["p99_us"] = latencies.P99();
}

// --- two endpoints ------------------------------------------------------------------

Endpoint::EndpointNetworkConfiguration Configuration(const std::string& id)
{
    return Endpoint::EndpointNetworkConfiguration{EndpointAddressType::Static, id, "", {Bench::LocalEdge::Uri()}, false};
}

Endpoint::IEndpointPtr MakeEndpoint(const std::string& id)
{
    return boost::make_shared<Endpoint::Endpoint>(Configuration(id));
}

void EndpointRoundTrip(benchmark::State& state)
{
    const std::string requesterId = FreshName("bench-requester");
    const std::string responderId = FreshName("bench-responder");
    const EndpointAddress responderAddress(EndpointAddressType::Static, responderId);
    const Endpoint::IEndpointPtr requester = MakeEndpoint(requesterId);
    const Endpoint::IEndpointPtr responder = MakeEndpoint(responderId);
    const Endpoint::IQueuedEndpointMessageSenderPtr requests = requester->CreateQueuedMessageSender();
    const Endpoint::IQueuedEndpointMessageSenderPtr results = responder->CreateQueuedMessageSender();
    const auto owner = boost::make_shared<int>(0);

    responder->GetMessageHandlerRegistry()->SetRequestHandler(
        kTopic, kSubtopic,
        Endpoint::EndpointRequestHandler(owner, [results](const EndpointAddress& from, const EndpointMessageId& id,
                                                          const std::string&, const std::string&,
                                                          const boost::shared_ptr<Utility::SimpleBuffer>& content) {
            results->AsyncSendResult(from, id, Utility::SerializableBuffer(Utility::ConstBufferDescriptor(*content)));
        }));
    requester->Start();
    responder->Start();

    const SignalPtr answered = std::make_shared<Signal>();
    const Endpoint::EndpointResultHandler onResult(
        owner, [answered](const EndpointAddress&, const EndpointMessageId&,
                          const boost::shared_ptr<Utility::SimpleBuffer>&) { answered->Set(false); });
    const Endpoint::EndpointErrorHandler onError(
        owner, [answered](const EndpointAddress&, const EndpointMessageId&, const boost::system::error_code&) {
            answered->Set(true);
        });
    const Utility::SerializableBuffer content(Utility::ConstBufferDescriptor(kContent.data(), kContent.size()));
    auto roundTrip = [&] {
        answered->Reset();
        requests->AsyncSendRequestExpectingResult(responderAddress, kTopic, kSubtopic, content, onError,
                                                  boost::chrono::seconds(30), onResult);
        return answered->Wait();
    };

    // Both must be connected before the first timed request: until then requests fail.
    bool ready = false;
    for (int attempt = 0; attempt < 100 && !ready; ++attempt)
    {
        ready = Bench::LocalEdge::Service().Ask("wait " + requesterId + " 10") == "ok" &&
                Bench::LocalEdge::Service().Ask("wait " + responderId + " 10") == "ok" && roundTrip();
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    Latencies latencies;
    if (!ready)
        state.SkipWithError("the endpoints did not connect to the local edge");
    else
        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            if (!roundTrip())
            {
                state.SkipWithError("a round trip failed");
                break;
            }
            latencies.Add(std::chrono::steady_clock::now() - start);
        }
    Report(state, latencies);
    StopEndpoint(requester);
    StopEndpoint(responder);
}

// --- two bare WebSocket channels -------------------------------------------------------

// The frame of an edge message as the endpoint lays it out: header length, header,
// then (for a request) the request header's length and the request header, then the content.
std::string Frame(const std::string& to, const std::string& from, Schema::Message::Type type)
{
    Schema::Message::Header header;
    header.mutable_to()->set_address_type(Schema::Address::Static);
    header.mutable_to()->mutable_location()->set_principal(to);
    header.mutable_from()->set_address_type(Schema::Address::Static);
    header.mutable_from()->mutable_location()->set_principal(from);
    header.set_type(type);
    header.set_requires_acknowledgement(false);
    header.set_id(std::string(16, '\x5a'));
    auto withLength = [](const std::string& bytes) {
        return std::string{static_cast<char>(bytes.size() >> 8), static_cast<char>(bytes.size() & 0xff)} + bytes;
    };
    std::string frame = withLength(header.SerializeAsString());
    if (type == Schema::Message::Request)
    {
        Schema::Payloads::Request::Header request;
        request.set_topic(kTopic);
        request.set_subtopic(kSubtopic);
        frame += withLength(request.SerializeAsString());
    }
    return frame + kContent;
}

IO::Channels::IMessageChannelPtr ConnectBare(const Net::IAsyncWebSocketConnectorPtr& connector, const std::string& id)
{
    std::vector<Utility::UriString> lines;
    for (const std::string& line : Endpoint::MakeEndpointIdentityHeaderLines(EndpointAddressType::Static, id))
        lines.push_back(line);
    struct Connecting
    {
        Signal connected;
        IO::Channels::IMessageChannelPtr channel;
    };
    const auto connecting = std::make_shared<Connecting>();
    connector->AsyncConnect(Bench::LocalEdge::Uri(), false, lines,
                            [connecting](const boost::system::error_code& error,
                                         const Net::WebSocketResponseHeaderLines&,
                                         const IO::Channels::IMessageChannelPtr& opened) {
                                connecting->channel = opened;
                                connecting->connected.Set(bool(error));
                            });
    return connecting->connected.Wait() ? connecting->channel : IO::Channels::IMessageChannelPtr();
}

// Answers every message with the result frame, one at a time.
class BareEcho : public boost::enable_shared_from_this<BareEcho>
{
public:
    BareEcho(const IO::Channels::IMessageChannelPtr& channel, std::string reply)
        : m_channel(channel), m_reply(std::move(reply)), m_buffer(64 * 1024)
    {
    }
    void Read()
    {
        const boost::shared_ptr<BareEcho> self = shared_from_this();
        m_channel->async_read_message(boost::asio::buffer(m_buffer), [self](const boost::system::error_code& error, std::size_t) {
            if (error)
                return;
            self->m_channel->async_write_message(boost::asio::buffer(self->m_reply),
                                                 [self](const boost::system::error_code& e, std::size_t) {
                                                     if (!e)
                                                         self->Read();
                                                 });
        });
    }

private:
    IO::Channels::IMessageChannelPtr m_channel;
    std::string m_reply;
    std::vector<char> m_buffer;
};

void BareWebSocketEcho(benchmark::State& state)
{
    const Net::IAsyncWebSocketConnectorPtr connector =
        Net::AsyncWebSocketConnector::Create(IO::IOServiceSingleton::Instance()->GetIOService());
    const std::string aId = FreshName("bench-bare-a");
    const std::string bId = FreshName("bench-bare-b");
    const IO::Channels::IMessageChannelPtr a = ConnectBare(connector, aId);
    const IO::Channels::IMessageChannelPtr b = ConnectBare(connector, bId);
    if (!a || !b)
    {
        state.SkipWithError("the bare channels did not connect to the local edge");
        for (auto _ : state)
        {
        }
        return;
    }
    boost::make_shared<BareEcho>(b, Frame(aId, bId, Schema::Message::Result))->Read();
    // What the completions use is theirs as much as the loop's (see Signal).
    struct Trip
    {
        IO::Channels::IMessageChannelPtr channel;
        std::string request;
        std::vector<char> reply = std::vector<char>(64 * 1024);
        Signal done;
    };
    const auto trip = std::make_shared<Trip>();
    trip->channel = a;
    trip->request = Frame(bId, aId, Schema::Message::Request);
    Latencies latencies;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        // The write's completion too: the reply can be read before it comes, and the
        // channel refuses a write while the last one is still pending.
        trip->done.Reset(2);
        // On an I/O thread, as the endpoint's own calls are.
        boost::asio::post(IO::IOServiceSingleton::Instance()->GetIOService(), [trip] {
            const auto end = [trip](const boost::system::error_code& error, std::size_t) {
                trip->done.Set(bool(error));
            };
            trip->channel->async_write_message(boost::asio::buffer(trip->request), end);
            trip->channel->async_read_message(boost::asio::buffer(trip->reply), end);
        });
        if (!trip->done.Wait())
        {
            state.SkipWithError("a bare round trip failed");
            break;
        }
        latencies.Add(std::chrono::steady_clock::now() - start);
    }
    Report(state, latencies);
    a->abort();
    b->abort();
}

BENCHMARK(EndpointRoundTrip)->UseRealTime()->MinTime(3);
BENCHMARK(BareWebSocketEcho)->UseRealTime()->MinTime(3);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Bench::LocalEdge::Start();
    Bench::BenchIOThreads::Start();

    Bench::RunCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    const Bench::RunResult* endpoint = Bench::FindRun(collector, "EndpointRoundTrip");
    const Bench::RunResult* bare = Bench::FindRun(collector, "BareWebSocketEcho");
    if (endpoint != nullptr && bare != nullptr && bare->Counter("items_per_second") > 0 && bare->Counter("p99_us") > 0)
    {
        std::printf("\nround trips per second: endpoints %.0f, bare WebSocket %.0f, ratio %.3f\n",
                    endpoint->Counter("items_per_second"), bare->Counter("items_per_second"),
                    endpoint->Counter("items_per_second") / bare->Counter("items_per_second"));
        std::printf("p99 latency: endpoints %.1f us, bare WebSocket %.1f us, ratio %.3f\n", endpoint->Counter("p99_us"),
                    bare->Counter("p99_us"), endpoint->Counter("p99_us") / bare->Counter("p99_us"));
    }

    Bench::BenchIOThreads::Stop();
    const int quit = Bench::LocalEdge::Stop();
    benchmark::Shutdown();
    return quit;
}
