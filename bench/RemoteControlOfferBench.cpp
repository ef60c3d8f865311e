// From a remote-control offer to its host's launch: a session whose validate and
// notify-policy calls go to the local edge's REST stand-in, which holds every reply
// 50 ms; policy 4, with the alert answering Yes at once; relay, loopback session and
// launch stand in (the launch notes the moment and starts nothing). The reference, in
// the same run: the same two REST calls with the same builders and judges through a
// new client of the same kind, the second sent once the first has answered. The
// ratio offer-to-launch / reference is printed at the end (goal <= 0.75): the session
// sends both calls at once.

#include "EndpointApplicationLib/ProtoBuf/GeneratedFiles/Session.pb.h"
#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"
#include "Endpoint/PeerToPeer/RecordingQueuedSender.h"
#include "IO/IOServiceSingleton.h"
#include "Net/Http/HttpClient.h"
#include "Support/BenchIOThreads.h"
#include "Support/LocalEdgeBench.h"
#include "Support/RunCollector.h"
#include "Tavrin.Corvath/RemoteControl/AgentRemoteControlSession.h"
#include "Tavrin.Corvath/RemoteControl/RestSessionApi.h"
#include "Tavrin.Corvath/RemoteControl/Session.h"
#include "Utility/Buffers/SerializableBuffer.h"

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Tavrin;

const std::string kGuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kPassword = "bench-password";
const std::string kSessionId = "5e55a0c0-bench";
const std::string kSessionKey = "key-7";

// Both benchmarks take their session from these serialized bytes, so the offer and the reference
// ask about the same session id and key. The result is binary protobuf in a string and may hold
// zero bytes, so callers pass data() with size().
std::string Description()
{
    EndpointApplication::SessionMessage message;
    message.set_session_id(kSessionId);
    message.set_session_key(kSessionKey);
    message.set_administrator("Ann");
    message.set_notification_policy(EndpointApplication::AskRefuseWithoutUser);
    return message.SerializeAsString();
}

// Opens no sockets and tracks no peer, so the relay adds next to nothing to the measured time.
// Start gives a null handler and Listen a fixed nonzero number.
struct Relay : AgentRemoteControlSession::IRelay
{
    boost::shared_ptr<Endpoint::PeerToPeer::IPeerToPeerSessionMessageHandler> Start() override { return nullptr; }
    std::uint16_t Listen() override { return 1; }
    void SetHostProcess(std::int64_t) override {}
    void Terminate(Endpoint::PeerToPeer::PeerToPeerTerminationReason) override {}
};

// Answers at once with a fixed number, different from the relay's 1, and starts no listener.
struct Loopback : AgentRemoteControlSession::ILoopback
{
    std::uint16_t Start() override { return 2; }
    void SetHostProcessId(std::int64_t) override {}
    void Stop() override {}
};

// Each iteration times one session from just before its constructor until its launchHost callback
// fires. The constructor alone sets the work going; no further call is made on the session.
void OfferToLaunch(benchmark::State& state)
{
    IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
    const std::string description = Description();
    std::vector<Endpoint::PeerToPeer::PeerToPeerContentRecord> contents;
    const Endpoint::PeerToPeer::PeerToPeerInitiateRequestResultContentRecord request(
        "TavrinRemoteControl",
        Utility::SerializableBuffer(Utility::ConstBufferDescriptor(description.data(), description.size())),
        Endpoint::PeerToPeer::PeerToPeerSessionId::FromBytes("0123456789abcdef"), contents);
    const Endpoint::EndpointAddress peer(Endpoint::EndpointAddressType::Static, "agent-bench-peer");
    for (auto _ : state)
    {
        // A new signal for each iteration, shared with the launch callback by value, so a late
        // launch from one session cannot end the wait of the next.
        const Bench::SignalPtr launched = std::make_shared<Bench::Signal>();
        AgentRemoteControlSession::Services services;
        services.service = &service;
        services.sender = boost::make_shared<Testing::RecordingQueuedSender>();
        // Made before the clock starts, as in the reference, so neither side is charged for
        // creating its client.
        services.httpClient = Net::HttpClient::Create();
        services.nonceSource = RemoteControl::RestSessionApi::CreateNonceGenerator();
        services.makeRelay = [](const AgentRemoteControlSession::RelayParameters&) {
            return boost::make_shared<Relay>();
        };
        // The answer is posted to the IO service, not given inside this call, so the handler runs
        // only after showDialog has handed over. The lambda copies the handler because the
        // reference parameter may be gone by then.
        services.showDialog = [&service](const Utility::Utf8String&, const Utility::Utf8String&,
                                          UserPermissionDialog::Style, const Chrono::steady_clock::duration&,
                                          const UserPermissionDialog::ResultHandler& handler) {
            boost::asio::post(service, [handler] { handler(UserPermissionDialog::Yes); });
        };
        services.makeLoopback = [](const EndpointApplication::Session&, const std::string&, const std::string&,
                                   const RemoteControl::HostLoopbackSession::LoopbackFailedCallback&,
                                   const AgentRemoteControlSession::LoggingCallback&) {
            return boost::make_shared<Loopback>();
        };
        services.launchHost = [launched](const RemoteControl::RemoteControlHostLaunchParameters&,
                                         const Process::ExitHandler&) {
            // Set takes a failure flag: false means the launch was reached, and the wait below
            // then succeeds.
            launched->Set(false);
            return Process::IProcessPtr();
        };
        const auto begin = std::chrono::steady_clock::now();
        AgentRemoteControlSession session(services, "agent-" + kGuid, "", kGuid, kPassword, Bench::LocalEdge::Uri(),
                                          peer, request, [] {}, [](const std::string&, bool) {});
        // This blocks the benchmark's own thread, so the replies and the posted dialog answer need
        // the IO threads that main starts before the run.
        if (!launched->Wait())
        {
            state.SkipWithError("no launch");
            break;
        }
        // Read before the session goes out of scope, so tearing it down is not counted.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
}

// The reference cannot beat the sum of its two held replies: 2 x 50 ms = 100 ms. A session that
// waits for both at once can come near 50 ms, a ratio of about 0.5; one that sent them in turn
// would come near 1.0 and miss the goal.
void TwoRestCallsInTurn(benchmark::State& state)
{
    const RemoteControl::RestSessionApi rest(kGuid, kPassword);
    const std::string description = Description();
    const EndpointApplication::Session session(Utility::ConstBufferDescriptor(description.data(), description.size()));
    const std::string prefix = "[bench] ";
    for (auto _ : state)
    {
        const Bench::SignalPtr done = std::make_shared<Bench::Signal>();
        const Net::IHttpClientPtr client = Net::HttpClient::Create();
        const auto begin = std::chrono::steady_clock::now();
        // The callbacks refer to rest, session and prefix, which are declared outside the loop,
        // but hold client and done by value because those belong to one iteration.
        rest.SendValidate(client, Bench::LocalEdge::Uri(), session, prefix,
                          [&rest, &session, &prefix, client, done](const boost::system::error_code& error,
                                                                   const Net::HttpResponsePtr& response,
                                                                   const std::string& nonce) {
                              // The reply is judged against the nonce sent with this request,
                              // which the callback hands back. A rejected reply ends the iteration
                              // as failed without sending the second call.
                              if (!rest.JudgeValidateReply(error, response, session, nonce, prefix))
                                  return done->Set(true);
                              // Sending from inside the first call's callback is what puts the two
                              // in sequence.
                              rest.SendNotifyPolicyRequest(
                                  client, Bench::LocalEdge::Uri(), session, prefix,
                                  [done, prefix](const boost::system::error_code& error,
                                                 const Net::HttpResponsePtr& response) {
                                      // The judge returns true for acceptance and Set expects
                                      // failure, hence the negation.
                                      done->Set(!RemoteControl::RestSessionApi::JudgeNotifyPolicyReply(error, response,
                                                                                                       prefix));
                                  });
                          });
        if (!done->Wait())
        {
            state.SkipWithError("the REST calls failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
}

// The fixed count and manual time become part of the reported name, such as
// OfferToLaunch/iterations:40/manual_time. main looks the runs up by that full name, so a change
// here needs the same change there.
BENCHMARK(OfferToLaunch)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(TwoRestCallsInTurn)->Iterations(40)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Writing to a connection the other end has closed would otherwise kill the process; ignored,
    // it comes back as an ordinary write error.
    std::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    Bench::LocalEdge::Start();
    Testing::LocalEdgeService& edge = Bench::LocalEdge::Service();
    // The edge must be running before these commands, and they must all succeed before any
    // benchmark sends a request. The chain stops at the first answer other than ok. The delay is
    // in seconds: 0.05 is 50 ms.
    const bool ready = edge.Ask("rest agent " + kGuid + " " + kPassword) == "ok" &&
                       edge.Ask("rest session " + kSessionId + " " + kSessionKey) == "ok" &&
                       edge.Ask("rest policy 4") == "ok" && edge.Ask("rest fault all delay=0.05 times=0") == "ok";
    if (!ready)
    {
        std::fprintf(stderr, "the REST stand-in refused its set-up\n");
        return 1;
    }
    Bench::BenchIOThreads::Start();
    Bench::RunCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const Bench::RunResult* offer = collector.Find("OfferToLaunch/iterations:40/manual_time");
    const Bench::RunResult* reference = collector.Find("TwoRestCallsInTurn/iterations:40/manual_time");
    // The summary is left out unless both runs were found and the divisor is positive. Dividing by
    // 1e6 turns nanoseconds into milliseconds: 50,000,000 prints as 50.0.
    if (offer != nullptr && reference != nullptr && reference->nanosecondsPerIteration > 0)
        std::printf("\noffer to launch %.1f ms, two REST calls in turn %.1f ms, ratio %.2f (goal <= 0.75)\n",
                    offer->nanosecondsPerIteration / 1e6, reference->nanosecondsPerIteration / 1e6,
                    offer->nanosecondsPerIteration / reference->nanosecondsPerIteration);
    // The IO threads stop before the edge they talk to; the edge goes last because its result is
    // the exit code.
    Bench::BenchIOThreads::Stop();
    benchmark::Shutdown();
    return Bench::LocalEdge::Stop();
}
