// What the lock-order check costs: an uncontended HierarchicalMutex lock/unlock
// against a plain std::mutex, alone and nested two deep, and what a traced
// exception costs to throw and catch against a std::runtime_error (its stack
// trace is captured but not symbolised unless its text is read).

#include "Utility/HierarchicalMutex.h"
#include "Utility/ScopedLock.h"
#include "Utility/TracedException.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using Tavrin::Threading::ScopedLock;
using Tavrin::Utility::HierarchicalMutex;

namespace {

void StdMutexLockUnlock(benchmark::State& state)
{
    std::mutex mutex;
    for (auto _ : state)
    {
        std::lock_guard<std::mutex> lock(mutex);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(StdMutexLockUnlock);

void HierarchicalMutexLockUnlock(benchmark::State& state)
{
    HierarchicalMutex mutex(TAVRIN_SOURCE_LOCATION, Tavrin::Utility::IOLockLevel(0));
    for (auto _ : state)
    {
        ScopedLock lock(mutex);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(HierarchicalMutexLockUnlock);

void StdMutexNestedPair(benchmark::State& state)
{
    std::mutex outer;
    std::mutex inner;
    for (auto _ : state)
    {
        std::lock_guard<std::mutex> first(outer);
        std::lock_guard<std::mutex> second(inner);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(StdMutexNestedPair);

void HierarchicalMutexNestedPair(benchmark::State& state)
{
    HierarchicalMutex outer(TAVRIN_SOURCE_LOCATION, Tavrin::Net::NetLockLevel(1));
    HierarchicalMutex inner(TAVRIN_SOURCE_LOCATION, Tavrin::Utility::IOLockLevel(0));
    for (auto _ : state)
    {
        ScopedLock first(outer);
        ScopedLock second(inner);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(HierarchicalMutexNestedPair);

void StdRuntimeErrorThrowCatch(benchmark::State& state)
{
    for (auto _ : state)
    {
        try
        {
            throw std::runtime_error("bad frame");
        }
        catch (const std::exception& exception)
        {
            benchmark::DoNotOptimize(&exception);
        }
    }
}
BENCHMARK(StdRuntimeErrorThrowCatch);

void FormatExceptionThrowCatch(benchmark::State& state)
{
    for (auto _ : state)
    {
        try
        {
            Tavrin::Utility::ThrowFormatException(TAVRIN_SOURCE_LOCATION);
        }
        catch (const std::exception& exception)
        {
            benchmark::DoNotOptimize(&exception);
        }
    }
}
BENCHMARK(FormatExceptionThrowCatch);

// Prints the usual table, then each measured case's time against its reference.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration)
                m_nanoseconds[run.benchmark_name()] =
                    run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                    benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        PrintRatio("HierarchicalMutexLockUnlock", "StdMutexLockUnlock");
        PrintRatio("HierarchicalMutexNestedPair", "StdMutexNestedPair");
        PrintRatio("FormatExceptionThrowCatch", "StdRuntimeErrorThrowCatch");
    }

private:
    void PrintRatio(const std::string& measured, const std::string& reference) const
    {
        const auto m = m_nanoseconds.find(measured);
        const auto r = m_nanoseconds.find(reference);
        if (m == m_nanoseconds.end() || r == m_nanoseconds.end() || r->second <= 0)
            return;
        std::printf("%s / %s = %.2f (%.1f ns against %.1f ns)\n", measured.c_str(), reference.c_str(),
                    m->second / r->second, m->second, r->second);
    }

    std::map<std::string, double> m_nanoseconds;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
