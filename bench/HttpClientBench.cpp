// Requests per second of the HTTP client against nginx on loopback (keep-alive
// server, 100-byte body, 16 requests in flight, 4 I/O threads). The references are
// libcurl's multi interface driven directly on one thread in the same run: once with
// a fresh connection per request, as the client makes (each request has its own
// multi handle, so nothing is reused), and once reusing keep-alive connections. The
// ratios client / reference are printed at the end.

#include "IO/IOServiceSingleton.h"
#include "IO/IOThread.h"
#include "IO/IOWorkGuard.h"
#include "Net/HttpClient.h"
#include "Support/RunCollector.h"

#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <boost/make_shared.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

const int Requests = 3000;
const int InFlight = 16;

std::uint16_t FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool Listening(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

class Nginx
{
public:
    Nginx() : port(FreePort())
    {
        char folder[] = "/tmp/tavrin-bench-XXXXXX";
        m_folder = ::mkdtemp(folder);
        std::system(("mkdir -p " + m_folder + "/www " + m_folder + "/tmp").c_str());
        std::ofstream(m_folder + "/www/small.txt") << std::string(99, 's') << "\n";
        std::ofstream(m_folder + "/nginx.conf")
            << "worker_processes 2;\npid " << m_folder << "/nginx.pid;\nerror_log " << m_folder << "/error.log;\n"
            << "events { worker_connections 4096; }\nhttp { access_log off; keepalive_requests 1000000;\n"
            << "client_body_temp_path " << m_folder << "/tmp/b; proxy_temp_path " << m_folder << "/tmp/p;\n"
            << "fastcgi_temp_path " << m_folder << "/tmp/f; uwsgi_temp_path " << m_folder << "/tmp/u;\n"
            << "scgi_temp_path " << m_folder << "/tmp/s;\n"
            << "server { listen 127.0.0.1:" << port << " backlog=4096; root " << m_folder << "/www; } }\n";
        const std::string conf = m_folder + "/nginx.conf";
        const std::string error = m_folder + "/error.log";
        const char* argv[] = {"nginx", "-p", m_folder.c_str(), "-e", error.c_str(), "-c", conf.c_str(),
                              "-g", "daemon off;", nullptr};
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        ::posix_spawnp(&m_pid, "nginx", nullptr, &attributes, const_cast<char* const*>(argv), environ);
        posix_spawnattr_destroy(&attributes);
        for (int i = 0; i < 200 && !Listening(port); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }

    ~Nginx()
    {
        ::kill(-m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        std::system(("rm -rf " + m_folder).c_str());
    }

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/small.txt"; }

    const std::uint16_t port;

private:
    std::string m_folder;
    pid_t m_pid = -1;
};

Nginx& Server()
{
    static Nginx* nginx = new Nginx;
    return *nginx;
}

void ClientRequests(benchmark::State& state)
{
    static bool started = [] {
        Tavrin::IO::io_service& service = Tavrin::IO::IOServiceSingleton::Instance()->GetIOService();
        new Tavrin::IO::IOWorkGuard(service);
        for (int i = 0; i < 4; ++i)
            (new boost::shared_ptr<Tavrin::IO::IOThread>(boost::make_shared<Tavrin::IO::IOThread>(service)))->get()->Start();
        return true;
    }();
    (void)started;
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
        const Tavrin::Net::HttpResponseHandler handler =
            [&](const boost::system::error_code& error, const boost::shared_ptr<Tavrin::Net::HttpResponse>& response) {
                bool more = false;
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (error || !response || response->GetStatusCode() != 200)
                        ++failures;
                    ++completed;
                    more = issued < Requests;
                    if (more)
                        ++issued;
                    done.notify_all();
                }
                if (more)
                    client->AsyncRequest(Tavrin::Net::HttpRequest(Tavrin::Net::HttpMethod::GET, uri), handler);
            };
        {
            std::lock_guard<std::mutex> lock(mutex);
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
    const std::string url = Server().Url();
    int failures = 0;
    for (auto _ : state)
    {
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
            while (CURLMsg* message = curl_multi_info_read(multi, &queued))
            {
                if (message->msg != CURLMSG_DONE)
                    continue;
                long status = 0;
                curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
                if (message->data.result != CURLE_OK || status != 200)
                    ++failures;
                curl_multi_remove_handle(multi, message->easy_handle);
                curl_easy_cleanup(message->easy_handle);
                ++completed;
                if (issued < Requests)
                {
                    curl_multi_add_handle(multi, NewEasy(url, fresh));
                    ++issued;
                }
            }
            if (completed < Requests)
                curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        }
        curl_multi_cleanup(multi);
    }
    if (failures != 0)
        state.SkipWithError("requests failed");
    state.SetItemsProcessed(state.iterations() * Requests);
}

BENCHMARK(ClientRequests)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(MultiRequests)->ArgName("fresh")->Arg(1)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    curl_global_init(CURL_GLOBAL_ALL);
    benchmark::Initialize(&argc, argv);
    Tavrin::Bench::RunCollector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const Tavrin::Bench::RunResult* client = collector.Find("ClientRequests/iterations:3/real_time");
    const Tavrin::Bench::RunResult* fresh = collector.Find("MultiRequests/fresh:1/iterations:3/real_time");
    const Tavrin::Bench::RunResult* reuse = collector.Find("MultiRequests/fresh:0/iterations:3/real_time");
    if (client != nullptr && fresh != nullptr && reuse != nullptr)
    {
        const double ours = client->Counter("items_per_second");
        std::printf("\nHttpClient: %.0f requests/s\n", ours);
        std::printf("reference libcurl multi, fresh connection per request: %.0f requests/s, ratio %.2f\n",
                    fresh->Counter("items_per_second"), ours / fresh->Counter("items_per_second"));
        std::printf("reference libcurl multi, keep-alive reuse: %.0f requests/s, ratio %.2f\n",
                    reuse->Counter("items_per_second"), ours / reuse->Counter("items_per_second"));
    }
    benchmark::Shutdown();
    return 0;
}
