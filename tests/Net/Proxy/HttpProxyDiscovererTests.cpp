#include "Net/Proxy/HttpProxyDiscovererUnix.h"

#include "IO/IOServiceSingleton.h"
#include "Net/Proxy/HttpProxyDiscoverer.h"
#include "Net/SharedIOThreads.h"
#include "Net/WebSocket/WebSocketUri.h"
#include "Support/ProcessLogCapture.h"
#include "Support/ScopedEnvironmentVariable.h"

#include <gtest/gtest.h>

#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

using Tavrin::Net::HttpProxyConfiguration;
using Tavrin::Net::HttpProxyConfigurationPtr;
using Tavrin::Net::HttpProxyDiscovererUnix;
using Tavrin::Platform::ProxyEntry;
using Tavrin::Platform::ProxyType;

namespace {

ProxyEntry Entry(ProxyType type, const std::string& host, std::int64_t port, const char* user = nullptr,
                 const char* password = nullptr)
{
    ProxyEntry entry;
    entry.type = type;
    entry.hasHost = true;
    entry.host = host;
    entry.hasPort = true;
    entry.port = port;
    if (user != nullptr)
    {
        entry.hasUserName = true;
        entry.userName = user;
    }
    if (password != nullptr)
    {
        entry.hasPassword = true;
        entry.password = password;
    }
    return entry;
}

// A URI as the HTTP client hands it over (scheme, host, text).
struct PlainUri
{
    std::string scheme;
    std::string host;
    std::string text;
    std::string GetScheme() const { return scheme; }
    std::string GetHost() const { return host; }
    std::string ToString() const { return text; }
};

// An environment that holds the lookup thread inside it until opened.
class Latch
{
public:
    Tavrin::Platform::EnvironmentReader Reader()
    {
        return [this](const std::string&, std::string&) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
            return false;
        };
    }

    void WaitUntilEntered()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        ASSERT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_entered; }));
    }

    void Open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

    ~Latch() { Open(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

// The discoverer over a fixed environment, on the shared service and the executable's
// shared I/O threads. It never stops that service: the other suites' transfers run on
// the same threads, and a stopped service would end them for the rest of the run.
class HttpProxyDiscovererTest : public ::testing::Test
{
protected:
    HttpProxyDiscovererTest() : service(Tavrin::IO::IOServiceSingleton::Instance()->GetIOService()) {}

    struct Answer
    {
        boost::system::error_code error;
        HttpProxyConfigurationPtr configuration;
        bool onIOThread = false;
        int calls = 0;
    };

    HttpProxyDiscovererUnix Over(const std::map<std::string, std::string>& variables)
    {
        return HttpProxyDiscovererUnix([variables](const std::string& name, std::string& value) {
            const auto it = variables.find(name);
            if (it == variables.end())
                return false;
            value = it->second;
            return true;
        });
    }

    template <typename Uri>
    void Start(HttpProxyDiscovererUnix& discoverer, const Uri& uri, Answer& answer)
    {
        discoverer.AsyncDiscoverProxy(uri, [this, &answer](const boost::system::error_code& error,
                                                           const HttpProxyConfigurationPtr& configuration) {
            std::lock_guard<std::mutex> lock(mutex);
            answer.error = error;
            answer.configuration = configuration;
            // Other suites of this executable add threads of their own to the shared
            // service, so any thread running it counts, and the lookup thread does not.
            answer.onIOThread = service.get_executor().running_in_this_thread();
            ++answer.calls;
            done.notify_all();
        });
    }

    void Wait(const Answer& answer)
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(20), [&answer] { return answer.calls > 0; }));
    }

    // The answer once every queued handler has run, so that a second call would show.
    void Settle()
    {
        std::promise<void> settled;
        boost::asio::post(service, [&settled] { settled.set_value(); });
        settled.get_future().wait();
    }

    Tavrin::IO::io_service& service;
    std::mutex mutex;
    std::condition_variable done;
};

} // namespace

TEST(HttpProxyConfiguration, TextFormNeverShowsTheCredentials)
{
    EXPECT_EQ("No proxy", HttpProxyConfiguration().ToString());
    EXPECT_FALSE(HttpProxyConfiguration().IsEnabled());
    const HttpProxyConfiguration withUser("proxy.example", 3128, "alice", "s3cret");
    EXPECT_EQ("proxy.example:3128 with User/Password", withUser.ToString());
    EXPECT_TRUE(withUser.HasCredentials());
    EXPECT_EQ("proxy.example:3128", HttpProxyConfiguration("proxy.example", 3128, "", "").ToString());
}

TEST(HttpProxyDiscovererSelection, FirstUsableEntryWins)
{
    typedef std::vector<ProxyEntry> Entries;
    EXPECT_FALSE(HttpProxyDiscovererUnix::SelectConfiguration(Entries())->IsEnabled());
    // An automatic configuration entry is skipped for the HTTP proxy after it.
    HttpProxyConfigurationPtr chosen = HttpProxyDiscovererUnix::SelectConfiguration(
        {Entry(ProxyType::Other, "pac", 80), Entry(ProxyType::Http, "proxy", 3128)});
    EXPECT_EQ("proxy:3128", chosen->ToString());
    // None first: no proxy.
    EXPECT_FALSE(HttpProxyDiscovererUnix::SelectConfiguration({ProxyEntry(), Entry(ProxyType::Http, "proxy", 3128)})
                     ->IsEnabled());
    // Unusable HTTP entries are skipped.
    for (const ProxyEntry& bad : {Entry(ProxyType::Http, "proxy", 0), Entry(ProxyType::Https, "proxy", 70000),
                                  Entry(ProxyType::Http, "", 3128)})
        EXPECT_EQ("No proxy", HttpProxyDiscovererUnix::SelectConfiguration({bad})->ToString());
    ProxyEntry noPort = Entry(ProxyType::Http, "proxy", 3128);
    noPort.hasPort = false;
    EXPECT_FALSE(HttpProxyDiscovererUnix::SelectConfiguration({noPort})->IsEnabled());
    // Credentials only when both are there and not empty.
    chosen = HttpProxyDiscovererUnix::SelectConfiguration({Entry(ProxyType::Https, "proxy", 8080, "alice", "")});
    EXPECT_FALSE(chosen->HasCredentials());
    EXPECT_EQ("proxy:8080", chosen->ToString());
    chosen = HttpProxyDiscovererUnix::SelectConfiguration({Entry(ProxyType::Http, "proxy", 8080, "alice", "pw")});
    EXPECT_EQ("alice", chosen->GetUserName());
    EXPECT_EQ("pw", chosen->GetPassword());
}

TEST(HttpProxyDiscovererSelection, WebSocketUrlsAreLookedUpAsHttp)
{
    EXPECT_EQ("https://edge/x", HttpProxyDiscovererUnix::RewriteWebSocketUrl("wss://edge/x"));
    EXPECT_EQ("http://edge/", HttpProxyDiscovererUnix::RewriteWebSocketUrl("WS://edge/"));
    EXPECT_EQ("httpS://edge/", HttpProxyDiscovererUnix::RewriteWebSocketUrl("WSS://edge/"));
    EXPECT_EQ("ftp://edge/", HttpProxyDiscovererUnix::RewriteWebSocketUrl("ftp://edge/"));
}

TEST_F(HttpProxyDiscovererTest, AnswersFromTheEnvironmentOnAnIOThread)
{
    HttpProxyDiscovererUnix discoverer = Over({{"https_proxy", "http://proxy.internal:3128"}});
    Answer answer;
    Start(discoverer, Tavrin::Net::WebSocketUri("edge.example", "/tavrin/edge/channel", "", 0, true), answer);
    Wait(answer);
    Settle();
    EXPECT_EQ(1, answer.calls);
    EXPECT_FALSE(answer.error);
    ASSERT_TRUE(answer.configuration);
    EXPECT_EQ("proxy.internal:3128", answer.configuration->ToString());
    EXPECT_TRUE(answer.onIOThread);
}

TEST_F(HttpProxyDiscovererTest, NoProxyExemptsTheHost)
{
    HttpProxyDiscovererUnix discoverer =
        Over({{"http_proxy", "proxy:3128"}, {"no_proxy", "localhost, .example.com"}});
    Answer exempt;
    Answer proxied;
    Start(discoverer, PlainUri{"http", "api.example.com", "http://api.example.com/x"}, exempt);
    Start(discoverer, PlainUri{"http", "example.org", "http://example.org/x"}, proxied);
    Wait(exempt);
    Wait(proxied);
    EXPECT_EQ("No proxy", exempt.configuration->ToString());
    EXPECT_EQ("proxy:3128", proxied.configuration->ToString());
}

TEST_F(HttpProxyDiscovererTest, CredentialsArriveButThePasswordIsNeverLogged)
{
    Tavrin::Testing::ProcessLogCapture& log = Tavrin::Testing::ProcessLogCapture::Instance();
    HttpProxyDiscovererUnix discoverer = Over({{"all_proxy", "http://alice:pa%3Ass-Wx7q@proxy:8080/"}});
    Answer answer;
    Start(discoverer, PlainUri{"https", "files.example", "https://files.example/a"}, answer);
    Wait(answer);
    ASSERT_TRUE(answer.configuration);
    EXPECT_EQ("alice", answer.configuration->GetUserName());
    EXPECT_EQ("pa:ss-Wx7q", answer.configuration->GetPassword());
    bool sawResult = false;
    for (const std::string& line : log.Lines())
    {
        EXPECT_EQ(std::string::npos, line.find("Wx7q")) << line;
        if (line.find("[https://files.example/a] proxy:8080 with User/Password") != std::string::npos)
            sawResult = true;
    }
    EXPECT_TRUE(sawResult);
}

TEST_F(HttpProxyDiscovererTest, UnreadableUrlFailsWithInterruptedSystemCall)
{
    HttpProxyDiscovererUnix discoverer = Over({});
    Answer answer;
    Start(discoverer, PlainUri{"http", "", "not a url"}, answer);
    Wait(answer);
    EXPECT_EQ(boost::system::error_code(EINTR, boost::system::generic_category()), answer.error);
    EXPECT_FALSE(answer.configuration);
}

// Named after the fault: the completion could lock the discoverer's state just
// before the destructor returned and call the handler after all. The lookup is held
// on a latch until the discoverer is gone.
TEST_F(HttpProxyDiscovererTest, CompletionAfterTheDiscovererIsGoneCallsNothing)
{
    int calls = 0;
    Latch latch;
    // The handler holds the sentinel; once the request is destroyed only the weak
    // reference is left.
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watch = sentinel;
    {
        HttpProxyDiscovererUnix discoverer(latch.Reader());
        discoverer.AsyncDiscoverProxy(PlainUri{"http", "h", "http://h/"},
                                      [&calls, sentinel](const boost::system::error_code&,
                                                         const HttpProxyConfigurationPtr&) { ++calls; });
        sentinel.reset();
        latch.WaitUntilEntered();
    }
    latch.Open();
    for (int i = 0; i < 2000 && !watch.expired(); ++i)
    {
        Settle();
        std::this_thread::yield();
    }
    ASSERT_TRUE(watch.expired());
    Settle();
    EXPECT_EQ(0, calls);
}

// Named after the fault: the detached lookup thread held a work guard on the service
// and released it when it ended, which could be after the service was gone (a
// heap-use-after-free in ~IOWorkGuard at process exit). A lookup whose discoverer is
// gone holds nothing of the service and never touches it again.
TEST(HttpProxyDiscovererLifetime, ALookupThatOutlivesItsDiscovererNeverTouchesTheService)
{
    Latch latch;
    int calls = 0;
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watch = sentinel;
    std::unique_ptr<Tavrin::IO::io_service> service(new Tavrin::IO::io_service);
    {
        HttpProxyDiscovererUnix discoverer(latch.Reader(), *service);
        discoverer.AsyncDiscoverProxy(PlainUri{"http", "h", "http://h/"},
                                      [&calls, sentinel](const boost::system::error_code&,
                                                         const HttpProxyConfigurationPtr&) { ++calls; });
        sentinel.reset();
        latch.WaitUntilEntered();
    }
    // No work is left on the service: run() returns at once instead of waiting for
    // the lookup (the bound only keeps a failing run from hanging).
    service->run_for(std::chrono::seconds(5));
    EXPECT_TRUE(service->stopped()) << "the lookup still holds work on the service";
    service.reset();
    latch.Open();
    for (int i = 0; i < 2000 && !watch.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(watch.expired()) << "the lookup thread did not finish";
    EXPECT_EQ(0, calls);
}

TEST_F(HttpProxyDiscovererTest, TheProcessWideDiscovererReadsTheProcessEnvironment)
{
    Tavrin::Testing::ScopedEnvironmentVariable proxy("http_proxy", "http://envproxy:8888");
    Tavrin::Testing::ScopedEnvironmentVariable noProxy("no_proxy", nullptr);
    Tavrin::Testing::ScopedEnvironmentVariable noProxyUpper("NO_PROXY", nullptr);
    Answer answer;
    Tavrin::Net::HttpProxyDiscoverer::Instance()->AsyncDiscoverProxy(
        PlainUri{"http", "h", "http://h/"},
        [this, &answer](const boost::system::error_code& error, const HttpProxyConfigurationPtr& configuration) {
            std::lock_guard<std::mutex> lock(mutex);
            answer.error = error;
            answer.configuration = configuration;
            ++answer.calls;
            done.notify_all();
        });
    Wait(answer);
    ASSERT_TRUE(answer.configuration);
    EXPECT_EQ("envproxy:8888", answer.configuration->ToString());
}
