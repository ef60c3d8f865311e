#pragma once

// What the benchmarks through the local edge service (tools/edge) share: the service
// itself, started once for the run with the endpoints' trust in its test CA, the wait
// for completions from I/O threads, fresh endpoint names, and the endpoints' stop.
//
//   Bench::LocalEdge::Start();        // before RunSpecifiedBenchmarks
//   ... Bench::LocalEdge::Uri(), Bench::LocalEdge::Service().Ask("wait ID 10") ...
//   return Bench::LocalEdge::Stop();  // the service's exit code

#include "Endpoint/IEndpoint.h"
#include "Net/WebSocket/WebSocketUri.h"
#include "Support/LocalEdgeService.h"
#include "Support/RunCollector.h"
#include "Support/TemporaryDirectory.h"
#include "Utility/Configuration/ConfigurationManager.h"

#include <boost/chrono.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Tavrin {
namespace Bench {

// Bounds every wait against a hang; no figure depends on it.
const std::chrono::seconds kHangGuard(30);

// The end of the completions one step waits for, reported from I/O threads. Shared
// with the completions: one may still come after the hang guard gave up on it, and
// it must not find the waiter's frame gone.
class Signal
{
public:
    // Waits for completions (a write and a read, say) from now.
    void Reset(int completions = 1)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_outstanding = completions;
        m_failed = false;
    }
    void Set(bool failed)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        --m_outstanding;
        m_failed = m_failed || failed;
        m_condition.notify_all();
    }
    // True when all of them ended well within the hang guard.
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_condition.wait_for(lock, kHangGuard, [this] { return m_outstanding <= 0; }) && !m_failed;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    int m_outstanding = 1;
    bool m_failed = false;
};
typedef std::shared_ptr<Signal> SignalPtr;

// A name of its own for each channel of each run (the benchmark library runs each
// case several times): the edge first closes an older channel of the same name,
// which can take its close time-out, and until then it still routes to that one.
inline std::string FreshName(const std::string& stem)
{
    static int count = 0;
    return stem + "-" + std::to_string(++count);
}

inline void StopEndpoint(const Endpoint::IEndpointPtr& endpoint)
{
    const SignalPtr stopped = std::make_shared<Signal>();
    endpoint->AsyncStop(boost::chrono::milliseconds(500),
                        [stopped](const boost::system::error_code& error) { stopped->Set(bool(error)); });
    if (!stopped->Wait())
        endpoint->Stop();
}

// The result of the named case in the collector's runs, or null.
inline const RunResult* FindRun(const RunCollector& collector, const std::string& name)
{
    for (const auto& [runName, result] : collector.Results())
        if (runName.rfind(name + "/", 0) == 0 || runName == name)
            return &result;
    return nullptr;
}

class LocalEdge
{
public:
    static void Start()
    {
        State& state = Get();
        state.folder.reset(new Testing::TemporaryDirectory);
        state.edge.reset(new Testing::LocalEdgeService(state.folder->String(), EDGE_SERVICE_SCRIPT, EDGE_SCHEMA_PROTO));
        Utility::ConfigurationManager::Instance()->Set("Tavrin.Library.Net.Tls.ExtraCaFile", state.edge->CaFile());
        state.uri.reset(new Net::WebSocketUri("127.0.0.1", "/tavrin/edge/channel", "",
                                              static_cast<std::uint32_t>(state.edge->Port()), true));
    }
    // Quits the service; its exit code.
    static int Stop()
    {
        State& state = Get();
        const int quit = state.edge->Quit();
        state.edge.reset();
        state.folder.reset();
        return quit;
    }
    static Testing::LocalEdgeService& Service() { return *Get().edge; }
    static const Net::WebSocketUri& Uri() { return *Get().uri; }

private:
    struct State
    {
        std::unique_ptr<Testing::TemporaryDirectory> folder;
        std::unique_ptr<Testing::LocalEdgeService> edge;
        std::unique_ptr<Net::WebSocketUri> uri;
    };
    static State& Get()
    {
        static State state;
        return state;
    }
};

} // namespace Bench
} // namespace Tavrin
