// Download throughput to disk: the file downloader fetching a 1 GiB file from nginx
// on loopback, against `curl -o` fetching the same file from the same server in the
// same run. Prints MB/s of both and the ratio downloader / curl (goal: at least 0.9),
// and the downloader's resident memory before, at its peak during and after the
// download: it must stay flat (the body is streamed to disk, never held).

#include "Net/Http/HttpClient.h"
#include "Net/Http/HttpFileDownloader.h"
#include "Support/BenchIOThreads.h"
#include "Support/NginxBenchServer.h"
#include "Support/RunCollector.h"

#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>

#include <csignal>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>
#include <thread>

namespace {

const long long FileBytes = 1LL << 30;

// Resident set size of this process in KiB.
long ResidentKiB()
{
    // The kernel writes the line as, say, "VmRSS:     12345 kB". Skipping the six characters of
    // the label leaves atol the blanks, which it passes over, and the digits, where it stops:
    // 12345. A file without that line gives 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atol(line.c_str() + 6);
    return 0;
}

Tavrin::Bench::NginxBenchServer& Server()
{
    // Built on the first call and kept until the process exits, so both benchmarks fetch the same
    // random bytes from one server. The first call comes from the setup ahead of a timed loop,
    // which keeps the making of the file out of the results.
    static Tavrin::Bench::NginxBenchServer nginx("head -c " + std::to_string(FileBytes) + " /dev/urandom > www/big.bin");
    return nginx;
}

std::string Output()
{
    return Server().Folder() + "/out/big.bin";
}

// Kept at file scope because main prints them after the run. Before and after hold the last
// iteration's values, while the peak is not reset and so covers all iterations. The sampler thread
// writes the peak, and main's thread reads it only once that thread is joined.
long g_rssBefore = 0;
long g_rssPeak = 0;
long g_rssAfter = 0;

void DownloaderToDisk(benchmark::State& state)
{
    Tavrin::Bench::BenchIOThreads::Start();
    const Tavrin::Net::HttpUriPtr uri = boost::make_shared<Tavrin::Net::HttpUri>("127.0.0.1", "/big.bin", "", "", Server().port, false);
    for (auto _ : state)
    {
        std::remove(Output().c_str());
        g_rssBefore = ResidentKiB();
        std::promise<boost::system::error_code> done;
        std::future<boost::system::error_code> result = done.get_future();
        std::atomic<bool> running(true);
        std::thread sampler([&running] {
            while (running)
            {
                g_rssPeak = std::max(g_rssPeak, ResidentKiB());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
        const auto begin = std::chrono::steady_clock::now();
        Tavrin::Net::HttpFileDownloader::Create(Tavrin::Net::HttpClient::Create(), uri, true)
            ->AsyncDownload(Output(), [&done](const boost::system::error_code& error, const std::string&) {
                done.set_value(error);
            });
        // Blocks until the handler has delivered its result, which also keeps alive the promise
        // that the handler captured by reference.
        const boost::system::error_code error = result.get();
        // Taken before the sampler is stopped, since joining it can wait out a 20 ms sleep that is
        // no part of the download.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        running = false;
        sampler.join();
        g_rssAfter = ResidentKiB();
        if (error)
            state.SkipWithError(error.message().c_str());
    }
    // Two iterations make 2147483648 bytes. If each took 0.5 s, the rate would be 2147 MB/s in
    // main's units of 1e6 bytes.
    state.SetBytesProcessed(state.iterations() * FileBytes);
}

void CurlToDisk(benchmark::State& state)
{
    const std::string command = "curl -s -o " + Output() + " " + Server().Url("/big.bin");
    for (auto _ : state)
    {
        std::remove(Output().c_str());
        // The measured time includes starting the shell and curl, not just the transfer.
        const auto begin = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("curl failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
    state.SetBytesProcessed(state.iterations() * FileBytes);
}

// The iteration count and manual timing become part of the registered name, so a change here must
// be repeated in the names that main looks up, or the summary is not printed.
BENCHMARK(DownloaderToDisk)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(CurlToDisk)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // With the signal ignored, writing to a connection the peer has closed returns an error
    // instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    benchmark::Initialize(&argc, argv);
    Tavrin::Bench::RunCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const Tavrin::Bench::RunResult* ours = collector.Find("DownloaderToDisk/iterations:2/manual_time");
    const Tavrin::Bench::RunResult* curl = collector.Find("CurlToDisk/iterations:2/manual_time");
    if (ours != nullptr && curl != nullptr)
    {
        const double oursRate = ours->Counter("bytes_per_second") / 1e6;
        const double curlRate = curl->Counter("bytes_per_second") / 1e6;
        std::printf("\nHttpFileDownloader: %.0f MB/s; reference curl -o: %.0f MB/s; ratio %.2f (goal >= 0.9)\n", oursRate,
                    curlRate, oursRate / curlRate);
        std::printf("resident memory: %ld KiB before, %ld KiB peak, %ld KiB after a 1 GiB download\n", g_rssBefore,
                    g_rssPeak, g_rssAfter);
    }
    Tavrin::Bench::BenchIOThreads::Stop();
    benchmark::Shutdown();
    return 0;
}
