#pragma once

// A console reporter that also keeps each benchmark's result by name, so that a
// benchmark program can print its cases against their references once all have run.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace Tavrin {
namespace Bench {

struct RunResult
{
    double nanosecondsPerIteration = 0; // real time
    std::map<std::string, double> counters; // bytes_per_second, items_per_second, ...

    double Counter(const std::string& name) const
    {
        const auto it = counters.find(name);
        return it == counters.end() ? 0 : it->second;
    }
};

class RunCollector : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            if (run.error_occurred || run.run_type != Run::RT_Iteration)
                continue;
            RunResult& result = m_results[run.benchmark_name()];
            result.nanosecondsPerIteration = run.GetAdjustedRealTime() *
                                             benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                                             benchmark::GetTimeUnitMultiplier(run.time_unit);
            for (const auto& [name, counter] : run.counters)
                result.counters[name] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The result of the named benchmark, or null when it did not run (filtered out or failed).
    const RunResult* Find(const std::string& name) const
    {
        const auto it = m_results.find(name);
        return it == m_results.end() ? nullptr : &it->second;
    }

    // The first result whose name starts with the prefix ("Case/Arg/" before the
    // "iterations:" and "real_time" parts that Google Benchmark appends), or null.
    const RunResult* FindPrefix(const std::string& prefix) const
    {
        for (const auto& [name, result] : m_results)
            if (name.compare(0, prefix.size(), prefix) == 0)
                return &result;
        return nullptr;
    }

    const std::map<std::string, RunResult>& Results() const { return m_results; }

protected:
    // Puts back an earlier result of the named benchmark, for a collector that keeps
    // the best of several runs of one name.
    void Restore(const std::string& name, const RunResult& result) { m_results[name] = result; }

private:
    std::map<std::string, RunResult> m_results;
};

// The main of a benchmark program that prints its cases against their references once
// all have run: runs the benchmarks the command line selects into the collector, then
// the report; 1 for an unknown argument.
template <typename Report>
int RunAndReport(int argc, char** argv, RunCollector& runs, Report report)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks(&runs);
    report();
    benchmark::Shutdown();
    return 0;
}

} // namespace Bench
} // namespace Tavrin
