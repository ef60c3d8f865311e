// Requests per second of the HTTP client against nginx on loopback (keep-alive
// server, 100-byte body, 16 requests in flight, 4 I/O threads). The references are
// libcurl's multi interface driven directly on one thread in the same run: once with
// a fresh connection per request, as the client makes (each request has its own
// multi handle, so nothing is reused), and once reusing keep-alive connections. The
// ratios client / reference are printed at the end.

#include "Net/Http/HttpClient.h"
#include "Support/BenchIOThreads.h"
#include "Support/NginxBenchServer.h"
#include "Support/RunCollector.h"

#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <boost/make_shared.hpp>

#include <csignal>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <memory>
#include <string>
#include <vector>
#include <thread>
#include <vector>

namespace {

// Requests made per benchmark iteration, not in total: three iterations make 9000. It must not be
// smaller than InFlight, since both benchmarks start that many without checking.
const int Requests = 3000;
const int InFlight = 16;

Tavrin::Bench::NginxBenchServer& Server()
{
    // Started on the first call and then shared by both benchmarks, which call this before their
    // timed loops. The command writes 99 zero-padded digits and a newline, giving the 100-byte
    // body.
    static Tavrin::Bench::NginxBenchServer nginx("printf '%099d\\n' 0 > www/small.txt");
    return nginx;
}

// Keeps the load constant by letting each completion start the next request. The first 16 come
// from this thread and the rest from the handler, until 3000 have been issued; the last 16
// completions start nothing, and the wait ends when all are counted.
void ClientRequests(benchmark::State& state)
{
    Tavrin::Bench::BenchIOThreads::Start();
    const Tavrin::Net::HttpUri uri("127.0.0.1", "/small.txt", "", "", Server().port, false);
    const boost::shared_ptr<Tavrin::Net::HttpClient> client = Tavrin::Net::HttpClient::Create();
    int failures = 0;
    for (auto _ : state)
    {
        std::mutex mutex;
        std::condition_variable done;
        int issued = 0;
        int completed = 0;
        std::function<void()> issue;
        // The handler passes itself on to the next request and captures the iteration's locals by
        // reference. That is valid because the iteration does not end until every request has
        // completed.
        const Tavrin::Net::HttpResponseHandler handler =
            [&](const boost::system::error_code& error, const boost::shared_ptr<Tavrin::Net::HttpResponse>& response) {
                bool more = false;
                {
                    // Completions may arrive on several I/O threads at once. Checking and raising
                    // issued under one lock stops two of them from both claiming the last request.
                    std::lock_guard<std::mutex> lock(mutex);
                    if (error || !response || response->GetStatusCode() != 200)
                        ++failures;
                    ++completed;
                    more = issued < Requests;
                    if (more)
                        ++issued;
                    // Notifying with the lock held keeps the waiting thread from returning, and
                    // destroying the condition variable, before this call is finished.
                    done.notify_all();
                }
                // The next request is made after the lock is released, so a handler that ran
                // within the call could take the mutex without deadlock.
                if (more)
                    client->AsyncRequest(Tavrin::Net::HttpRequest(Tavrin::Net::HttpMethod::GET, uri), handler);
            };
        {
            std::lock_guard<std::mutex> lock(mutex);
            // The whole first batch is counted before any of it is sent. Otherwise an early
            // completion would see too low a value and the total would exceed 3000.
            issued = InFlight;
        }
        for (int i = 0; i < InFlight; ++i)
            client->AsyncRequest(Tavrin::Net::HttpRequest(Tavrin::Net::HttpMethod::GET, uri), handler);
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return completed == Requests; });
    }
    if (failures != 0)
        state.SkipWithError("requests failed");
    state.SetItemsProcessed(state.iterations() * Requests);
}

// Returning the full byte count tells libcurl that the data was consumed; any smaller number would
// make it fail the transfer.
std::size_t Discard(char*, std::size_t size, std::size_t count, void*)
{
    return size * count;
}

CURL* NewEasy(const std::string& url, bool fresh)
{
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    // The two options work together: one refuses to pick up an existing connection, the other
    // closes the connection after the transfer instead of keeping it for reuse.
    if (fresh)
    {
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    }
    return easy;
}

// libcurl's multi interface on this thread, InFlight transfers at a time.
void MultiRequests(benchmark::State& state)
{
    const bool fresh = state.range(0) != 0;
    const std::string url = Server().Url("/small.txt");
    int failures = 0;
    for (auto _ : state)
    {
        // The connection cache belongs to the multi handle, so in the reuse case connections carry
        // over between requests of one iteration but not into the next.
        CURLM* multi = curl_multi_init();
        int issued = 0;
        int completed = 0;
        for (; issued < InFlight; ++issued)
            curl_multi_add_handle(multi, NewEasy(url, fresh));
        while (completed < Requests)
        {
            int running = 0;
            curl_multi_perform(multi, &running);
            int queued = 0;
            // Drains all finished transfers before polling again, since one perform call can
            // complete several.
            while (CURLMsg* message = curl_multi_info_read(multi, &queued))
            {
                if (message->msg != CURLMSG_DONE)
                    continue;
                long status = 0;
                curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
                if (message->data.result != CURLE_OK || status != 200)
                {
                    // Failures are all counted, but only the first is printed, so a server that is
                    // down does not produce thousands of lines.
                    if (failures++ == 0)
                        std::fprintf(stderr, "first failure: %s, status %ld\n", curl_easy_strerror(message->data.result), status);
                }
                curl_multi_remove_handle(multi, message->easy_handle);
                curl_easy_cleanup(message->easy_handle);
                ++completed;
                if (issued < Requests)
                {
                    curl_multi_add_handle(multi, NewEasy(url, fresh));
                    ++issued;
                }
            }
            // Waits at most 100 ms for socket activity instead of spinning, and is skipped after
            // the last completion, when there is nothing left to wait for.
            if (completed < Requests)
                curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        }
        curl_multi_cleanup(multi);
    }
    if (failures != 0)
        state.SkipWithError("requests failed");
    state.SetItemsProcessed(state.iterations() * Requests);
}

// Wall-clock time is used because the client's work is done on other threads and this one mostly
// waits. Its CPU time would make the request rate look far too high.
BENCHMARK(ClientRequests)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MultiRequests)->ArgName("fresh")->Arg(1)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    // Called before any I/O thread is started, as global initialisation should not run alongside
    // other threads.
    curl_global_init(CURL_GLOBAL_ALL);
    benchmark::Initialize(&argc, argv);
    Tavrin::Bench::RunCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const Tavrin::Bench::RunResult* client = collector.Find("ClientRequests/iterations:3/real_time");
    const Tavrin::Bench::RunResult* fresh = collector.Find("MultiRequests/fresh:1/iterations:3/real_time");
    const Tavrin::Bench::RunResult* reuse = collector.Find("MultiRequests/fresh:0/iterations:3/real_time");
    // The comparison is printed only if all three runs took place. A ratio above 1 means the
    // client handled more requests per second: 6000 against 5000 prints 1.20.
    if (client != nullptr && fresh != nullptr && reuse != nullptr)
    {
        const double ours = client->Counter("items_per_second");
        std::printf("\nHttpClient: %.0f requests/s\n", ours);
        std::printf("reference libcurl multi, fresh connection per request: %.0f requests/s, ratio %.2f\n",
                    fresh->Counter("items_per_second"), ours / fresh->Counter("items_per_second"));
        std::printf("reference libcurl multi, keep-alive reuse: %.0f requests/s, ratio %.2f\n",
                    reuse->Counter("items_per_second"), ours / reuse->Counter("items_per_second"));
    }
    Tavrin::Bench::BenchIOThreads::Stop();
    benchmark::Shutdown();
    return 0;
}
