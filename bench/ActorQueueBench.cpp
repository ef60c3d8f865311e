// Actor queues against boost.asio's strand::post, on the same I/O threads in the
// same run, with 2, 4 and 8 I/O threads, each quiet and under a fixed background
// load that the benchmark starts itself (one spinning thread per CPU the process
// may run on, for the length of the case: a daemon shares its host). Each round
// posts a burst of items from several producer threads, spread over many queues
// (strands), and waits until every item has run. Figures: items per second over
// the round, and the 99th percentile of an item's latency from its post to the
// start of its run. The last lines print the ratios ActorQueue / strand::post for
// each case against the goal (items/s at least 1.0).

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
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

namespace {

using Tavrin::IO::RuntimeClock;

const int kIOThreadCounts[] = {2, 4, 8};
const int kProducers = 4;
const int kQueues = 64;
const int kItemsPerProducer = 25000;
const int kItemsPerRound = kProducers * kItemsPerProducer;

// One service and its threads for each thread count, shared by both contestants.
class SharedService
{
public:
    explicit SharedService(int threads) : m_guard(m_service)
    {
        for (int i = 0; i < threads; ++i)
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

SharedService& Shared(int threads)
{
    // Left running until the process ends; idle while another count runs.
    static std::map<int, SharedService*> services;
    SharedService*& shared = services[threads];
    if (shared == nullptr)
        shared = new SharedService(threads);
    return *shared;
}

// The fixed background load: one thread per CPU of the process's affinity mask,
// spinning at normal priority until the case ends.
class BackgroundLoad
{
public:
    explicit BackgroundLoad(bool on)
    {
        if (!on)
            return;
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        const int count = sched_getaffinity(0, sizeof(cpus), &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
        for (int i = 0; i < count; ++i)
            m_spinners.emplace_back([this] {
                std::uint64_t spins = 0;
                while (!m_stop.load(std::memory_order_relaxed))
                    benchmark::DoNotOptimize(++spins);
            });
    }

    ~BackgroundLoad()
    {
        m_stop = true;
        for (std::thread& spinner : m_spinners)
            spinner.join();
    }

    static const char* Name(bool on) { return on ? "loaded" : "quiet"; }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_spinners;
};

std::string CaseName(const char* contestant, int threads, bool loaded)
{
    return std::string(contestant) + "/" + std::to_string(threads) + " threads/" + BackgroundLoad::Name(loaded);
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

void BM_ActorQueuePost(benchmark::State& state, int threads, bool loaded)
{
    std::vector<Tavrin::IO::ActorQueuePtr> queues;
    for (int q = 0; q < kQueues; ++q)
        queues.push_back(boost::make_shared<Tavrin::IO::ActorQueue>(Shared(threads).Service()));
    const BackgroundLoad load(loaded);
    RunRounds(state, CaseName("ActorQueue", threads, loaded), [&queues](int queue, Round& round, int item) {
        const RuntimeClock::time_point posted = RuntimeClock::now();
        Round* r = &round;
        queues[queue]->Post([r, item, posted] { r->Ran(item, posted); });
    });
}

void BM_StrandPost(benchmark::State& state, int threads, bool loaded)
{
    std::vector<std::unique_ptr<boost::asio::io_service::strand>> strands;
    for (int q = 0; q < kQueues; ++q)
        strands.emplace_back(new boost::asio::io_service::strand(Shared(threads).Service()));
    const BackgroundLoad load(loaded);
    RunRounds(state, CaseName("strand::post", threads, loaded), [&strands](int queue, Round& round, int item) {
        const RuntimeClock::time_point posted = RuntimeClock::now();
        Round* r = &round;
        strands[queue]->post([r, item, posted] { r->Ran(item, posted); });
    });
}

// Each contestant right after the other in the same case, so that both meet the
// same machine.
void RegisterCases()
{
    for (const bool loaded : {false, true})
        for (const int threads : kIOThreadCounts)
        {
            benchmark::RegisterBenchmark(CaseName("strand::post", threads, loaded).c_str(), BM_StrandPost, threads,
                                         loaded)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond)
                ->MinTime(1.0);
            benchmark::RegisterBenchmark(CaseName("ActorQueue", threads, loaded).c_str(), BM_ActorQueuePost, threads,
                                         loaded)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond)
                ->MinTime(1.0);
        }
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RegisterCases();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const std::map<std::string, Figures>& results = Results();
    std::printf("\n%d producers, %d queues, %d items per round; load: one spinning thread per CPU of the process\n",
                kProducers, kQueues, kItemsPerRound);
    for (const bool loaded : {false, true})
        for (const int threads : kIOThreadCounts)
        {
            const auto actor = results.find(CaseName("ActorQueue", threads, loaded));
            const auto strand = results.find(CaseName("strand::post", threads, loaded));
            if (actor == results.end() || strand == results.end())
                continue;
            std::printf("%d I/O threads, %-6s  throughput ActorQueue %.0f items/s, strand::post %.0f items/s, ratio "
                        "ActorQueue/strand::post %.2f (goal >= 1.0); p99 latency %.1f us against %.1f us, ratio %.2f\n",
                        threads, BackgroundLoad::Name(loaded), actor->second.itemsPerSecond,
                        strand->second.itemsPerSecond, actor->second.itemsPerSecond / strand->second.itemsPerSecond,
                        actor->second.p99Microseconds, strand->second.p99Microseconds,
                        actor->second.p99Microseconds / strand->second.p99Microseconds);
        }
    return 0;
}
