// Actor queues against boost.asio's strand::post, on the same I/O threads in the
// same run. Each round posts a burst of items from several producer threads, spread
// over many queues (strands), and waits until every item has run. Figures: items per
// second over the round, and the 99th percentile of an item's latency from its post
// to the start of its run. Within a case the two take turns round by round on the
// same I/O threads, so that load from outside the benchmark (other processes on a
// shared machine) weighs on both alike.
//
// A daemon shares its host, so both contestants run on 2, 4 and 8 cores (as many
// I/O threads, the whole process held to the first cores of those it may use), each
// quiet and loaded. The load is the benchmark's own: a spinning thread on each of
// those cores, so every I/O thread and producer competes with one for its core. A
// core count beyond what the process may use is skipped and says so. The last lines
// print the ratios ActorQueue / strand::post for each case, and the goal.

#include "IO/ActorQueue.h"
#include "IO/IOThread.h"
#include "IO/IOWorkGuard.h"
#include "IO/RuntimeClock.h"

#include <pthread.h>
#include <sched.h>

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

const int kProducers = 4;
const int kQueues = 64;
const int kItemsPerProducer = 25000;
const int kItemsPerRound = kProducers * kItemsPerProducer;
const double kGoal = 1.0;

// The cores the process was started on, read once before any case narrows them.
const std::vector<int>& StartingCores()
{
    static const std::vector<int> cores = [] {
        std::vector<int> found;
        cpu_set_t set;
        CPU_ZERO(&set);
        if (sched_getaffinity(0, sizeof(set), &set) == 0)
            for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                if (CPU_ISSET(cpu, &set))
                    found.push_back(cpu);
        return found;
    }();
    return cores;
}

void HoldThisThreadTo(const std::vector<int>& cores)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cores)
        CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
}

// A spinning thread on each given core, from construction until destruction.
class BackgroundLoad
{
public:
    explicit BackgroundLoad(const std::vector<int>& cores)
    {
        for (const int cpu : cores)
            m_threads.emplace_back([this, cpu] {
                HoldThisThreadTo({cpu});
                while (!m_stop.load(std::memory_order_relaxed))
                    for (volatile int spin = 0; spin < 1000; spin = spin + 1)
                    {
                    }
            });
    }
    ~BackgroundLoad()
    {
        m_stop = true;
        for (std::thread& thread : m_threads)
            thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// One case: the process held to its cores, the service with one I/O thread per core,
// and the load when the case has one. Threads made here (I/O threads, producers,
// spinners) start held to the case's cores, as the main thread is while it lasts.
class Case
{
public:
    Case(int cores, bool loaded)
        : m_cores(StartingCores().begin(), StartingCores().begin() + cores), m_guard(m_service)
    {
        HoldThisThreadTo(m_cores);
        for (int i = 0; i < cores; ++i)
        {
            m_threads.push_back(boost::make_shared<Tavrin::IO::IOThread>(m_service));
            m_threads.back()->Start();
        }
        if (loaded)
            m_load.reset(new BackgroundLoad(m_cores));
    }
    ~Case()
    {
        m_load.reset();
        m_service.stop();
        m_threads.clear();
        HoldThisThreadTo(StartingCores());
    }

    boost::asio::io_service& Service() { return m_service; }

private:
    std::vector<int> m_cores;
    boost::asio::io_service m_service;
    Tavrin::IO::IOWorkGuard m_guard;
    std::vector<boost::shared_ptr<Tavrin::IO::IOThread>> m_threads;
    std::unique_ptr<BackgroundLoad> m_load;
};

std::string CaseName(int cores, bool loaded)
{
    return std::to_string(cores) + " cores " + (loaded ? "loaded" : "quiet");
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

// One contestant's figures over the rounds of a case.
class Tally
{
public:
    // Runs one round of kItemsPerRound items through post(queue index, round, item).
    template <typename Post>
    void RunRound(Post& post)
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
        m_seconds += boost::chrono::duration<double>(RuntimeClock::now() - start).count();
        m_items += kItemsPerRound;
        m_latencies.insert(m_latencies.end(), round.Latencies().begin(), round.Latencies().end());
    }

    Figures Result()
    {
        const std::size_t at = m_latencies.size() * 99 / 100;
        std::nth_element(m_latencies.begin(), m_latencies.begin() + at, m_latencies.end());
        Figures figures;
        figures.itemsPerSecond = m_items / m_seconds;
        figures.p99Microseconds = m_latencies[at] / 1000.0;
        return figures;
    }

    std::int64_t Items() const { return m_items; }

private:
    std::vector<std::int64_t> m_latencies;
    double m_seconds = 0;
    std::int64_t m_items = 0;
};

// The case of a benchmark's arguments (cores, loaded), or none when the process may
// not use that many cores; the benchmark is then skipped.
std::unique_ptr<Case> MakeCase(benchmark::State& state)
{
    const int cores = static_cast<int>(state.range(0));
    if (static_cast<int>(StartingCores().size()) < cores)
    {
        state.SkipWithError(("the process may use only " + std::to_string(StartingCores().size()) + " cores").c_str());
        return nullptr;
    }
    return std::unique_ptr<Case>(new Case(cores, state.range(1) != 0));
}

// Both contestants on the same I/O threads, a round of each in every iteration, the
// one that goes first taking turns: the machine's own load (other processes) then
// weighs on both alike instead of on whichever ran while it was heavier.
void BM_ActorQueueAgainstStrand(benchmark::State& state)
{
    const std::unique_ptr<Case> setup = MakeCase(state);
    if (!setup)
        return;
    std::vector<std::unique_ptr<boost::asio::io_service::strand>> strands;
    std::vector<Tavrin::IO::ActorQueuePtr> queues;
    for (int q = 0; q < kQueues; ++q)
    {
        strands.emplace_back(new boost::asio::io_service::strand(setup->Service()));
        queues.push_back(boost::make_shared<Tavrin::IO::ActorQueue>(setup->Service()));
    }
    auto strandPost = [&strands](int queue, Round& round, int item) {
        const RuntimeClock::time_point posted = RuntimeClock::now();
        Round* r = &round;
        strands[queue]->post([r, item, posted] { r->Ran(item, posted); });
    };
    auto actorPost = [&queues](int queue, Round& round, int item) {
        const RuntimeClock::time_point posted = RuntimeClock::now();
        Round* r = &round;
        queues[queue]->Post([r, item, posted] { r->Ran(item, posted); });
    };
    Tally strand;
    Tally actor;
    bool strandFirst = true;
    for (auto _ : state)
    {
        if (strandFirst)
        {
            strand.RunRound(strandPost);
            actor.RunRound(actorPost);
        }
        else
        {
            actor.RunRound(actorPost);
            strand.RunRound(strandPost);
        }
        strandFirst = !strandFirst;
    }
    const std::string name = CaseName(state.range(0), state.range(1) != 0);
    const Figures actorFigures = actor.Result();
    const Figures strandFigures = strand.Result();
    Results()["ActorQueue " + name] = actorFigures;
    Results()["strand::post " + name] = strandFigures;
    state.SetItemsProcessed(actor.Items() + strand.Items());
    state.counters["actor_items_s"] = actorFigures.itemsPerSecond;
    state.counters["strand_items_s"] = strandFigures.itemsPerSecond;
    state.counters["ratio"] = actorFigures.itemsPerSecond / strandFigures.itemsPerSecond;
    state.counters["actor_p99_us"] = actorFigures.p99Microseconds;
    state.counters["strand_p99_us"] = strandFigures.p99Microseconds;
}

void Cases(benchmark::internal::Benchmark* benchmark)
{
    for (const int cores : {2, 4, 8})
        for (const int loaded : {0, 1})
            benchmark->Args({cores, loaded});
}

BENCHMARK(BM_ActorQueueAgainstStrand)->Apply(Cases)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const std::map<std::string, Figures>& results = Results();
    std::printf("\n%d producers, %d queues, %d items per round; ratios ActorQueue / strand::post (goal: throughput >= %.1f in every case)\n",
                kProducers, kQueues, kItemsPerRound, kGoal);
    for (const int cores : {2, 4, 8})
        for (const bool loaded : {false, true})
        {
            const std::string name = CaseName(cores, loaded);
            const auto actor = results.find("ActorQueue " + name);
            const auto strand = results.find("strand::post " + name);
            if (actor == results.end() || strand == results.end())
            {
                std::printf("%-16s skipped: the process may use only %zu cores\n", name.c_str(), StartingCores().size());
                continue;
            }
            const double ratio = actor->second.itemsPerSecond / strand->second.itemsPerSecond;
            std::printf("%-16s throughput %9.0f / %9.0f items/s, ratio %.2f%s;  p99 latency %8.1f / %8.1f us, ratio %.2f\n",
                        name.c_str(), actor->second.itemsPerSecond, strand->second.itemsPerSecond, ratio,
                        ratio >= kGoal ? "" : " (short of the goal)", actor->second.p99Microseconds,
                        strand->second.p99Microseconds,
                        actor->second.p99Microseconds / strand->second.p99Microseconds);
        }
    return 0;
}
