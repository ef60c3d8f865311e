// What the lock-order check costs: an uncontended HierarchicalMutex lock/unlock
// against a plain std::mutex, alone and nested two deep, and what a traced
// exception costs to throw and catch against a std::runtime_error (its stack
// trace is captured but not symbolised unless its text is read).

#include "Support/RunCollector.h"
#include "Utility/Threading/HierarchicalMutex.h"
#include "Utility/Threading/ScopedLock.h"
#include "Utility/Exceptions/TracedException.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using Tavrin::Threading::ScopedLock;
using Tavrin::Utility::HierarchicalMutex;

namespace {

// The mutex is built outside the loop, so only the lock and unlock are timed. This is the
// reference for HierarchicalMutexLockUnlock.
void StdMutexLockUnlock(benchmark::State& state)
{
    std::mutex mutex;
    for (auto _ : state)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Makes the compiler assume that memory is read and written here, so it cannot move or
        // merge stores across the critical section.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(StdMutexLockUnlock);

// Has the same loop shape as StdMutexLockUnlock, with the mutex and its level again set up once
// outside the timing, so the ratio of the two reflects the lock types and not the loop.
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

// Both mutexes are taken in the same order on every pass and released in reverse by scope, inner
// first. This is the reference for the nested hierarchical case.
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

// The second lock is taken while the first is held, so this also covers the cost of acquiring a
// HierarchicalMutex when the thread already owns one. The two are given different lock levels, and
// the acquisition order of outer, then inner, must stay consistent with them.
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

// Times a complete throw, unwind and catch within one function. Building the exception from its
// message is part of the measured cost.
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
            // Passing the address to the optimiser barrier makes the caught object count as used.
            // The text is never read, here or in the traced case.
            benchmark::DoNotOptimize(&exception);
        }
    }
}
BENCHMARK(StdRuntimeErrorThrowCatch);

// The throw happens inside the called function, so that call is timed as well. Catching by
// reference to the base class avoids copying the exception.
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

// Each measured case's time against its reference, after the usual table.
void PrintRatio(const Tavrin::Bench::RunCollector& runs, const std::string& measured, const std::string& reference)
{
    // The names must match the registered ones exactly. A run removed by a filter gives a null
    // result, and a reference time of zero could not be divided by; in both cases the line is left
    // out. For example, 50 ns against 20 ns prints a ratio of 2.50.
    const Tavrin::Bench::RunResult* m = runs.Find(measured);
    const Tavrin::Bench::RunResult* r = runs.Find(reference);
    if (m == nullptr || r == nullptr || r->nanosecondsPerIteration <= 0)
        return;
    std::printf("%s / %s = %.2f (%.1f ns against %.1f ns)\n", measured.c_str(), reference.c_str(),
                m->nanosecondsPerIteration / r->nanosecondsPerIteration, m->nanosecondsPerIteration,
                r->nanosecondsPerIteration);
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Tavrin::Bench::RunCollector runs;
    benchmark::RunSpecifiedBenchmarks(&runs);
    // In each pair the measured case comes first and its standard library reference second, so a
    // value above 1 means the project's type is slower.
    PrintRatio(runs, "HierarchicalMutexLockUnlock", "StdMutexLockUnlock");
    PrintRatio(runs, "HierarchicalMutexNestedPair", "StdMutexNestedPair");
    PrintRatio(runs, "FormatExceptionThrowCatch", "StdRuntimeErrorThrowCatch");
    benchmark::Shutdown();
    return 0;
}
