// Actor queues against boost.asio's strand::post, on the same eight I/O threads
// in the same run. Each round posts a burst of items from several producer
// threads, spread over many queues (strands), and waits until every item has
// run. Figures: items per second over the round, and the 99th percentile of an
// item's latency from its post to the start of its run. The last lines print
// the ratios ActorQueue / strand::post.

#include "IO/ActorQueue.h"
#include "IO/IOThread.h"
#include "IO/IOWorkGuard.h"
#include "IO/RuntimeClock.h"

#include <boost/asio/io_service.hpp>
#include <boost/asio/strand.hpp>
#include <boost/make_shared.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Tavrin::IO::RuntimeClock;

const int kIOThreads = 8;
const int kProducers = 4;
const int kQueues = 64;
const int kItemsPerProducer = 25000;
const int kItemsPerRound = kProducers * kItemsPerProducer;

// The one service and its threads, shared by both contestants.
class SharedService
{
public:
    SharedService() : m_guard(m_service)
    {
        for (int i = 0; i < kIOThreads; ++i)
        {
            m_threads.push_back(boost::make_shared<Tavrin::IO::IOThread>(m_service));
            m_threads.back()->Start();
        }
    }

    boost::asio::io_service& Service() { return m_service; }

private:
    boost::asio::io_service m_service;
    Tavrin::IO::IOWorkGuard m_guard;
    std::vector<boost::shared_ptr<Tavrin::IO::IOThread>> m_threads;
};

SharedService& Shared()
{
    // Left running until the process ends.
    static SharedService* shared = new SharedService;
    return *shared;
}

// One round's bookkeeping: every item writes its own latency slot.
class Round
{
public:
    Round() : m_latencies(kItemsPerRound), m_remaining(kItemsPerRound) {}

    void Ran(int item, const RuntimeClock::time_point& posted)
    {
        m_latencies[item] = (RuntimeClock::now() - posted).count();
        if (--m_remaining == 0)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
            m_condition.notify_one();
        }
    }

    void WaitForAll()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, [this] { return m_done; });
    }

    std::vector<std::int64_t>& Latencies() { return m_latencies; }

private:
    std::vector<std::int64_t> m_latencies;
    std::atomic<int> m_remaining;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_done = false;
};

struct Figures
{
    double itemsPerSecond = 0;
    double p99Microseconds = 0;
};

std::map<std::string, Figures>& Results()
{
    static std::map<std::string, Figures> results;
    return results;
}

// Runs rounds of kItemsPerRound items through post(queue index, item).
template <typename Post>
void RunRounds(benchmark::State& state, const std::string& name, Post post)
{
    std::vector<std::int64_t> latencies;
    double seconds = 0;
    std::int64_t items = 0;
    for (auto _ : state)
    {
        Round round;
        const RuntimeClock::time_point start = RuntimeClock::now();
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p)
            producers.emplace_back([&round, &post, p] {
                for (int i = 0; i < kItemsPerProducer; ++i)
                {
                    const int item = p * kItemsPerProducer + i;
                    post(item % kQueues, round, item);
                }
            });
        for (std::thread& producer : producers)
            producer.join();
        round.WaitForAll();
        seconds += boost::chrono::duration<double>(RuntimeClock::now() - start).count();
        items += kItemsPerRound;
        latencies.insert(latencies.end(), round.Latencies().begin(), round.Latencies().end());
    }
    const std::size_t at = latencies.size() * 99 / 100;
    std::nth_element(latencies.begin(), latencies.begin() + at, latencies.end());
    Figures figures;
    figures.itemsPerSecond = items / seconds;
    figures.p99Microseconds = latencies[at] / 1000.0;
    Results()[name] = figures;
    state.SetItemsProcessed(items);
    state.counters["p99_us"] = figures.p99Microseconds;
}

void BM_ActorQueuePost(benchmark::State& state)
{
    std::vector<Tavrin::IO::ActorQueuePtr> queues;
    for (int q = 0; q < kQueues; ++q)
        queues.push_back(boost::make_shared<Tavrin::IO::ActorQueue>(Shared().Service()));
    RunRounds(state, "ActorQueue", [&queues](int queue, Round& round, int item) {
        const RuntimeClock::time_point posted = RuntimeClock::now();
        Round* r = &round;
        queues[queue]->Post([r, item, posted] { r->Ran(item, posted); });
    });
}

void BM_StrandPost(benchmark::State& state)
{
    std::vector<std::unique_ptr<boost::asio::io_service::strand>> strands;
    for (int q = 0; q < kQueues; ++q)
        strands.emplace_back(new boost::asio::io_service::strand(Shared().Service()));
    RunRounds(state, "strand::post", [&strands](int queue, Round& round, int item) {
        const RuntimeClock::time_point posted = RuntimeClock::now();
        Round* r = &round;
        strands[queue]->post([r, item, posted] { r->Ran(item, posted); });
    });
}

BENCHMARK(BM_StrandPost)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ActorQueuePost)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const std::map<std::string, Figures>& results = Results();
    const auto actor = results.find("ActorQueue");
    const auto strand = results.find("strand::post");
    if (actor == results.end() || strand == results.end())
        return 0;
    std::printf("\n%d I/O threads, %d producers, %d queues, %d items per round\n", kIOThreads, kProducers, kQueues,
                kItemsPerRound);
    std::printf("throughput   ActorQueue %.0f items/s, strand::post %.0f items/s, ratio ActorQueue/strand::post %.2f\n",
                actor->second.itemsPerSecond, strand->second.itemsPerSecond,
                actor->second.itemsPerSecond / strand->second.itemsPerSecond);
    std::printf("p99 latency  ActorQueue %.1f us, strand::post %.1f us, ratio ActorQueue/strand::post %.2f\n",
                actor->second.p99Microseconds, strand->second.p99Microseconds,
                actor->second.p99Microseconds / strand->second.p99Microseconds);
    return 0;
}
