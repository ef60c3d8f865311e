/*
 * Runs the HTTP client against real servers on this machine (nginx, a Python peer, tinyproxy and
 * squid) and checks the error, response and log lines that result. The fixture starts nginx and
 * the Python peer once for the suite, and single tests start the proxies they need. Perform turns
 * one asynchronous request into a blocking call and gives back an Outcome to examine. The extra CA
 * setting and the proxy discovery function belong to the whole process, so the fixture sets or
 * resets them around each test.
 */
#include "Net/Http/HttpClient.h"

#include "Net/Curl/CurlTransferSecurity.h"
#include "Net/Curl/ErrorCategoryCurl.h"
#include "Net/Http/HttpProxyDiscoverySeam.h"
#include "Net/HttpTestPeers.h"
#include "Net/SharedIOThreads.h"
#include "IO/IOServiceSingleton.h"
#include "Support/ProcessLogCapture.h"
#include "Support/ScopedEnvironmentVariable.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Logging/Logger.h"

#include <curl/curl.h>

#include <boost/asio/io_service.hpp>
#include <boost/asio/post.hpp>
#include <boost/filesystem/operations.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

using Tavrin::Net::DiscoveredHttpProxy;
using Tavrin::Net::HttpClient;
using Tavrin::Net::HttpMethod;
using Tavrin::Net::HttpProxyDiscoverySeam;
using Tavrin::Net::HttpRequest;
using Tavrin::Net::HttpResponse;
using Tavrin::Net::HttpUri;
using Tavrin::Net::IHttpClientPtr;
using namespace Tavrin::Testing;

namespace {

// What the completion handler was given and how it was called. A default-made Outcome means that
// no completion came: completed is false, error is unset and response is null.
struct Outcome
{
    boost::system::error_code error;
    boost::shared_ptr<HttpResponse> response;
    bool completed = false;
    bool calledInline = false;
};

// One flag per thread, so the handler reads true only if it runs on the requesting thread before
// AsyncRequest has returned. On an I/O thread it reads that thread's own copy, which stays false.
thread_local bool t_insideAsyncRequest = false;

// Runs one request and waits (at most 60 s) for its completion.
Outcome Perform(const IHttpClientPtr& client, const HttpRequest& request)
{
    std::promise<Outcome> promise;
    std::future<Outcome> future = promise.get_future();
    t_insideAsyncRequest = true;
    client->AsyncRequest(request, [&promise](const boost::system::error_code& error,
                                             const boost::shared_ptr<HttpResponse>& response) {
        // The outcome is filled in completely before set_value hands it to the waiting thread, so
        // it needs no lock.
        Outcome outcome;
        outcome.error = error;
        outcome.response = response;
        outcome.completed = true;
        outcome.calledInline = t_insideAsyncRequest;
        promise.set_value(outcome);
    });
    t_insideAsyncRequest = false;
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    {
        // A fatal ASSERT works only in a function that returns void, so the time-out is recorded
        // here and the caller gets an empty Outcome to test.
        ADD_FAILURE() << "no completion for " << request.GetUri().ToString();
        return Outcome();
    }
    return future.get();
}

// The host is a literal address, so no name lookup takes part. The two empty strings are the query
// and the fragment.
HttpUri Local(std::uint16_t port, const std::string& path, bool secure = false)
{
    return HttpUri("127.0.0.1", path, "", "", port, secure);
}


std::string Lines(std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += "line " + std::to_string(i) + " of a text that compresses well\n";
    return text;
}

boost::system::error_code CurlError(CURLcode code)
{
    return Tavrin::Net::Curl::ErrorCategoryCurl::MakeErrorCode(code);
}

// The servers are static because starting them for each test would be slow; tests therefore share
// them and must not depend on what an earlier test sent.
class HttpClientPeerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Asked for before any request is made, because later tests read the client's log lines
        // from it.
        ProcessLogCapture::Instance();
        s_folder = new TemporaryDirectory;
        // The order matters: the certificates are written into the folder, and nginx is built from
        // the certificates.
        s_certificates = new TestCertificates(s_folder->String());
        s_nginx = new NginxPeer(*s_certificates);
        s_nginx->AddFile("text.txt", Lines(2000));
        // 1 << 20 is 1048576 bytes. Tests call SeededBytes with these same two arguments to get
        // the content they expect, so a change here must be made there too.
        s_nginx->AddFile("blob.bin", SeededBytes(1 << 20, 7));
        s_nginx->AddFile("small.txt", "hello\n");
        s_python = new PythonHttpPeer;
    }

    static void TearDownTestSuite()
    {
        // Goes in the reverse order of creation, so nginx is gone before its certificates and
        // these before their folder.
        delete s_python;
        delete s_nginx;
        delete s_certificates;
        delete s_folder;
    }

    void SetUp() override
    {
        // Set again for every test, since the HTTPS test leaves the setting changed while it runs.
        Tavrin::Utility::ConfigurationManager::Instance()->Set(Tavrin::Net::Curl::ExtraCaFileKey,
                                                               s_certificates->CaFile());
    }

    void TearDown() override
    {
        Tavrin::Utility::ConfigurationManager::Instance()->Set(Tavrin::Net::Curl::ExtraCaFileKey, "");
        // An empty function uninstalls the test's discovery, and later lookups fall back to the
        // process-wide discoverer. It also drops a function that may still point to a counter on
        // the finished test's stack.
        HttpProxyDiscoverySeam::Install(Tavrin::Net::HttpProxyDiscoveryFunction());
    }

    static TemporaryDirectory* s_folder;
    static TestCertificates* s_certificates;
    static NginxPeer* s_nginx;
    static PythonHttpPeer* s_python;
    // gtest builds a new fixture object for each test, so file names here cannot clash between
    // tests.
    TemporaryDirectory m_files;
};

TemporaryDirectory* HttpClientPeerTest::s_folder = nullptr;
TestCertificates* HttpClientPeerTest::s_certificates = nullptr;
NginxPeer* HttpClientPeerTest::s_nginx = nullptr;
PythonHttpPeer* HttpClientPeerTest::s_python = nullptr;

TEST_F(HttpClientPeerTest, EveryMethodSendsItsBodyWithTheExactLength)
{
    struct Case
    {
        HttpMethod method;
        std::string content;
    };
    // CURL_MAX_WRITE_SIZE bounds the chunk that libcurl hands to a write callback. With its usual
    // 16384 the large POST is 3 * 16384 + 17 = 49169 bytes, so the echoed reply has to be put
    // together from several chunks.
    const Case cases[] = {
        {HttpMethod::GET, ""},
        {HttpMethod::DELETE, ""},
        {HttpMethod::POST, "{\"a\":1}"},
        {HttpMethod::POST, SeededBytes(3 * CURL_MAX_WRITE_SIZE + 17, 1)},
        {HttpMethod::PUT, SeededBytes(100000, 2)},
        {HttpMethod::PATCH, "patched"},
    };
    const IHttpClientPtr client = HttpClient::Create();
    for (const Case& c : cases)
    {
        const std::string name = Tavrin::Net::HttpMethodToString(c.method);
        SCOPED_TRACE(name + " of " + std::to_string(c.content.size()) + " bytes");
        HttpRequest request(c.method, Local(s_python->port, "/echo"));
        // Only a request with a body gets a content type, so the empty cases also check that none
        // is added.
        if (!c.content.empty())
            request.SetContentType("application/json").SetContent(c.content);
        const Outcome outcome = Perform(client, request);
        ASSERT_TRUE(outcome.completed);
        EXPECT_FALSE(outcome.calledInline);
        ASSERT_FALSE(outcome.error) << outcome.error.message();
        ASSERT_TRUE(outcome.response);
        EXPECT_EQ(outcome.response->GetStatusCode(), 200u);
        // The echo reply lists the method, the content type and the length, then repeats the body.
        // For the empty GET that is "GET", "Content-Type: " and "Content-Length: 0" on three
        // lines, with nothing after them.
        const std::string expected = name + "\nContent-Type: " + (c.content.empty() ? "" : "application/json") +
                                     "\nContent-Length: " + std::to_string(c.content.size()) + "\n" + c.content;
        // Compared inside EXPECT_TRUE so that a mismatch prints 200 bytes at most, not the whole
        // binary body.
        EXPECT_TRUE(outcome.response->GetContent() == expected)
            << outcome.response->GetContent().substr(0, 200);
    }
    // HEAD stays out of the loop because its reply can have no body to echo into.
    const Outcome head = Perform(client, HttpRequest(HttpMethod::HEAD, Local(s_nginx->httpPort, "/files/blob.bin")));
    ASSERT_TRUE(head.response);
    EXPECT_EQ(head.response->GetStatusCode(), 200u);
    EXPECT_EQ(head.response->GetContent(), "");
    // nginx spells the name Content-Length, so this lookup also shows that header names are found
    // whatever their case.
    EXPECT_EQ(head.response->GetHeaders().at("content-length"), std::to_string(1 << 20));
}

// A body sink sees the final reply's body chunk by chunk with its status, and the
// response keeps none of it; a sink that answers false ends the transfer there.
TEST_F(HttpClientPeerTest, ABodySinkTakesTheBodyAndMayEndTheTransfer)
{
    std::string taken;
    std::vector<std::uint32_t> statuses;
    HttpRequest request(HttpMethod::GET, Local(s_nginx->httpPort, "/files/blob.bin"));
    // Both ends of the range are included: 700099 - 100 + 1 = 700000 bytes, the length compared
    // below.
    request.SetCompression(false).SetRangeStart(100).SetRangeEnd(700099);
    // The sink writes to locals without a lock. That works because Perform returns only after the
    // completion, when the last chunk has been delivered.
    request.SetBodySink([&](std::uint32_t status, const char* data, std::size_t size) {
        statuses.push_back(status);
        taken.append(data, size);
        return true;
    });
    const Outcome outcome = Perform(HttpClient::Create(), request);
    ASSERT_FALSE(outcome.error) << outcome.error.message();
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->GetStatusCode(), 206u);
    EXPECT_EQ(outcome.response->GetContent(), "");
    EXPECT_TRUE(taken == SeededBytes(1 << 20, 7).substr(100, 700000));
    // 700000 bytes are far more than one libcurl chunk, so a single call would mean that the body
    // had been collected first.
    EXPECT_GT(statuses.size(), 1u);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 206u), static_cast<std::ptrdiff_t>(statuses.size()));

    std::size_t calls = 0;
    HttpRequest ended(HttpMethod::GET, Local(s_nginx->httpPort, "/files/blob.bin"));
    // Answers true for the first chunk and false for the second. libcurl reports a refused chunk
    // as CURLE_WRITE_ERROR, and the status that had arrived by then must still reach the caller.
    ended.SetBodySink([&](std::uint32_t, const char*, std::size_t) { return ++calls < 2; });
    const Outcome cut = Perform(HttpClient::Create(), ended);
    EXPECT_EQ(calls, 2u);
    EXPECT_EQ(cut.error, Tavrin::Net::Curl::ErrorCategoryCurl::MakeErrorCode(CURLE_WRITE_ERROR));
    ASSERT_TRUE(cut.response);
    EXPECT_EQ(cut.response->GetStatusCode(), 200u);
    EXPECT_EQ(cut.response->GetContent(), "");
}

TEST_F(HttpClientPeerTest, BodiesFromFilesAndRepliesToFiles)
{
    // The echo repeats the body it was sent, so the one comparison at the end covers both the file
    // read for sending and the file written from the reply.
    const std::string body = SeededBytes(300000, 3);
    const std::string source = m_files.String() + "/body.bin";
    WriteTextFile(source, body);
    const std::string target = m_files.String() + "/reply.bin";
    WriteTextFile(target, "old content that the request must replace");
    HttpRequest request(HttpMethod::POST, Local(s_python->port, "/echo"));
    request.SetContentFilePath(source);
    request.SetResponseFilePath(target);
    const Outcome outcome = Perform(HttpClient::Create(), request);
    ASSERT_FALSE(outcome.error) << outcome.error.message();
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->GetContent(), "");
    EXPECT_EQ(outcome.response->GetFilePath(), target);
    // libcurl labels a POST without a content type as a form; the echo shows it.
    EXPECT_TRUE(ReadTextFile(target) ==
                "POST\nContent-Type: application/x-www-form-urlencoded\nContent-Length: 300000\n" + body)
        << ReadTextFile(target).substr(0, 80);
}

TEST_F(HttpClientPeerTest, MissingContentFileFailsWithTheFileSystemError)
{
    const std::string missing = m_files.String() + "/no \"such\" & file";
    const std::string target = m_files.String() + "/untouched";
    HttpRequest request(HttpMethod::PUT, Local(s_python->port, "/echo"));
    request.SetContentFilePath(missing);
    request.SetResponseFilePath(target);
    const Outcome outcome = Perform(HttpClient::Create(), request);
    // The failure is found before anything is sent, yet it must still come through a later call
    // and not from inside AsyncRequest.
    EXPECT_FALSE(outcome.calledInline);
    EXPECT_EQ(outcome.error, boost::system::errc::no_such_file_or_directory);
    EXPECT_FALSE(outcome.response);
    // A request that fails this early must not leave an empty reply file behind.
    EXPECT_FALSE(boost::filesystem::exists(target));
    const std::vector<std::string> lines = ProcessLogCapture::Instance().Lines();
    // In the log the path stands in quotation marks, with & as the escape character: a quotation
    // mark becomes &" and & itself becomes &&.
    const std::string quoted = "\"" + m_files.String() + "/no &\"such&\" && file\"";
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&quoted](const std::string& line) {
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        // What follows the path is left open.
        return line.rfind("E [HttpClient] Unable to determine size of file " + quoted, 0) == 0;
    }));
}

TEST_F(HttpClientPeerTest, GzipRepliesAreDecoded)
{
    const Outcome outcome = Perform(HttpClient::Create(), HttpRequest(HttpMethod::GET, Local(s_nginx->httpPort, "/files/text.txt")));
    ASSERT_TRUE(outcome.response);
    // The header stays as the server sent it although the content is already decoded, so a caller
    // must not take it as a reason to decode again.
    EXPECT_EQ(outcome.response->GetHeaders().at("Content-Encoding"), "gzip");
    EXPECT_TRUE(outcome.response->GetContent() == Lines(2000));
    EXPECT_EQ(outcome.response->GetContentType(), "text/plain");

    HttpRequest plain(HttpMethod::GET, Local(s_nginx->httpPort, "/files/text.txt"));
    plain.SetCompression(false);
    const Outcome uncompressed = Perform(HttpClient::Create(), plain);
    ASSERT_TRUE(uncompressed.response);
    // With compression off nginx sends the file as it is, which shows that the gzip reply above
    // was asked for by the client.
    EXPECT_EQ(uncompressed.response->GetHeaders().count("Content-Encoding"), 0u);
    EXPECT_TRUE(uncompressed.response->GetContent() == Lines(2000));
}

TEST_F(HttpClientPeerTest, TheThreeRangeForms)
{
    const std::string blob = SeededBytes(1 << 20, 7);
    struct Case
    {
        boost::optional<std::uint64_t> start;
        boost::optional<std::uint64_t> end;
        std::string expected;
    };
    // Start alone means from that byte to the end. Both mean an inclusive span, so 0 and 99 give
    // 100 bytes. End alone is a count from the back, not a position: 500 gives the last 500 bytes.
    const Case cases[] = {
        {std::uint64_t(100), boost::none, blob.substr(100)},
        {std::uint64_t(0), std::uint64_t(99), blob.substr(0, 100)},
        {boost::none, std::uint64_t(500), blob.substr(blob.size() - 500)},
    };
    const IHttpClientPtr client = HttpClient::Create();
    for (const Case& c : cases)
    {
        HttpRequest request(HttpMethod::GET, Local(s_nginx->httpPort, "/files/blob.bin"));
        if (c.start)
            request.SetRangeStart(*c.start);
        if (c.end)
            request.SetRangeEnd(*c.end);
        SCOPED_TRACE(request.GetRangeText());
        const Outcome outcome = Perform(client, request);
        ASSERT_TRUE(outcome.response);
        // A server that passed over the range would answer 200 with the whole file.
        EXPECT_EQ(outcome.response->GetStatusCode(), 206u);
        EXPECT_TRUE(outcome.response->GetContent() == c.expected);
    }
}

TEST_F(HttpClientPeerTest, NotFoundIsAResponseAndARefusedConnectIsNot)
{
    const Outcome missing = Perform(HttpClient::Create(), HttpRequest(HttpMethod::GET, Local(s_nginx->httpPort, "/files/none")));
    // A 404 is a finished transfer, so error stays unset and callers must look at the status as
    // well. When the connection is refused there is no reply at all, and the response is null.
    EXPECT_FALSE(missing.error);
    ASSERT_TRUE(missing.response);
    EXPECT_EQ(missing.response->GetStatusCode(), 404u);

    const Outcome refused = Perform(HttpClient::Create(), HttpRequest(HttpMethod::GET, Local(FreeLoopbackPort(), "/")));
    EXPECT_EQ(refused.error, CurlError(CURLE_COULDNT_CONNECT));
    EXPECT_FALSE(refused.response);
}

TEST_F(HttpClientPeerTest, BodyCutShortGivesTheCurlErrorAndThePartialResponse)
{
    const Outcome outcome = Perform(HttpClient::Create(), HttpRequest(HttpMethod::GET, Local(s_python->port, "/cut")));
    // Error and response come together here: the headers and the ten bytes that arrived before the
    // connection ended are kept, so a response alone does not prove a whole body.
    EXPECT_EQ(outcome.error, CurlError(CURLE_PARTIAL_FILE));
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->GetStatusCode(), 200u);
    EXPECT_EQ(outcome.response->GetHeaders().at("X-Cut"), "yes");
    EXPECT_EQ(outcome.response->GetContent(), "0123456789");
}

TEST_F(HttpClientPeerTest, InterimReplyHeadersDoNotShadowTheFinalReply)
{
    const Outcome outcome = Perform(HttpClient::Create(), HttpRequest(HttpMethod::GET, Local(s_python->port, "/interim")));
    ASSERT_TRUE(outcome.response);
    EXPECT_EQ(outcome.response->GetStatusCode(), 200u);
    // Headers kept from an earlier interim reply would give another value for X-Probe here.
    EXPECT_EQ(outcome.response->GetHeaders().at("X-Probe"), "final");
    EXPECT_EQ(outcome.response->GetContent(), "ok");
}

TEST_F(HttpClientPeerTest, HttpsVerifiesAgainstTheConfiguredExtraCa)
{
    // One client makes all four requests while the setting changes between them. The CA file must
    // therefore be looked up for each request, and the connection accepted first must not serve
    // the later ones.
    const IHttpClientPtr client = HttpClient::Create();
    const Outcome trusted = Perform(client, HttpRequest(HttpMethod::GET, Local(s_nginx->httpsPort, "/files/small.txt", true)));
    ASSERT_FALSE(trusted.error) << trusted.error.message();
    ASSERT_TRUE(trusted.response);
    EXPECT_EQ(trusted.response->GetContent(), "hello\n");

    // The CA setting is still the one that just worked, so this refusal comes from the certificate
    // on the other port.
    const Outcome wrongName =
        Perform(client, HttpRequest(HttpMethod::GET, Local(s_nginx->wrongNamePort, "/files/small.txt", true)));
    EXPECT_EQ(wrongName.error, CurlError(CURLE_PEER_FAILED_VERIFICATION));
    EXPECT_FALSE(wrongName.response);

    Tavrin::Utility::ConfigurationManager::Instance()->Set(Tavrin::Net::Curl::ExtraCaFileKey, "");
    const Outcome untrusted = Perform(client, HttpRequest(HttpMethod::GET, Local(s_nginx->httpsPort, "/files/small.txt", true)));
    EXPECT_EQ(untrusted.error, CurlError(CURLE_PEER_FAILED_VERIFICATION)) << "the test CA is not in the system store";

    // A CA file that cannot be read must fail the request and not be skipped. Only the presence of
    // an error is checked, not its code.
    Tavrin::Utility::ConfigurationManager::Instance()->Set(Tavrin::Net::Curl::ExtraCaFileKey,
                                                           m_files.String() + "/missing-ca.pem");
    const Outcome badFile = Perform(client, HttpRequest(HttpMethod::GET, Local(s_nginx->httpsPort, "/files/small.txt", true)));
    EXPECT_TRUE(badFile.error);
    EXPECT_FALSE(badFile.response);
}

TEST_F(HttpClientPeerTest, HostNameNeedsNoTimerToResolve)
{
    // libcurl's resolver thread wakes the transfer through a pipe that the back end did
    // not open; left unwatched, the request would end with libcurl's time-out after the
    // 30 s connect time-out.
    char host[256] = {};
    // Passing one byte less than the size keeps the last zero of the array, because gethostname
    // need not terminate a name that it cuts short.
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    const Outcome outcome = Perform(HttpClient::Create(),
                                HttpRequest(HttpMethod::GET, HttpUri(host, "/files/small.txt", "", "", s_nginx->httpPort, false)));
    ASSERT_FALSE(outcome.error) << outcome.error.message();
    EXPECT_EQ(outcome.response->GetContent(), "hello\n");
}

TEST_F(HttpClientPeerTest, HostThatLibcurlWouldReadDifferentlyIsRefused)
{
    // Pasted into a URL, these would read as a user name with a host, a host with a port, a host
    // with a path, and no host. HttpUri is built from parts here, so the client has to refuse them
    // before libcurl parses the text.
    const std::string hosts[] = {"user@127.0.0.1", "127.0.0.1:1", "127.0.0.1/x", ""};
    for (const std::string& host : hosts)
    {
        const Outcome outcome =
            Perform(HttpClient::Create(), HttpRequest(HttpMethod::GET, HttpUri(host, "/", "", "", s_nginx->httpPort, false)));
        EXPECT_EQ(outcome.error, boost::system::errc::invalid_argument) << host;
        EXPECT_FALSE(outcome.calledInline);
        EXPECT_FALSE(outcome.response);
    }
}

TEST_F(HttpClientPeerTest, ProxyEnvironmentIsIgnoredWithDiscoveryOff)
{
    // Nothing listens on this port, so a request that followed the variables would fail to
    // connect. libcurl reads them by itself unless it is told not to.
    const std::uint16_t nowhere = FreeLoopbackPort();
    const ScopedEnvironmentVariable http("http_proxy", "http://127.0.0.1:" + std::to_string(nowhere));
    const ScopedEnvironmentVariable all("ALL_PROXY", "http://127.0.0.1:" + std::to_string(nowhere));
    const Outcome outcome =
        Perform(HttpClient::Create(), HttpRequest(HttpMethod::GET, Local(s_nginx->httpPort, "/files/small.txt")));
    ASSERT_FALSE(outcome.error) << outcome.error.message();
    EXPECT_EQ(outcome.response->GetContent(), "hello\n");
}

namespace {

// Proxy discovery that answers with the given proxy, on an I/O thread.
Tavrin::Net::HttpProxyDiscoveryFunction AnswerWith(const DiscoveredHttpProxy& proxy, std::atomic<int>* lookups)
{
    // The proxy is copied, so later changes to the caller's object have no effect until a new
    // function is installed. The counter is held by pointer and must outlive every request that
    // may look up a proxy.
    return [proxy, lookups](const HttpUri&, const Tavrin::Net::DiscoveredHttpProxyHandler& handler) {
        ++*lookups;
        boost::asio::post(Tavrin::IO::IOServiceSingleton::Instance()->GetIOService(),
                          [handler, proxy] { handler(boost::system::error_code(), proxy); });
    };
}

} // namespace

TEST_F(HttpClientPeerTest, DiscoveredProxyCarriesTheRequest)
{
    TinyproxyPeer tinyproxy;
    DiscoveredHttpProxy proxy;
    proxy.host = "127.0.0.1";
    proxy.port = tinyproxy.port;
    std::atomic<int> lookups(0);
    HttpProxyDiscoverySeam::Install(AnswerWith(proxy, &lookups));
    const IHttpClientPtr client = HttpClient::Create();

    HttpRequest plain(HttpMethod::GET, Local(s_nginx->httpPort, "/files/small.txt"));
    plain.SetDiscoverProxy(true);
    const Outcome viaProxy = Perform(client, plain);
    ASSERT_FALSE(viaProxy.error) << viaProxy.error.message();
    EXPECT_EQ(viaProxy.response->GetContent(), "hello\n");
    // The Via header is the proof of the route, since the content would be the same without the
    // proxy.
    EXPECT_NE(viaProxy.response->GetHeaders().count("Via"), 0u) << "tinyproxy adds a Via header";

    HttpRequest secure(HttpMethod::GET, Local(s_nginx->httpsPort, "/files/small.txt", true));
    secure.SetDiscoverProxy(true);
    const Outcome tunnelled = Perform(client, secure);
    ASSERT_FALSE(tunnelled.error) << tunnelled.error.message();
    EXPECT_EQ(tunnelled.response->GetContent(), "hello\n");
    // Two requests make two lookups: the answer is not kept, even for the same client and host.
    EXPECT_EQ(lookups, 2);
    // Through a tunnel the proxy sees only encrypted bytes and cannot add Via, so its log has to
    // show that the request passed through it.
    EXPECT_NE(tinyproxy.Log().find("CONNECT"), std::string::npos);
}

TEST_F(HttpClientPeerTest, ProcessDiscovererAnswersWhenNoneIsInstalled)
{
    // On this platform the process-wide discoverer reads the proxy environment.
    TinyproxyPeer tinyproxy;
    const ScopedEnvironmentVariable proxy("http_proxy", "http://127.0.0.1:" + std::to_string(tinyproxy.port));
    const ScopedEnvironmentVariable noProxy("no_proxy");
    const ScopedEnvironmentVariable noProxyUpper("NO_PROXY");
    HttpRequest request(HttpMethod::GET, Local(s_nginx->httpPort, "/files/small.txt"));
    request.SetDiscoverProxy(true);
    const Outcome outcome = Perform(HttpClient::Create(), request);
    ASSERT_FALSE(outcome.error) << outcome.error.message();
    EXPECT_EQ(outcome.response->GetContent(), "hello\n");
    EXPECT_NE(outcome.response->GetHeaders().count("Via"), 0u) << "came through tinyproxy";
}

TEST_F(HttpClientPeerTest, SquidNeedsTheDiscoveredCredentials)
{
    SquidPeer squid;
    DiscoveredHttpProxy proxy;
    proxy.host = "127.0.0.1";
    proxy.port = squid.port;
    std::atomic<int> lookups(0);
    HttpProxyDiscoverySeam::Install(AnswerWith(proxy, &lookups));
    const IHttpClientPtr client = HttpClient::Create();
    HttpRequest request(HttpMethod::GET, Local(s_nginx->httpPort, "/files/small.txt"));
    request.SetDiscoverProxy(true);

    // Without credentials squid's own 407 comes back as an ordinary response, not as an error.
    const Outcome refused = Perform(client, request);
    ASSERT_FALSE(refused.error) << refused.error.message();
    EXPECT_EQ(refused.response->GetStatusCode(), 407u);

    proxy.userName = "proxyuser";
    proxy.password = "proxypass";
    // Installed anew because the earlier function holds its own copy of the proxy, made before the
    // credentials were filled in.
    HttpProxyDiscoverySeam::Install(AnswerWith(proxy, &lookups));
    Tavrin::Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Curl.Verbose");
    const Outcome allowed = Perform(client, request);
    ASSERT_FALSE(allowed.error) << allowed.error.message();
    EXPECT_EQ(allowed.response->GetStatusCode(), 200u);
    EXPECT_EQ(allowed.response->GetContent(), "hello\n");

    HttpRequest secure(HttpMethod::GET, Local(s_nginx->httpsPort, "/files/small.txt", true));
    secure.SetDiscoverProxy(true);
    const Outcome tunnelled = Perform(client, secure);
    ASSERT_FALSE(tunnelled.error) << tunnelled.error.message();
    EXPECT_EQ(tunnelled.response->GetContent(), "hello\n");

    // The verbose trace names the credentials' header but never shows them.
    const std::vector<std::string> lines = ProcessLogCapture::Instance().Lines();
    bool namedHeader = false;
    for (const std::string& line : lines)
    {
        EXPECT_EQ(line.find("cHJveHl1c2VyOnByb3h5cGFzcw"), std::string::npos) << line;
        EXPECT_EQ(line.find("proxypass"), std::string::npos) << line;
        namedHeader = namedHeader || line.find("Proxy-Authorization:") != std::string::npos;
    }
    // Without this the two searches above would also pass on a trace that logged nothing.
    EXPECT_TRUE(namedHeader);
}

TEST_F(HttpClientPeerTest, FailedDiscoveryStillTriesTheRequestDirectly)
{
    // Discovery ends with an error and an empty proxy. That error must stop at the client, which
    // goes on without a proxy, and not become the request's own.
    HttpProxyDiscoverySeam::Install([](const HttpUri&, const Tavrin::Net::DiscoveredHttpProxyHandler& handler) {
        boost::asio::post(Tavrin::IO::IOServiceSingleton::Instance()->GetIOService(), [handler] {
            handler(boost::system::error_code(EINTR, boost::system::generic_category()), DiscoveredHttpProxy());
        });
    });
    HttpRequest request(HttpMethod::GET, Local(s_nginx->httpPort, "/files/small.txt"));
    request.SetDiscoverProxy(true);
    const Outcome outcome = Perform(HttpClient::Create(), request);
    ASSERT_FALSE(outcome.error) << outcome.error.message();
    EXPECT_EQ(outcome.response->GetContent(), "hello\n");
}

namespace {

// Linux keeps one entry per thread in /proc/self/task, so the number of entries is the number of
// threads, the calling one included.
std::size_t ThreadCount()
{
    std::size_t count = 0;
    for (boost::filesystem::directory_iterator it("/proc/self/task"), end; it != end; ++it)
        ++count;
    return count;
}

} // namespace

TEST_F(HttpClientPeerTest, TwoHundredParallelRequestsUseNoThreadsOfTheirOwn)
{
    const IHttpClientPtr client = HttpClient::Create();
    // Warm up once: libcurl's and the runtime's own one-time threads are not per request.
    Perform(client, HttpRequest(HttpMethod::GET, Local(s_nginx->httpPort, "/files/small.txt")));
    const std::size_t threadsBefore = ThreadCount();
    std::mutex mutex;
    std::condition_variable done;
    int completed = 0;
    int succeeded = 0;
    std::size_t threadsDuring = 0;
    const int requests = 200;
    for (int i = 0; i < requests; ++i)
    {
        // Odd requests fetch the 1 MiB blob and even ones the compressed text, 100 of each, so
        // short and long transfers overlap.
        client->AsyncRequest(HttpRequest(HttpMethod::GET, Local(s_nginx->httpPort, i % 2 ? "/files/blob.bin" : "/files/text.txt")),
                             [&](const boost::system::error_code& error, const boost::shared_ptr<HttpResponse>& response) {
                                 // Counted inside the handler, while other transfers may still be
                                 // running, and before the lock, so that reading the directory
                                 // does not hold up other handlers.
                                 const std::size_t threads = ThreadCount();
                                 std::lock_guard<std::mutex> lock(mutex);
                                 threadsDuring = std::max(threadsDuring, threads);
                                 if (!error && response && response->GetStatusCode() == 200)
                                     ++succeeded;
                                 ++completed;
                                 done.notify_all();
                             });
    }
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is checked under the same mutex that the handlers count under, so completions
    // that came before this wait are not missed.
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(90), [&] { return completed == requests; })) << completed;
    EXPECT_EQ(succeeded, requests);
    // threadsDuring is the highest count seen by a handler. One extra thread per transfer would
    // raise it above the count taken after the warm-up.
    EXPECT_EQ(threadsDuring, threadsBefore);
}

TEST_F(HttpClientPeerTest, DestroyingTheClientStopsItsTransfersAndCallsNoHandler)
{
    std::atomic<int> calls(0);
    const std::string target = m_files.String() + "/partial";
    {
        // The closing brace drops this reference. A pending transfer that kept the client alive
        // would keep its connection open too, and "closed" would not arrive.
        boost::shared_ptr<HttpClient> client = HttpClient::Create();
        HttpRequest hanging(HttpMethod::GET, Local(s_python->port, "/hang"));
        hanging.SetResponseFilePath(target);
        client->AsyncRequest(hanging, [&calls](const boost::system::error_code&, const boost::shared_ptr<HttpResponse>&) { ++calls; });
        for (int i = 0; i < 20; ++i)
            client->AsyncRequest(HttpRequest(HttpMethod::GET, Local(s_nginx->httpPort, "/slow/blob.bin")),
                                 [&calls](const boost::system::error_code&, const boost::shared_ptr<HttpResponse>&) { ++calls; });
        // Waits until the peer reports the hanging request, so that the client is destroyed in the
        // middle of a transfer and not before it has connected.
        ASSERT_EQ(s_python->ReadLine(), "sent");
    }
    EXPECT_EQ(s_python->ReadLine(), "closed") << "the server saw the connection go";
    // A completion already queued would run on the I/O threads after a round trip
    // through them; give every thread one.
    for (std::size_t i = 0; i < 2 * SharedIOThreads::Count; ++i)
    {
        // Each task is waited for before the next is posted, so the promise can live on the stack
        // and every pass is a full round trip.
        std::promise<void> passed;
        boost::asio::post(Tavrin::IO::IOServiceSingleton::Instance()->GetIOService(), [&passed] { passed.set_value(); });
        passed.get_future().wait();
    }
    // None of the 21 handlers may run, not even with an error that says the transfer was
    // cancelled.
    EXPECT_EQ(calls, 0);
}

// Named after the fault: the request line at Info carried the whole URI, so a signed
// URL's signature landed in the log files.
TEST_F(HttpClientPeerTest, QueryStringsStayOutOfTheLog)
{
    Tavrin::Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Curl");
    // Put into both the query and the fragment, so one search finds a leak of either.
    const std::string secret = "Qx7sig";
    const Outcome outcome = Perform(HttpClient::Create(),
                                    HttpRequest(HttpMethod::GET, HttpUri("127.0.0.1", "/files/small.txt",
                                                                         "signature=" + secret, "frag" + secret,
                                                                         s_nginx->httpPort, false)));
    ASSERT_FALSE(outcome.error) << outcome.error.message();
    const std::string logged = "I [HttpClient] Request(";
    // The request line must end with the path, with no query after it. The part between the
    // opening and closing parenthesis is not compared.
    const std::string url = "): GET http://127.0.0.1:" + std::to_string(s_nginx->httpPort) + "/files/small.txt";
    std::size_t requests = 0;
    for (const std::string& line : ProcessLogCapture::Instance().Lines())
    {
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
        // The first test checks how the line starts and the last how it ends. The size test
        // between them keeps the subtraction from wrapping round on a line shorter than the URL.
        if (line.rfind(logged, 0) == 0 && line.size() >= url.size() &&
            line.compare(line.size() - url.size(), url.size(), url) == 0)
            ++requests;
    }
    // Finding the request line also shows that the search for the secret had something to look
    // through.
    EXPECT_EQ(requests, 1u);
}

} // namespace
