// What logging costs its callers: a level test that fails (the common case on hot
// paths: Debug lines with the level at Info), a namespaced test of a namespace that
// is not enabled, and whole lines written to the rotating log file on 1 and 8 threads.
// References measured in the same run: an atomic flag load and compare (the least a
// disabled test can cost) and one fwrite+fflush of a line of the same length (the
// least a written line can cost).

#include "Support/RunCollector.h"
#include "Utility/Logging/LoggingService.h"
#include "Utility/Logging/Logger.h"
#include "Utility/Logging/LogProducerFactory.h"

#include <benchmark/benchmark.h>

#include <boost/filesystem/operations.hpp>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

using Tavrin::Utility::Logger;
using Tavrin::Utility::LoggingService;
using Tavrin::Utility::LogLevel;
using Tavrin::Utility::LogProducerFactory;

namespace {

const std::string Text = "[IOThread 0123ABCD] Read 1448 bytes from 192.0.2.17:443 in 12 ms";

boost::filesystem::path& Folder()
{
    static boost::filesystem::path folder =
        boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("tavrin-bench-%%%%-%%%%");
    return folder;
}

// The process's logger, configured to write Info and above into a fresh folder.
Logger& ConfiguredLogger()
{
    static Logger* logger = [] {
        LoggingService::Instance()->Configure(2, LogLevel::Info, Folder().string(), "Bench", 64ULL << 20, 2);
        Logger* made = Logger::Instance();
        made->IsEnabled(LogLevel::Info);
        return made;
    }();
    return *logger;
}

void Reference_AtomicFlagTest(benchmark::State& state)
{
    static std::atomic<int> level{3};
    for (auto _ : state)
        benchmark::DoNotOptimize(level.load(std::memory_order_relaxed) >= 4);
}
BENCHMARK(Reference_AtomicFlagTest);

void DisabledLevelTest(benchmark::State& state)
{
    Logger& logger = ConfiguredLogger();
    for (auto _ : state)
        benchmark::DoNotOptimize(logger.IsEnabled(LogLevel::Debug));
}
BENCHMARK(DisabledLevelTest);

void DisabledNamespaceTest(benchmark::State& state)
{
    Logger& logger = ConfiguredLogger();
    const std::string logNamespace = "Tavrin.Library.Net.Ice";
    for (auto _ : state)
        benchmark::DoNotOptimize(logger.IsEnabled(logNamespace, LogLevel::Info));
}
BENCHMARK(DisabledNamespaceTest);

void Reference_FwriteFlush(benchmark::State& state)
{
    boost::filesystem::create_directories(Folder());
    std::FILE* file = std::fopen((Folder() / "reference.txt").c_str(), "w");
    const std::string line = std::string(52, ' ') + Text + "\n";
    for (auto _ : state)
    {
        std::fwrite(line.data(), 1, line.size(), file);
        std::fflush(file);
    }
    std::fclose(file);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Reference_FwriteFlush);

void LoggedLines(benchmark::State& state)
{
    Logger& logger = ConfiguredLogger();
    for (auto _ : state)
        if (logger.IsEnabled(LogLevel::Info))
            logger.Log(LogLevel::Info, Text);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LoggedLines)->Threads(1)->Threads(8)->UseRealTime();

// After the usual table, each case against its reference: time per operation for
// the tests, lines per second for the writes.
void Compare(const Tavrin::Bench::RunCollector& runs, const std::string& name, const std::string& reference,
             bool perSecond)
{
    const Tavrin::Bench::RunResult* m = runs.Find(name);
    const Tavrin::Bench::RunResult* r = runs.Find(reference);
    if (m == nullptr || r == nullptr)
        return;
    if (perSecond)
        std::printf("%-34s %12.0f lines/s, %.2f of %s (%.0f lines/s)\n", name.c_str(), m->Counter("items_per_second"),
                    m->Counter("items_per_second") / r->Counter("items_per_second"), reference.c_str(),
                    r->Counter("items_per_second"));
    else
        std::printf("%-34s %8.2f ns, %.1f x %s (%.2f ns)\n", name.c_str(), m->nanosecondsPerIteration,
                    m->nanosecondsPerIteration / r->nanosecondsPerIteration, reference.c_str(),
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
    for (const char* test : {"DisabledLevelTest", "DisabledNamespaceTest"})
        Compare(runs, test, "Reference_AtomicFlagTest", false);
    for (const char* lines : {"LoggedLines/real_time/threads:1", "LoggedLines/real_time/threads:8"})
        Compare(runs, lines, "Reference_FwriteFlush", true);
    benchmark::Shutdown();
    boost::system::error_code ec;
    boost::filesystem::remove_all(Folder(), ec);
    return 0;
}
