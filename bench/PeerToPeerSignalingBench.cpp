// Initiate/result exchanges between two endpoints through the local edge service
// (tools/edge), one in flight at a time: each a new initiator session whose initiate
// request makes a responder through the answering endpoint's session registry and
// application, answered at once with its result. Against the reference of the same
// run: a request/result round trip of the same sizes between the same two kinds of
// endpoint through the same edge, with a plain request handler. The ratio shows what
// the session layer (records, registry, session state, weak handlers) adds. Prints
// exchanges per second of each and their ratio; the goal is at least 0.8.
//
//   build/release/bench/PeerToPeerSignalingBench

#include "Endpoint/Endpoint.h"
#include "Endpoint/PeerToPeer/PeerToPeerContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionRegistry.h"
#include "Endpoint/PeerToPeer/ScriptedSession.h"
#include "Endpoint/Wire/EndpointAddress.h"
#include "IO/IOServiceSingleton.h"
#include "Support/BenchIOThreads.h"
#include "Support/PeerToPeerBenchEndpoints.h"
#include "Support/LocalEdgeBench.h"
#include "Support/RunCollector.h"
#include "Utility/Buffers/Serialization.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// An initiator that reports when its result has arrived (or it ended).
class InitiatorSession : public Testing::ScriptedSession
{
public:
    InitiatorSession(const PeerToPeerSessionId& id, const EndpointAddress& peer,
                     const Endpoint::IQueuedEndpointMessageSenderPtr& sender, const SignalPtr& done)
        : ScriptedSession(IO::IOServiceSingleton::Instance()->GetIOService(), id, PeerToPeerSessionRole::Initiator, peer,
                          sender, boost::make_shared<Testing::ScriptedTransport>(
                                      IO::IOServiceSingleton::Instance()->GetIOService()))
        , m_done(done)
    {
    }

private:
    void OnStateChanged() override
    {
        if (GetStateLocked() == PeerToPeerSessionState::Established)
            m_done->Set(false);
    }
    void OnTerminated(Reason) override { m_done->Set(true); }

    const SignalPtr m_done;
};

// The answering application: a responder that answers at once; it holds only the
// latest, which has sent its result by the time the registry has handed it the
// request.
class Application
{
public:
    explicit Application(const Endpoint::IEndpointPtr& endpoint) : m_sender(endpoint->CreateQueuedMessageSender()) {}

    IPeerToPeerSessionMessageHandlerPtr OnRequest(const EndpointAddress& from, const EndpointMessageId&,
                                                  const PeerToPeerInitiateRequestResultContentRecord& content)
    {
        IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
        const auto session = boost::make_shared<Testing::ScriptedSession>(
            service, content.GetSessionId(), PeerToPeerSessionRole::Responder, from, m_sender,
            boost::make_shared<Testing::ScriptedTransport>(service));
        session->sendOnStart = true;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_latest = session;
        return session;
    }

private:
    const Endpoint::IQueuedEndpointMessageSenderPtr m_sender;
    std::mutex m_mutex;
    IPeerToPeerSessionMessageHandlerPtr m_latest;
};

// The bytes of an initiate request and of its result as the sessions write them.
std::string InitiateBytes(const std::string& application)
{
    const Utility::SimpleBuffer info = Testing::ScriptedTransport(IO::IOServiceSingleton::Instance()->GetIOService())
                                           .GetTransportInfo();
    const PeerToPeerContentRecord content(Testing::ScriptedSession::ContentName(), "RawChannel",
                                          Utility::SerializableBuffer(Utility::ConstBufferDescriptor()), "MCC",
                                          Utility::SerializableBuffer(Utility::ConstBufferDescriptor(info)));
    const std::string applicationContent = "app-content";
    const PeerToPeerInitiateRequestResultContentRecord record(
        application,
        Utility::SerializableBuffer(Utility::ConstBufferDescriptor(applicationContent.data(), applicationContent.size())),
        SessionId(1), std::vector<PeerToPeerContentRecord>{content});
    const Utility::SimpleBuffer bytes = Utility::SerializeToBuffer(record);
    return std::string(reinterpret_cast<const char*>(bytes.GetData()), bytes.GetSize());
}

void Report(benchmark::State& state)
{
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void InitiateResult(benchmark::State& state)
{
    Bench::PeerToPeerEndpoints pair("bench-p2p");
    const auto application = boost::make_shared<Application>(pair.answering);
    pair.answering->GetPeerToPeerSessionRegistry()->RegisterSessionRequestHandler(
        "TestApp", PeerToPeerSessionRequestHandler::Create(application, &Application::OnRequest));
    const boost::shared_ptr<IPeerToPeerSessionRegistry> registry = pair.initiating->GetPeerToPeerSessionRegistry();
    const Endpoint::IQueuedEndpointMessageSenderPtr sender = pair.initiating->CreateQueuedMessageSender();
    const SignalPtr done = std::make_shared<Signal>();
    static std::uint64_t sessions = 0;
    auto exchange = [&] {
        done->Reset();
        const auto session = boost::make_shared<InitiatorSession>(SessionId(++sessions), pair.responderAddress,
                                                                  sender, done);
        registry->RegisterSession(session);
        session->Start();
        session->Send();
        return done->Wait();
    };
    bool ready = pair.connected;
    for (int attempt = 0; attempt < 100 && ready && !exchange(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (auto _ : state)
    {
        if (!exchange())
        {
            state.SkipWithError("an initiate request got no result");
            break;
        }
    }
    Report(state);
}

void RequestResult(benchmark::State& state)
{
    Bench::PeerToPeerEndpoints pair("bench-p2p");
    Bench::PlainRequestResult exchange(pair, InitiateBytes("TestApp"), InitiateBytes("TestApp"));
    bool ready = pair.connected;
    for (int attempt = 0; attempt < 100 && ready && !exchange.RoundTrip(); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (auto _ : state)
    {
        if (!exchange.RoundTrip())
        {
            state.SkipWithError("a request got no result");
            break;
        }
    }
    Report(state);
}

BENCHMARK(InitiateResult)->UseRealTime()->MinTime(3);
BENCHMARK(RequestResult)->UseRealTime()->MinTime(3);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Bench::LocalEdge::Start();
    Bench::BenchIOThreads::Start();

    Bench::RunCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);

    const Bench::RunResult* initiate = Bench::FindRun(collector, "InitiateResult");
    const Bench::RunResult* request = Bench::FindRun(collector, "RequestResult");
    if (initiate != nullptr && request != nullptr && request->Counter("items_per_second") > 0)
        std::printf("\nexchanges per second: initiate/result %.0f, request/result %.0f, ratio %.3f (goal >= 0.8)\n",
                    initiate->Counter("items_per_second"), request->Counter("items_per_second"),
                    initiate->Counter("items_per_second") / request->Counter("items_per_second"));

    Bench::BenchIOThreads::Stop();
    const int quit = Bench::LocalEdge::Stop();
    benchmark::Shutdown();
    return quit;
}
