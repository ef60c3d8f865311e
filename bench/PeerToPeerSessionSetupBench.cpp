// Peer-to-peer session set-ups between two endpoints through the local edge service
// (tools/edge), one at a time: a raw stream channel initiator session's initiate
// request makes a responder through the answering endpoint's registry, and both
// connect over the edge's relay; a set-up is done when both sessions have their
// stream. Against the reference of the same run: the bare steps of a set-up between
// the same two kinds of endpoint through the same edge, one after the other: a
// request/result round trip of the same sizes with a plain request handler, then the
// two relay WebSocket openings (with a fresh relay id and the endpoints' keys) and
// one byte each way on them. Tearing each one down is left out of both figures. The
// two take turns for three rounds; prints the mean set-ups per second of each and
// their ratio; the goal is at least 0.7.
//
//   build/release/bench/PeerToPeerSessionSetupBench

#include "Endpoint/PeerToPeer/PeerToPeerContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionRawStreamChannel.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportEdgeRelay.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoEdgeRelayRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoMultipleConnectionRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportMultipleConnection.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportMultipleConnectionConnectionRecord.h"
#include "Endpoint/Wire/EndpointAddress.h"
#include "IO/Channels/IMessageChannel.h"
#include "IO/IOServiceSingleton.h"
#include "Net/WebSocket/AsyncWebSocketConnector.h"
#include "Support/BenchIOThreads.h"
#include "Support/PeerToPeerBenchEndpoints.h"
#include "Support/LocalEdgeBench.h"
#include "Support/RunCollector.h"
#include "Utility/Buffers/Serialization.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Random/CryptographicRandomGenerator.h"
#include "Utility/Text/Base64.h"

#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>

#include <chrono>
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
using namespace Tavrin::Endpoint::PeerToPeer;
using Bench::SessionId;
using Bench::Signal;
using Bench::SignalPtr;
typedef PeerToPeerSessionRawStreamChannel Session;

const char* const kApplication = "BenchApp";
const std::string kApplicationContent = "app-content";

IO::io_service& Service()
{
    return IO::IOServiceSingleton::Instance()->GetIOService();
}

Net::WebSocketUri RelayUri()
{
    const Net::WebSocketUri& edge = Bench::LocalEdge::Uri();
    return Net::WebSocketUri(edge.GetHost(), "/tavrin/edge/relay", "", edge.GetPort(), true);
}

Utility::SerializableBuffer ApplicationContent()
{
    return Utility::SerializableBuffer(
        Utility::ConstBufferDescriptor(kApplicationContent.data(), kApplicationContent.size()));
}

// 16 characters of standard Base64, as an initiator draws them.
std::string FreshRelayId()
{
    unsigned char bytes[12];
    Utility::CryptographicRandomGenerator::Instance()->Generate(bytes, sizeof bytes);
    return Utility::Base64Encode(bytes, sizeof bytes);
}

// The streams of one set-up, kept until it is torn down.
struct Streams
{
    std::mutex mutex;
    std::vector<IO::Channels::IStreamChannelPtr> streams;

    void Add(const IO::Channels::IStreamChannelPtr& stream)
    {
        std::lock_guard<std::mutex> lock(mutex);
        streams.push_back(stream);
    }
    void Close()
    {
        std::vector<IO::Channels::IStreamChannelPtr> taken;
        {
            std::lock_guard<std::mutex> lock(mutex);
            taken.swap(streams);
        }
        for (const IO::Channels::IStreamChannelPtr& stream : taken)
            stream->close();
    }
};

Session::ConnectHandler Connected(const SignalPtr& done, const std::shared_ptr<Streams>& streams)
{
    return [done, streams](const boost::system::error_code& error, const IO::Channels::IStreamChannelPtr& stream) {
        if (stream)
            streams->Add(stream);
        done->Set(error || !stream);
    };
}

// The answering application: a raw stream channel responder for each request; it
// holds the latest until the next one.
class Application
{
public:
    Application(const Endpoint::IEndpointPtr& endpoint, const std::string& endpointId,
                const std::shared_ptr<Streams>& streams)
        : m_sender(endpoint->CreateQueuedMessageSender()), m_endpointId(endpointId), m_streams(streams)
    {
    }

    void Expect(const SignalPtr& done)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_done = done;
    }

    IPeerToPeerSessionMessageHandlerPtr OnRequest(const EndpointAddress& from, const EndpointMessageId&,
                                                  const PeerToPeerInitiateRequestResultContentRecord& content)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_latest = Session::CreateResponder(Service(), content.GetSessionId(), from, m_sender, kApplication,
                                            ApplicationContent(), RelayUri(), false, m_endpointId,
                                            Session::DefaultConnectTimeout(), Connected(m_done, m_streams));
        return m_latest;
    }

private:
    const Endpoint::IQueuedEndpointMessageSenderPtr m_sender;
    const std::string m_endpointId;
    const std::shared_ptr<Streams> m_streams;
    std::mutex m_mutex;
    SignalPtr m_done;
    boost::shared_ptr<Session> m_latest;
};

// The bytes of an initiate request (and of its result) of the sessions' shape: the
// application's content and one content over the multiple-connection transport
// whose information names the relay connection.
std::string InitiateBytes()
{
    const Utility::SimpleBuffer relay = Utility::SerializeToBuffer(
        PeerToPeerTransportInfoEdgeRelayRecord(FreshRelayId(), RelayUri().ToString()));
    const std::vector<PeerToPeerTransportMultipleConnectionConnectionRecord> connections{
        PeerToPeerTransportMultipleConnectionConnectionRecord("Relay", 0, Utility::ConstBufferDescriptor(relay))};
    const Utility::SimpleBuffer info = Utility::SerializeToBuffer(PeerToPeerTransportInfoMultipleConnectionRecord(
        static_cast<std::uint32_t>(PeerToPeerTransportMultipleConnection::SegmentSize), 12345, connections));
    const PeerToPeerContentRecord content("SoleContent", "RawChannel",
                                          Utility::SerializableBuffer(Utility::ConstBufferDescriptor()), "MCC",
                                          Utility::SerializableBuffer(Utility::ConstBufferDescriptor(info)));
    const PeerToPeerInitiateRequestResultContentRecord record(kApplication, ApplicationContent(), SessionId(1),
                                                              std::vector<PeerToPeerContentRecord>{content});
    const Utility::SimpleBuffer bytes = Utility::SerializeToBuffer(record);
    return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
}

void Report(benchmark::State& state)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

// Runs one step until it works (the edge may still be settling the endpoints in), then
// the timed loop, each step followed by its untimed tear-down.
template <typename Step, typename TearDown>
void Loop(benchmark::State& state, bool ready, const Step& step, const TearDown& tearDown, const char* failure)
{
    for (int attempt = 0; attempt < 100 && ready && !step(); ++attempt)
    {
        tearDown();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    tearDown();
    for (auto _ : state)
    {
        const bool done = step();
        state.PauseTiming();
        tearDown();
        state.ResumeTiming();
        if (!done)
        {
            state.SkipWithError(failure);
            break;
        }
    }
    Report(state);
}

void SessionSetUp(benchmark::State& state)
{
    Bench::PeerToPeerEndpoints pair("bench-setup");
    const auto streams = std::make_shared<Streams>();
    const auto application = boost::make_shared<Application>(pair.answering, pair.responderId, streams);
    pair.answering->GetPeerToPeerSessionRegistry()->RegisterSessionRequestHandler(
        kApplication, PeerToPeerSessionRequestHandler::Create(application, &Application::OnRequest));
    const boost::shared_ptr<IPeerToPeerSessionRegistry> registry = pair.initiating->GetPeerToPeerSessionRegistry();
    const Endpoint::IQueuedEndpointMessageSenderPtr sender = pair.initiating->CreateQueuedMessageSender();
    static std::uint64_t sessions = 0;
    boost::shared_ptr<Session> initiator;
    const auto step = [&] {
        const SignalPtr done = std::make_shared<Signal>();
        done->Reset(2);
        application->Expect(done);
        initiator = Session::CreateInitiator(Service(), SessionId(++sessions), pair.responderAddress, sender,
                                             kApplication, ApplicationContent(), RelayUri(), false, pair.initiatorId,
                                             Session::DefaultConnectTimeout(), Connected(done, streams));
        registry->RegisterSession(initiator);
        initiator->Start();
        return done->Wait();
    };
    const auto tearDown = [&] {
        streams->Close();
        initiator.reset();
    };
    Loop(state, pair.connected, step, tearDown, "a session set-up did not connect");
}

// The reference's two relay WebSocket openings with one byte each way.
class RelayOpenings
{
public:
    RelayOpenings() : m_connector(Net::AsyncWebSocketConnector::Create(Service())) {}

    bool Run(const std::string& initiatorId, const std::string& responderId)
    {
        const SignalPtr done = std::make_shared<Signal>();
        done->Reset(4);
        const std::string relayId = FreshRelayId();
        Open(relayId, initiatorId, done);
        Open(relayId, responderId, done);
        return done->Wait();
    }
    void Close()
    {
        std::vector<IO::Channels::IMessageChannelPtr> taken;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            taken.swap(m_channels);
        }
        for (const IO::Channels::IMessageChannelPtr& channel : taken)
            channel->close();
    }

private:
    void Open(const std::string& relayId, const std::string& endpointId, const SignalPtr& done)
    {
        const std::vector<Utility::UriString> lines{
            "x-tavrin-endpoint-id: " + endpointId, "x-tavrin-relay-id: " + relayId,
            "x-tavrin-relay-key: " + PeerToPeerTransportEdgeRelay::MakeRelayKey(relayId, endpointId)};
        m_connector->AsyncConnect(RelayUri(), false, lines,
                                  [this, done](const boost::system::error_code& error,
                                               const Net::WebSocketResponseHeaderLines&,
                                               const IO::Channels::IMessageChannelPtr& channel) {
                                      if (error || !channel)
                                      {
                                          done->Set(true);
                                          done->Set(true);
                                          return;
                                      }
                                      {
                                          std::lock_guard<std::mutex> lock(m_mutex);
                                          m_channels.push_back(channel);
                                      }
                                      const auto bytes = std::make_shared<std::vector<unsigned char>>(2, 0xA5);
                                      channel->async_read_message(
                                          boost::asio::buffer(&(*bytes)[0], 1),
                                          [done, bytes](const boost::system::error_code& e, std::size_t n) {
                                              done->Set(e || n != 1);
                                          });
                                      channel->async_write_message(
                                          boost::asio::buffer(&(*bytes)[1], 1),
                                          [done, bytes](const boost::system::error_code& e, std::size_t) {
                                              done->Set(bool(e));
                                          });
                                  });
    }

    const boost::shared_ptr<Net::AsyncWebSocketConnector> m_connector;
    std::mutex m_mutex;
    std::vector<IO::Channels::IMessageChannelPtr> m_channels;
};

void BareSteps(benchmark::State& state)
{
    Bench::PeerToPeerEndpoints pair("bench-setup");
    Bench::PlainRequestResult exchange(pair, InitiateBytes(), InitiateBytes());
    RelayOpenings relay;
    const auto step = [&] { return exchange.RoundTrip() && relay.Run(pair.initiatorId, pair.responderId); };
    Loop(state, pair.connected, step, [&] { relay.Close(); }, "a bare step failed");
}

// The machine's load changes over a run: the two cases take turns, round by round.
const int kRounds = 3;

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Bench::LocalEdge::Start();
    Bench::BenchIOThreads::Start();

    for (int round = 1; round <= kRounds; ++round)
    {
        benchmark::RegisterBenchmark(("SessionSetUp/" + std::to_string(round)).c_str(), SessionSetUp)
            ->UseRealTime()
            ->MinTime(2);
        benchmark::RegisterBenchmark(("BareSteps/" + std::to_string(round)).c_str(), BareSteps)->UseRealTime()->MinTime(2);
    }
    Bench::RunCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    double sessions = 0;
    double bare = 0;
    for (int round = 1; round <= kRounds; ++round)
    {
        const Bench::RunResult* sessionRun = Bench::FindRun(collector, "SessionSetUp/" + std::to_string(round));
        const Bench::RunResult* bareRun = Bench::FindRun(collector, "BareSteps/" + std::to_string(round));
        if (sessionRun == nullptr || bareRun == nullptr)
            continue;
        sessions += sessionRun->Counter("items_per_second") / kRounds;
        bare += bareRun->Counter("items_per_second") / kRounds;
    }
    if (bare > 0)
        std::printf("\nset-ups per second over %d rounds: sessions %.1f, bare steps %.1f, ratio %.3f (goal >= 0.7)\n",
                    kRounds, sessions, bare, sessions / bare);

    Bench::BenchIOThreads::Stop();
    const int quit = Bench::LocalEdge::Stop();
    benchmark::Shutdown();
    return quit;
}
