// Request/result round trips between two edge endpoints through the local edge service
// (tools/edge), one request in flight at a time, against the reference: the same
// frames echoed by two bare WebSocket channels through the same edge in the same run.
// Both go through TLS, the edge's routing and the same loopback hops; the ratio shows
// what the endpoint's own layers (sending queue, transaction manager, dispatch, frame
// reading and writing) add to a round trip.
//
// A single timed stretch of either swings by a factor of two on a quiet machine (the
// edge is a Python process sharing the cores with our I/O threads, and where the
// scheduler puts each of them moves the figure more than anything the endpoint does),
// so both pairs are connected once, warmed up, and then measured in many short rounds,
// the two back to back within a round and the order alternating from round to round:
// both see the same load. Printed: each round's rates and ratio, then the median of
// each with its lowest and highest (the spread), the median ratio, and the 99th
// percentile latency of all round trips of each.
//
//   build/release/bench/EdgeRoundTripBench [--rounds=N] [--trips=N]
//
// Defaults: 31 rounds of 1,000 round trips of each, after one such round of each to
// warm up.

#include "Endpoint/Endpoint.h"
#include "Endpoint/Wire/EndpointAddress.h"
#include "Endpoint/Connection/EndpointIdentity.h"
#include "Endpoint/GeneratedFiles/EndpointSchemas.pb.h"
#include "IO/Channels/IMessageChannel.h"
#include "IO/IOServiceSingleton.h"
#include "Net/WebSocket/AsyncWebSocketConnector.h"
#include "Support/BenchIOThreads.h"
#include "Support/LocalEdgeBench.h"
#include "Support/PairedRounds.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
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

// Each round trip's wall time, in microseconds.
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

// --- two endpoints ------------------------------------------------------------------

Endpoint::EndpointNetworkConfiguration Configuration(const std::string& id)
{
    return Endpoint::EndpointNetworkConfiguration{EndpointAddressType::Static, id, "", {Bench::LocalEdge::Uri()}, false};
}

Endpoint::IEndpointPtr MakeEndpoint(const std::string& id)
{
    return boost::make_shared<Endpoint::Endpoint>(Configuration(id));
}

// A requester and a responder that answers each request with its content.
class EndpointPair
{
public:
    EndpointPair()
        : m_requesterId(FreshName("bench-requester")), m_responderId(FreshName("bench-responder")),
          m_responderAddress(EndpointAddressType::Static, m_responderId), m_requester(MakeEndpoint(m_requesterId)),
          m_responder(MakeEndpoint(m_responderId)), m_requests(m_requester->CreateQueuedMessageSender()),
          m_owner(boost::make_shared<int>(0)), m_answered(std::make_shared<Signal>()),
          m_content(Utility::ConstBufferDescriptor(kContent.data(), kContent.size())),
          m_onResult(m_owner, [answered = m_answered](const EndpointAddress&, const EndpointMessageId&,
                                                      const boost::shared_ptr<Utility::SimpleBuffer>&) {
              answered->Set(false);
          }),
          m_onError(m_owner, [answered = m_answered](const EndpointAddress&, const EndpointMessageId&,
                                                     const boost::system::error_code&) { answered->Set(true); })
    {
        const Endpoint::IQueuedEndpointMessageSenderPtr results = m_responder->CreateQueuedMessageSender();
        m_responder->GetMessageHandlerRegistry()->SetRequestHandler(
            kTopic, kSubtopic,
            Endpoint::EndpointRequestHandler(m_owner, [results](const EndpointAddress& from, const EndpointMessageId& id,
                                                                const std::string&, const std::string&,
                                                                const boost::shared_ptr<Utility::SimpleBuffer>& content) {
                results->AsyncSendResult(from, id, Utility::SerializableBuffer(Utility::ConstBufferDescriptor(*content)));
            }));
    }

    // True once both are connected and a round trip went through: until then requests fail.
    bool Open()
    {
        m_requester->Start();
        m_responder->Start();
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            if (Bench::LocalEdge::Service().Ask("wait " + m_requesterId + " 10") == "ok" &&
                Bench::LocalEdge::Service().Ask("wait " + m_responderId + " 10") == "ok" && RoundTrip())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    bool RoundTrip()
    {
        m_answered->Reset();
        m_requests->AsyncSendRequestExpectingResult(m_responderAddress, kTopic, kSubtopic, m_content, m_onError,
                                                    boost::chrono::seconds(30), m_onResult);
        return m_answered->Wait();
    }

    void Close()
    {
        StopEndpoint(m_requester);
        StopEndpoint(m_responder);
    }

private:
    const std::string m_requesterId;
    const std::string m_responderId;
    const EndpointAddress m_responderAddress;
    const Endpoint::IEndpointPtr m_requester;
    const Endpoint::IEndpointPtr m_responder;
    const Endpoint::IQueuedEndpointMessageSenderPtr m_requests;
    const boost::shared_ptr<int> m_owner;
    const SignalPtr m_answered;
    const Utility::SerializableBuffer m_content;
    const Endpoint::EndpointResultHandler m_onResult;
    const Endpoint::EndpointErrorHandler m_onError;
};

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

// A channel that sends the request frame and one that answers it with the result frame.
class BarePair
{
public:
    BarePair() : m_trip(std::make_shared<Trip>()) {}

    bool Open()
    {
        const Net::IAsyncWebSocketConnectorPtr connector =
            Net::AsyncWebSocketConnector::Create(IO::IOServiceSingleton::Instance()->GetIOService());
        const std::string aId = FreshName("bench-bare-a");
        const std::string bId = FreshName("bench-bare-b");
        m_a = ConnectBare(connector, aId);
        m_b = ConnectBare(connector, bId);
        if (!m_a || !m_b)
            return false;
        boost::make_shared<BareEcho>(m_b, Frame(aId, bId, Schema::Message::Result))->Read();
        m_trip->channel = m_a;
        m_trip->request = Frame(bId, aId, Schema::Message::Request);
        return true;
    }

    bool RoundTrip()
    {
        // The write's completion too: the reply can be read before it comes, and the
        // channel refuses a write while the last one is still pending.
        m_trip->done.Reset(2);
        // On an I/O thread, as the endpoint's own calls are.
        boost::asio::post(IO::IOServiceSingleton::Instance()->GetIOService(), [trip = m_trip] {
            const auto end = [trip](const boost::system::error_code& error, std::size_t) {
                trip->done.Set(bool(error));
            };
            trip->channel->async_write_message(boost::asio::buffer(trip->request), end);
            trip->channel->async_read_message(boost::asio::buffer(trip->reply), end);
        });
        return m_trip->done.Wait();
    }

    void Close()
    {
        if (m_a)
            m_a->abort();
        if (m_b)
            m_b->abort();
    }

private:
    // What the completions use is theirs as much as the loop's (see Signal).
    struct Trip
    {
        IO::Channels::IMessageChannelPtr channel;
        std::string request;
        std::vector<char> reply = std::vector<char>(64 * 1024);
        Signal done;
    };
    const std::shared_ptr<Trip> m_trip;
    IO::Channels::IMessageChannelPtr m_a;
    IO::Channels::IMessageChannelPtr m_b;
};

struct Options
{
    int rounds = 31;
    int trips = 1000;
};

// "--rounds=N" and "--trips=N"; false (after saying why) for anything else.
bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        int* target = nullptr;
        const char* value = nullptr;
        if (std::strncmp(argv[i], "--rounds=", 9) == 0)
            target = &options.rounds, value = argv[i] + 9;
        else if (std::strncmp(argv[i], "--trips=", 8) == 0)
            target = &options.trips, value = argv[i] + 8;
        char* end = nullptr;
        const long number = value == nullptr ? 0 : std::strtol(value, &end, 10);
        if (target == nullptr || end == value || *end != '\0' || number < 1 || number > 1000000)
        {
            std::fprintf(stderr, "usage: %s [--rounds=N] [--trips=N] (each 1 to 1000000)\n", argv[0]);
            return false;
        }
        *target = static_cast<int>(number);
    }
    return true;
}

// trips round trips, each one's time added to the latencies; throws when one fails.
template <typename Pair>
void Measure(Pair& pair, int trips, Latencies* latencies)
{
    for (int i = 0; i < trips; ++i)
    {
        const auto tripStart = std::chrono::steady_clock::now();
        if (!pair.RoundTrip())
            throw std::runtime_error("a round trip failed");
        if (latencies != nullptr)
            latencies->Add(std::chrono::steady_clock::now() - tripStart);
    }
}

// 0 when every round trip went through.
int Run(const Options& options)
{
    EndpointPair endpoints;
    BarePair bare;
    if (!endpoints.Open() || !bare.Open())
    {
        std::fprintf(stderr, "the endpoints or the bare channels did not connect to the local edge\n");
        endpoints.Close();
        bare.Close();
        return 1;
    }
    Latencies endpointLatencies;
    Latencies bareLatencies;
    // The first call of each side is its warm-up: a round's count of round trips whose
    // latencies are not kept.
    bool warm = false;
    Bench::PairedResult paired;
    try
    {
        paired = Bench::MeasurePairedRounds(
            [&](std::size_t trips) { Measure(endpoints, static_cast<int>(trips), warm ? &endpointLatencies : nullptr); },
            [&](std::size_t trips) {
                Measure(bare, static_cast<int>(trips), warm ? &bareLatencies : nullptr);
                warm = true;
            },
            options.rounds, options.trips, [](std::size_t round, bool endpointsFirst, double endpointRate, double bareRate) {
                std::printf("round %zu (%s first): endpoints %.0f, bare WebSocket %.0f round trips/s, ratio %.3f\n",
                            round, endpointsFirst ? "endpoints" : "bare", endpointRate, bareRate,
                            endpointRate / bareRate);
            });
    }
    catch (const std::runtime_error& e)
    {
        endpoints.Close();
        bare.Close();
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    endpoints.Close();
    bare.Close();
    const Bench::Spread& endpoint = paired.oursRate;
    const Bench::Spread& reference = paired.referenceRate;
    const Bench::Spread& ratio = paired.ratio;
    std::printf("\n%d rounds of %d round trips of each\n", options.rounds, options.trips);
    std::printf("endpoints: median %.0f round trips/s (lowest %.0f, highest %.0f)\n", endpoint.median, endpoint.lowest,
                endpoint.highest);
    std::printf("bare WebSocket: median %.0f round trips/s (lowest %.0f, highest %.0f)\n", reference.median,
                reference.lowest, reference.highest);
    std::printf("ratio of a round: median %.3f (lowest %.3f, highest %.3f)\n", ratio.median, ratio.lowest, ratio.highest);
    std::printf("round trips per second: endpoints %.0f, bare WebSocket %.0f, ratio %.3f\n", endpoint.median,
                reference.median, ratio.median);
    const double endpointP99 = endpointLatencies.P99();
    const double bareP99 = bareLatencies.P99();
    std::printf("p99 latency: endpoints %.1f us, bare WebSocket %.1f us, ratio %.3f\n", endpointP99, bareP99,
                bareP99 > 0 ? endpointP99 / bareP99 : 0);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options))
        return 2;
    Bench::LocalEdge::Start();
    Bench::BenchIOThreads::Start();
    const int failed = Run(options);
    Bench::BenchIOThreads::Stop();
    const int quit = Bench::LocalEdge::Stop();
    return failed != 0 ? failed : quit;
}
