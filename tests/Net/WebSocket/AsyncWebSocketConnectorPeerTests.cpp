/*
 * Runs AsyncWebSocketConnector against real peers: Python servers started as child processes,
 * nginx ending TLS in front of one, and tinyproxy and squid as proxies. Connect turns the
 * connector's completion into a future, Wait takes the result with a time limit, and ExpectEcho
 * then sends a message through the resulting channel and back. The server's output lines (REQUEST,
 * HEADER, TLS, END) show the other side of each connection, and reading them also orders a test
 * against the server's progress. The fixture shares one set of certificates across the suite and
 * gives each test its own connector. The last test also restricts threads and priorities to force
 * one particular order of execution.
 */
#include "Net/WebSocket/AsyncWebSocketConnector.h"

#include "IO/IOServiceSingleton.h"
#include "Net/Curl/CurlTransferSecurity.h"
#include "Net/Curl/ErrorCategoryCurl.h"
#include "Net/Http/ErrorCategoryHttpStatus.h"
#include "Net/HttpTestPeers.h"
#include "Net/SharedIOThreads.h"
#include "Net/WebSocket/WebSocketTestPeer.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/ManualClock.h"
#include "Support/ScopedEnvironmentVariable.h"
#include "Support/TemporaryDirectory.h"
#include "Utility/Configuration/ConfigurationManager.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/make_shared.hpp>

#include <cerrno>
#include <cstdlib>
#include <curl/curl.h>
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <vector>

using Tavrin::Net::AsyncWebSocketConnector;
using Tavrin::Net::HttpProxyConfiguration;
using Tavrin::Net::HttpProxyConfigurationPtr;
using Tavrin::Net::WebSocketUri;
using Tavrin::Testing::ChildProcess;
using Tavrin::Testing::NextLineStartingWith;
using Tavrin::Testing::Outcome;
using Tavrin::Testing::Pattern;
using Tavrin::Testing::ReadMessage;
using Tavrin::Testing::TemporaryDirectory;
using Tavrin::Testing::TestCertificates;
using Tavrin::Testing::WriteMessage;

namespace {

// Puts a libcurl result code in the project's curl category. The tests compare whole error codes,
// so a matching number in another category would not pass.
boost::system::error_code CurlError(int code)
{
    return Tavrin::Net::Curl::ErrorCategoryCurl::MakeErrorCode(code);
}

// The expected error for a reply that arrived but is no acceptable upgrade: the tests want it for
// a 200, a 302, a bad accept value and unrequested extensions, while a 404 has to come back as an
// HTTP status error.
const boost::system::error_code BadMessage(EBADMSG, boost::system::generic_category());

// The three arguments of a connect's completion, held together so that they can pass through a
// future. On failure the tests expect a null channel, so check error before using channel.
struct Connected
{
    boost::system::error_code error;
    std::vector<std::string> lines;
    Tavrin::IO::Channels::IMessageChannelPtr channel;
};

// Answers every lookup with one proxy, on the shared I/O service.
class FixedProxyDiscoverer : public Tavrin::Net::IHttpProxyDiscoverer
{
public:
    // Holds the one proxy given out for each lookup. A connector uses it only when its
    // AsyncConnect is called with discovery on.
    explicit FixedProxyDiscoverer(const HttpProxyConfigurationPtr& proxy) : m_proxy(proxy) {}
    // Counts the lookups, so that a test can tell that one connect asked exactly once. It is a
    // plain int, read after the connect has completed.
    int lookups = 0;

private:
    void AsyncDiscoverProxyImpl(const std::string&, const std::string&, const std::string&,
                                const Tavrin::Net::HttpProxyHandler& handler) override
    {
        ++lookups;
        // The answer is posted, so the handler is not called from within the lookup call itself.
        // The lambda has its own copies of the handler and the proxy pointer and does not touch
        // this object when it runs.
        boost::asio::post(Tavrin::IO::IOServiceSingleton::Instance()->GetIOService(),
                          [handler, proxy = m_proxy]() { handler(boost::system::error_code(), proxy); });
    }

    HttpProxyConfigurationPtr m_proxy;
};

// Starts a connect and returns at once. The promise is shared with the handler, so a completion
// that comes after a test has given up still has somewhere to write. A second call of the handler
// would make set_value throw, as a promise takes one value only.
std::future<Connected> Connect(AsyncWebSocketConnector& connector, const WebSocketUri& uri, bool discover = false,
                               const std::vector<std::string>& extra = {})
{
    auto promise = std::make_shared<std::promise<Connected>>();
    connector.AsyncConnect(uri, discover, extra,
                           [promise](const boost::system::error_code& error,
                                     const Tavrin::Net::WebSocketResponseHeaderLines& lines,
                                     const Tavrin::IO::Channels::IMessageChannelPtr& channel) {
                               // The header lines arrive as a reference to the connector's range,
                               // so they are copied into strings that the test can read after the
                               // handler has returned.
                               promise->set_value(
                                   Connected{error, std::vector<std::string>(lines.begin(), lines.end()), channel});
                           });
    return promise->get_future();
}

// Takes the result within 20 seconds of real time, whatever a ManualClock says. On expiry it
// records a failure and returns timed_out with no channel, so a caller's ASSERT on the error stops
// the test instead of blocking it. The future is spent after a successful get, hence the rvalue
// parameter.
Connected Wait(std::future<Connected>&& future)
{
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    {
        ADD_FAILURE() << "the connect did not complete";
        return Connected{boost::asio::error::timed_out, {}, {}};
    }
    return future.get();
}

class AsyncWebSocketConnectorPeerTest : public ::testing::Test
{
protected:
    // Runs once for the suite. The certificates are made in the temporary folder, so the folder
    // has to exist first.
    static void SetUpTestSuite()
    {
        s_folder = new TemporaryDirectory;
        s_certificates = new TestCertificates(s_folder->String());
    }

    static void TearDownTestSuite()
    {
        // The reverse of the order of creation: the certificates go before the folder they were
        // made in.
        delete s_certificates;
        delete s_folder;
    }

    void SetUp() override
    {
        // Makes the test CA known to the transfers, which the wss cases need for the servers'
        // certificates to verify.
        Tavrin::Utility::ConfigurationManager::Instance()->Set(Tavrin::Net::Curl::ExtraCaFileKey,
                                                               s_certificates->CaFile());
    }

    void TearDown() override
    {
        // The configuration manager is shared by the whole process, so the path must not stay set:
        // the folder it points into is deleted at the end of the suite.
        Tavrin::Utility::ConfigurationManager::Instance()->Set(Tavrin::Net::Curl::ExtraCaFileKey, "");
    }

    // kind is "raw" or "websockets"; certificate "" for plain TCP.
    static std::unique_ptr<ChildProcess> StartServer(const std::string& kind, const std::string& certificate,
                                                     std::uint32_t& port)
    {
        // With exec the shell is replaced by Python, so the child process is the server itself and
        // not a shell around it. WEBSOCKET_CONNECTOR_SERVER has to be a string literal, since it
        // is joined to the literals beside it at compile time.
        std::string command =
            "exec " + Tavrin::Testing::PythonWithModules({"websockets"}) + " " WEBSOCKET_CONNECTOR_SERVER " " + kind;
        if (!certificate.empty())
            command += " '" + s_certificates->Certificate(certificate) + "' '" + s_certificates->Key(certificate) + "'";
        std::unique_ptr<ChildProcess> server(new ChildProcess(command, ChildProcess::PipeOutput));
        // The server picks its port and announces it on its output, so this has to be read before
        // anything can connect. It also takes that line away from later readers.
        port = Tavrin::Testing::AnnouncedPort(*server);
        return server;
    }

    // The server's lines up to its next END line: how many were TLS handshakes, and
    // the END line.
    static std::pair<int, std::string> HandshakesUntilEnd(ChildProcess& server)
    {
        // Lines "TLS ...", "REQUEST /echo", "END close_notify" give {1, "END close_notify"}. An
        // empty line also ends the count and is returned as it is, so a comparison with the
        // expected END line fails. The lines read are used up, so the next call counts only the
        // next connection.
        int handshakes = 0;
        for (int i = 0; i < 1000; ++i)
        {
            const std::string line = server.ReadLine();
            if (line.empty() || line.compare(0, 4, "END ") == 0)
                return std::make_pair(handshakes, line);
            handshakes += line.compare(0, 4, "TLS ") == 0;
        }
        // Reached after 1000 lines without an END; the empty string keeps a server that goes on
        // printing from holding the test for ever.
        return std::make_pair(handshakes, std::string());
    }

    // Writes one message and expects the same bytes back. The ASSERT leaves only this helper, so
    // the calling test goes on after a null channel.
    static void ExpectEcho(const Tavrin::IO::Channels::IMessageChannelPtr& channel, const std::string& message)
    {
        ASSERT_TRUE(channel);
        const Tavrin::Testing::ChannelResult written = Outcome(WriteMessage(*channel, message));
        EXPECT_FALSE(written.error) << written.error.message();
        // Asks for one byte more than was sent, so that an echo with a surplus byte is not cut
        // down to a match.
        const Tavrin::Testing::ChannelResult echo = Outcome(ReadMessage(*channel, message.size() + 1));
        EXPECT_FALSE(echo.error) << echo.error.message();
        EXPECT_TRUE(echo.data == message) << "echo of " << message.size() << " bytes came back as " << echo.data.size();
    }

    static TemporaryDirectory* s_folder;
    static TestCertificates* s_certificates;
    // gtest builds a new fixture for each test and calls SetUp after the constructor, so this
    // connector is made before the CA file is set. The wss tests therefore rely on that setting
    // being read later than in Create.
    boost::shared_ptr<AsyncWebSocketConnector> connector =
        AsyncWebSocketConnector::Create(Tavrin::IO::IOServiceSingleton::Instance()->GetIOService());
};

TemporaryDirectory* AsyncWebSocketConnectorPeerTest::s_folder = nullptr;
TestCertificates* AsyncWebSocketConnectorPeerTest::s_certificates = nullptr;

TEST_F(AsyncWebSocketConnectorPeerTest, WsAndWssEchoAgainstPythonWebsockets)
{
    for (const bool secure : {false, true})
    {
        std::uint32_t port = 0;
        const std::unique_ptr<ChildProcess> server = StartServer("websockets", secure ? "server" : "", port);
        const Connected connected = Wait(Connect(*connector, WebSocketUri("127.0.0.1", "/", "", port, secure)));
        ASSERT_FALSE(connected.error) << connected.error.message();
        // A status line, the Upgrade, Connection and accept headers and the closing blank line
        // make five. The lines keep their line ends, which is why the last one is "\r\n" and not
        // empty.
        ASSERT_GE(connected.lines.size(), 5u);
        EXPECT_EQ(connected.lines.front().compare(0, 13, "HTTP/1.1 101 "), 0) << connected.lines.front();
        EXPECT_EQ(connected.lines.back(), "\r\n");
        ExpectEcho(connected.channel, "hello");
        // Several TLS records each way, and frames split across them.
        ExpectEcho(connected.channel, Pattern(200000));
        connected.channel->abort();
    }
}

// The ping settings were read when each channel was made, inside the connect's
// completion: a setting of 0 threw there, no handler ran, and the process aborted.
// They are read and checked once, when the connector is made.
TEST_F(AsyncWebSocketConnectorPeerTest, RegressionAPingSettingOfZeroIsRefusedWhenTheConnectorIsMade)
{
    struct Case
    {
        int interval;
        int timeout;
        const char* text;
    };
    // Each case has one zero beside a good value, so the text of the exception shows which of the
    // two settings was refused.
    for (const Case& c : {Case{0, 45, "Invalid WebSocketChannel ClientPingInterval specified."},
                          Case{90, 0, "Invalid WebSocketChannel ClientPingTimeout specified."}})
    {
        Tavrin::Testing::SetWebSocketPingSettings(c.interval, c.timeout);
        try
        {
            AsyncWebSocketConnector::Create(Tavrin::IO::IOServiceSingleton::Instance()->GetIOService());
            ADD_FAILURE() << c.interval << "/" << c.timeout << " accepted";
        }
        catch (const std::logic_error& e)
        {
            EXPECT_STREQ(e.what(), c.text);
        }
    }

    // A connector made before the setting went bad connects with what it read.
    Tavrin::Testing::SetWebSocketPingSettings(90, 45);
    // Must come after the good values are set and before the interval becomes 0 below: this is the
    // moment at which the connector reads them.
    const boost::shared_ptr<AsyncWebSocketConnector> made =
        AsyncWebSocketConnector::Create(Tavrin::IO::IOServiceSingleton::Instance()->GetIOService());
    Tavrin::Testing::SetWebSocketPingSettings(0, 45);
    std::uint32_t port = 0;
    const std::unique_ptr<ChildProcess> server = StartServer("websockets", "", port);
    const Connected connected = Wait(Connect(*made, WebSocketUri("127.0.0.1", "/", "", port, false)));
    // Put back before the ASSERT, which would leave the test on failure and let the zero reach the
    // connectors of later tests in this process.
    Tavrin::Testing::SetWebSocketPingSettings(90, 45);
    ASSERT_FALSE(connected.error) << connected.error.message();
    ExpectEcho(connected.channel, "hello");
    connected.channel->abort();
}

TEST_F(AsyncWebSocketConnectorPeerTest, WssBehindNginxTerminatingTls)
{
    std::uint32_t backend = 0;
    const std::unique_ptr<ChildProcess> server = StartServer("websockets", "", backend);
    // Declared before nginx, so it is destroyed after it: the configuration and the log stay in
    // place for as long as the process may use them.
    const TemporaryDirectory folder;
    const std::uint16_t port = Tavrin::Testing::FreeLoopbackPort();
    std::string config = Tavrin::Testing::ReadTextFile(WEBSOCKET_REVERSE_PROXY_NGINX_CONF);
    const std::pair<std::string, std::string> values[] = {
        {"@DIR@", folder.String()},
        {"@PORT@", std::to_string(port)},
        {"@BACKEND@", std::to_string(backend)},
        {"@CERT@", s_certificates->Certificate("server")},
        {"@KEY@", s_certificates->Key("server")}};
    // Each search starts again from the beginning of the text, which replaces repeated
    // placeholders too. It ends only because no value contains its own placeholder.
    for (const auto& value : values)
        for (std::string::size_type at; (at = config.find(value.first)) != std::string::npos;)
            config.replace(at, value.first.size(), value.second);
    Tavrin::Testing::WriteTextFile(folder.String() + "/nginx.conf", config);
    // "daemon off;" keeps nginx in the foreground, and exec puts it in the shell's place, so the
    // child process object holds nginx itself and can end it.
    ChildProcess nginx("exec " + Tavrin::Testing::OutsideProgram("nginx") + " -p '" + folder.String() + "' -e '" +
                       folder.String() + "/error.log' -c '" + folder.String() + "/nginx.conf' -g 'daemon off;'");
    // Starting the process does not mean that it listens yet; a connect made too early would be
    // refused. If the port never opens, the error log goes into the failure message.
    ASSERT_TRUE(Tavrin::Testing::WaitForListening(port))
        << Tavrin::Testing::ReadTextFile(folder.String() + "/error.log");
    const Connected connected = Wait(Connect(*connector, WebSocketUri("127.0.0.1", "/", "", port, true)));
    ASSERT_FALSE(connected.error) << connected.error.message();
    ExpectEcho(connected.channel, Pattern(100000));
    EXPECT_FALSE(Outcome(Tavrin::Testing::ShutdownWrite(*connected.channel)).error);
}

TEST_F(AsyncWebSocketConnectorPeerTest, ThroughTinyproxyAndSquidWithBasicCredentials)
{
    const Tavrin::Testing::TinyproxyPeer tinyproxy;
    const Tavrin::Testing::SquidPeer squid;
    struct Case
    {
        const char* name;
        std::uint16_t port;
        const char* user;
        const char* password;
    };
    const Case cases[] = {{"tinyproxy", tinyproxy.port, "", ""}, {"squid", squid.port, "proxyuser", "proxypass"}};
    for (const Case& c : cases)
    {
        for (const bool secure : {false, true})
        {
            std::uint32_t port = 0;
            const std::unique_ptr<ChildProcess> server = StartServer("websockets", secure ? "server" : "", port);
            // A new discoverer for each round, so the lookup count below starts at 0 and belongs
            // to a single connect.
            const auto discoverer = boost::make_shared<FixedProxyDiscoverer>(
                boost::make_shared<HttpProxyConfiguration>("127.0.0.1", c.port, c.user, c.password));
            const auto viaProxy =
                AsyncWebSocketConnector::Create(Tavrin::IO::IOServiceSingleton::Instance()->GetIOService(), discoverer);
            const Connected connected =
                Wait(Connect(*viaProxy, WebSocketUri("127.0.0.1", "/", "", port, secure), true));
            ASSERT_FALSE(connected.error) << c.name << " " << secure << ": " << connected.error.message();
            EXPECT_EQ(discoverer->lookups, 1);
            // Only the server's block: the proxy's reply to CONNECT is not among them.
            EXPECT_EQ(connected.lines.front().compare(0, 13, "HTTP/1.1 101 "), 0) << connected.lines.front();
            // 70000 is above 65535, so a frame carrying the whole message would need the 64-bit
            // form of the length.
            ExpectEcho(connected.channel, Pattern(70000));
            connected.channel->abort();
        }
    }
    // The server could also be reached directly on loopback, so the echoes alone do not prove that
    // a proxy was used; the proxy's own log does.
    EXPECT_NE(tinyproxy.Log().find("CONNECT"), std::string::npos);
}

TEST_F(AsyncWebSocketConnectorPeerTest, SquidWithoutCredentialsRefusesTheTunnel)
{
    const Tavrin::Testing::SquidPeer squid;
    std::uint32_t port = 0;
    const std::unique_ptr<ChildProcess> server = StartServer("websockets", "", port);
    const auto discoverer = boost::make_shared<FixedProxyDiscoverer>(
        boost::make_shared<HttpProxyConfiguration>("127.0.0.1", squid.port, "", ""));
    const auto viaProxy =
        AsyncWebSocketConnector::Create(Tavrin::IO::IOServiceSingleton::Instance()->GetIOService(), discoverer);
    const Connected connected = Wait(Connect(*viaProxy, WebSocketUri("127.0.0.1", "/", "", port, false), true));
    // libcurl's answer to a CONNECT refused with 407.
    EXPECT_EQ(connected.error, CurlError(CURLE_RECV_ERROR)) << connected.error.message();
    EXPECT_FALSE(connected.channel);
}

TEST_F(AsyncWebSocketConnectorPeerTest, WithDiscoveryOffTheProxyEnvironmentIsIgnored)
{
    // Nothing is expected to listen on this port, so a connect that followed the environment would
    // fail. Success therefore shows that the variables had no effect.
    const std::uint16_t nowhere = Tavrin::Testing::FreeLoopbackPort();
    const std::string dead = "http://127.0.0.1:" + std::to_string(nowhere);
    const Tavrin::Testing::ScopedEnvironmentVariable http("http_proxy", dead);
    const Tavrin::Testing::ScopedEnvironmentVariable https("https_proxy", dead);
    const Tavrin::Testing::ScopedEnvironmentVariable all("ALL_PROXY", dead);
    std::uint32_t port = 0;
    const std::unique_ptr<ChildProcess> server = StartServer("raw", "server", port);
    const Connected connected = Wait(Connect(*connector, WebSocketUri("127.0.0.1", "/echo", "", port, true)));
    ASSERT_FALSE(connected.error) << connected.error.message();
    connected.channel->abort();
}

TEST_F(AsyncWebSocketConnectorPeerTest, AWrongNameInTheCertificateFailsVerification)
{
    std::uint32_t port = 0;
    const std::unique_ptr<ChildProcess> server = StartServer("raw", "wrong", port);
    const Connected connected = Wait(Connect(*connector, WebSocketUri("127.0.0.1", "/echo", "", port, true)));
    EXPECT_EQ(connected.error, CurlError(CURLE_PEER_FAILED_VERIFICATION)) << connected.error.message();
    EXPECT_FALSE(connected.channel);
    // The TLS handshake fails before any HTTP reply is read, so there are no header lines to hand
    // over.
    EXPECT_TRUE(connected.lines.empty());
}

TEST_F(AsyncWebSocketConnectorPeerTest, RefusedRepliesGiveTheirErrors)
{
    struct Case
    {
        const char* path;
        boost::system::error_code error;
    };
    const Case cases[] = {
        {"/status/404", Tavrin::Net::ErrorCategoryHttpStatus::MakeErrorCode(404)},
        {"/status/200", BadMessage},
        {"/status/302", BadMessage},
        {"/bad-accept", BadMessage},
        {"/extensions", BadMessage},
    };
    for (const bool secure : {false, true})
    {
        std::uint32_t port = 0;
        const std::unique_ptr<ChildProcess> server = StartServer("raw", secure ? "server" : "", port);
        // One server takes all five paths in turn, so a refused reply must not keep it from
        // serving the next connect.
        for (const Case& c : cases)
        {
            const Connected connected = Wait(Connect(*connector, WebSocketUri("127.0.0.1", c.path, "", port, secure)));
            EXPECT_EQ(connected.error, c.error) << c.path << " " << secure << ": " << connected.error.message();
            EXPECT_FALSE(connected.channel);
            // The server did send a header block in these cases, but a refused reply's lines are
            // not passed to the handler.
            EXPECT_TRUE(connected.lines.empty());
        }
    }
}

TEST_F(AsyncWebSocketConnectorPeerTest, AFrameInTheSameSegmentAsTheReplyReachesTheReaderFirst)
{
    for (const bool secure : {false, true})
    {
        std::uint32_t port = 0;
        const std::unique_ptr<ChildProcess> server = StartServer("raw", secure ? "server" : "", port);
        const Connected connected =
            Wait(Connect(*connector, WebSocketUri("127.0.0.1", "/first-frame", "", port, secure)));
        ASSERT_FALSE(connected.error) << connected.error.message();
        // Read before anything is written, so "hello" can only be the frame sent along with the
        // reply. The connector has to pass on the bytes it read beyond the header block, or this
        // read would find nothing.
        const Tavrin::Testing::ChannelResult first = Outcome(ReadMessage(*connected.channel, 100));
        EXPECT_FALSE(first.error);
        EXPECT_EQ(first.data, "hello");
        // Shows that the stream is still in step after the early frame: the next frame begins
        // where that one ended.
        ExpectEcho(connected.channel, "after");
        connected.channel->abort();
    }
}

TEST_F(AsyncWebSocketConnectorPeerTest, ExtraHeaderLinesFollowTheConnectorsOwnAndLineBreaksAreRefused)
{
    std::uint32_t port = 0;
    const std::unique_ptr<ChildProcess> server = StartServer("raw", "", port);
    const Connected connected = Wait(Connect(*connector, WebSocketUri("127.0.0.1", "/echo", "", port, false), false,
                                             {"x-tavrin-endpoint-id: 42", "x-tavrin-endpoint-type: System"}));
    ASSERT_FALSE(connected.error) << connected.error.message();
    EXPECT_EQ(NextLineStartingWith(*server, "REQUEST"), "REQUEST /echo");
    std::vector<std::string> headers;
    // The break at seven comes before the loop condition could ask for an eighth line and wait for
    // it. A line of another kind ends the loop early, and the ASSERT on the size then guards the
    // indexes below.
    for (std::string line; (line = server->ReadLine()).compare(0, 7, "HEADER ") == 0 && headers.size() < 20;)
    {
        headers.push_back(line.substr(7));
        if (headers.size() == 7)
            break;
    }
    ASSERT_EQ(headers.size(), 7u);
    EXPECT_EQ(headers[1], "Upgrade: websocket");
    EXPECT_EQ(headers[2], "Connection: upgrade");
    EXPECT_EQ(headers[3].compare(0, 19, "Sec-WebSocket-Key: "), 0);
    // The prefix has 19 characters, and a 16-byte key in base64 has 24, so the line has 43.
    EXPECT_EQ(headers[3].size(), 19u + 24u);
    EXPECT_EQ(headers[5], "x-tavrin-endpoint-id: 42");
    EXPECT_EQ(headers[6], "x-tavrin-endpoint-type: System");
    connected.channel->abort();

    // CR LF, a bare LF and a NUL inside an entry are each refused with EINVAL. The last string
    // needs its length of 8 spelled out, as a constructor taking only the pointer would stop at
    // the NUL after 6 characters.
    for (const std::string& bad : {std::string("x-a: 1\r\nx-b: 2"), std::string("x-a: 1\nHost: evil"),
                                   std::string("x-a: 1\0x", 8)})
    {
        const Connected refused =
            Wait(Connect(*connector, WebSocketUri("127.0.0.1", "/echo", "", port, false), false, {bad}));
        EXPECT_EQ(refused.error, boost::system::error_code(EINVAL, boost::system::generic_category()));
        EXPECT_FALSE(refused.channel);
    }
}

TEST_F(AsyncWebSocketConnectorPeerTest, OneTlsHandshakeAndCloseNotifyAfterShutdownButNotAfterAbort)
{
    std::uint32_t port = 0;
    const std::unique_ptr<ChildProcess> server = StartServer("raw", "server", port);
    {
        const Connected connected = Wait(Connect(*connector, WebSocketUri("127.0.0.1", "/echo", "", port, true)));
        ASSERT_FALSE(connected.error) << connected.error.message();
        ExpectEcho(connected.channel, "one");
        EXPECT_FALSE(Outcome(Tavrin::Testing::ShutdownWrite(*connected.channel)).error);
        // A count of 1 means that the WebSocket traffic goes on over the TLS session of the
        // connect, with no second handshake.
        EXPECT_EQ(HandshakesUntilEnd(*server), std::make_pair(1, std::string("END close_notify")));
    }
    {
        const Connected connected = Wait(Connect(*connector, WebSocketUri("127.0.0.1", "/echo", "", port, true)));
        ASSERT_FALSE(connected.error) << connected.error.message();
        ExpectEcho(connected.channel, "two");
        connected.channel->abort();
        const std::pair<int, std::string> end = HandshakesUntilEnd(*server);
        EXPECT_EQ(end.first, 1);
        // Either line will do: in both, the connection ended without close_notify.
        EXPECT_TRUE(end.second == "END reset" || end.second == "END truncated") << end.second;
    }
}

TEST_F(AsyncWebSocketConnectorPeerTest, ASilentServerFailsAfterThirtySecondsOnTheRuntimeClock)
{
    // Installed before the connect starts, so that its time limit is measured on this clock. A
    // real wait of thirty seconds would outlast the 20 that Wait allows.
    Tavrin::Testing::ManualClock clock;
    std::uint32_t port = 0;
    const std::unique_ptr<ChildProcess> server = StartServer("raw", "", port);
    std::future<Connected> pending = Connect(*connector, WebSocketUri("127.0.0.1", "/silent", "", port, false));
    EXPECT_EQ(NextLineStartingWith(*server, "REQUEST"), "REQUEST /silent");
    // One millisecond short of the limit. The 200 ms after it are real time, giving a time-out
    // that fires too early the chance to show; the next millisecond then reaches the limit
    // exactly.
    clock.Advance(AsyncWebSocketConnector::HandshakeTimeout - boost::chrono::milliseconds(1));
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    clock.Advance(boost::chrono::milliseconds(1));
    const Connected connected = Wait(std::move(pending));
    EXPECT_EQ(connected.error, CurlError(CURLE_OPERATION_TIMEDOUT));
    EXPECT_FALSE(connected.channel);
    // The connection is ended with the connect.
    EXPECT_EQ(NextLineStartingWith(*server, "END").compare(0, 4, "END "), 0);
}

// Connects were keyed by their libcurl handle's address: a completion of a connect
// that the time-out had ended could fail the next connect when its handle came at
// the same address. Whether the address comes again is the allocator's choice, so
// this shows only that a connect started from another one's time-out runs its own
// course.
TEST_F(AsyncWebSocketConnectorPeerTest, AConnectStartedFromAnotherOnesTimeOutRunsItsOwnCourse)
{
    Tavrin::Testing::ManualClock clock;
    std::uint32_t port = 0;
    const std::unique_ptr<ChildProcess> server = StartServer("raw", "", port);
    const WebSocketUri silent("127.0.0.1", "/silent", "", port, false);
    std::future<Connected> pending = Connect(*connector, silent);
    // Each round ends one connect and starts the next, so five rounds and the end after the loop
    // see six requests and six time-outs. With T for HandshakeTimeout, the connect of round 2
    // starts at 2T and is due at 3T, when that round advances the clock.
    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE(round);
        EXPECT_EQ(NextLineStartingWith(*server, "REQUEST"), "REQUEST /silent");
        clock.Advance(AsyncWebSocketConnector::HandshakeTimeout);
        // The next connect starts from the failure, as the edge connection's
        // reconnect does after a failed URI.
        auto next = std::make_shared<std::promise<std::future<Connected>>>();
        // A future of a future: the outer one tells that the connect has been started on an I/O
        // thread, the inner one carries its result. The posted lambda holds its own reference to
        // the connector.
        std::future<std::future<Connected>> started = next->get_future();
        const boost::shared_ptr<AsyncWebSocketConnector> same = connector;
        const Connected ended = Wait(std::move(pending));
        EXPECT_EQ(ended.error, CurlError(CURLE_OPERATION_TIMEDOUT));
        boost::asio::post(Tavrin::IO::IOServiceSingleton::Instance()->GetIOService(),
                          [next, same, silent] { next->set_value(Connect(*same, silent)); });
        pending = started.get();
    }
    EXPECT_EQ(NextLineStartingWith(*server, "REQUEST"), "REQUEST /silent");
    clock.Advance(AsyncWebSocketConnector::HandshakeTimeout);
    EXPECT_EQ(Wait(std::move(pending)).error, CurlError(CURLE_OPERATION_TIMEDOUT));
}

TEST_F(AsyncWebSocketConnectorPeerTest, AConnectorReleasedWhileConnectingNeverCallsItsHandler)
{
    std::uint32_t port = 0;
    const std::unique_ptr<ChildProcess> server = StartServer("raw", "", port);
    // Shared with the handler, so a late call would write to live memory and not to this test's
    // stack. It is atomic because the handler would run on an I/O thread.
    const auto called = std::make_shared<std::atomic<bool>>(false);
    connector->AsyncConnect(WebSocketUri("127.0.0.1", "/silent", "", port, false), false,
                            std::vector<std::string>(),
                            [called](const boost::system::error_code&, const Tavrin::Net::WebSocketResponseHeaderLines&,
                                     const Tavrin::IO::Channels::IMessageChannelPtr&) { *called = true; });
    // The request must have reached the server before the release, or the test would drop a
    // connector that had not yet connected.
    EXPECT_EQ(NextLineStartingWith(*server, "REQUEST"), "REQUEST /silent");
    connector.reset();
    // The connection ends with the connector, and no handler runs.
    EXPECT_EQ(NextLineStartingWith(*server, "END").compare(0, 4, "END "), 0);
    // Checked only after the server has seen the connection end, so the connect is already over by
    // then.
    EXPECT_FALSE(*called);
}

} // namespace

namespace {

// Every thread of this process on one CPU, and the calling thread at the lowest
// priority, for as long as the object lives: a thread woken by the calling thread's
// work then runs before the calling thread takes its next step. (The idle class would
// order them the same way, but starves the caller for as long as the machine is busy.)
class OneCpuAndASlowCaller
{
public:
    OneCpuAndASlowCaller()
    {
        cpu_set_t one;
        CPU_ZERO(&one);
        // The CPU the caller is running on now, which is therefore one that it is allowed to use.
        CPU_SET(sched_getcpu(), &one);
        // Only threads whose old mask was read and whose new one was set are recorded, so the
        // destructor restores just what was changed.
        for (const pid_t thread : Threads())
        {
            cpu_set_t before;
            if (sched_getaffinity(thread, sizeof before, &before) == 0 &&
                sched_setaffinity(thread, sizeof one, &one) == 0)
                m_before.emplace_back(thread, before);
        }
        // getpriority may return -1 as a valid nice value, so only errno, cleared beforehand,
        // tells a failure. On Linux the nice value belongs to a thread, so passing the thread id
        // slows the caller alone; 19 is the lowest priority.
        errno = 0;
        m_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        m_slowed = errno == 0 && ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19) == 0;
    }

    ~OneCpuAndASlowCaller()
    {
        if (m_slowed)
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), m_nice);
        for (const auto& [thread, before] : m_before)
            sched_setaffinity(thread, sizeof before, &before);
    }

    // A copy would restore the masks and the priority a second time, possibly while the original
    // still needs them changed.
    OneCpuAndASlowCaller(const OneCpuAndASlowCaller&) = delete;
    OneCpuAndASlowCaller& operator=(const OneCpuAndASlowCaller&) = delete;

    // True when the caller was slowed and at least one thread was pinned; the test skips itself
    // otherwise.
    bool Applied() const { return m_slowed && !m_before.empty(); }

private:
    // Linux lists a process's threads as numbered entries in this folder; names that begin with a
    // dot are no threads. If the folder cannot be opened the list is empty, and Applied then
    // returns false.
    static std::vector<pid_t> Threads()
    {
        std::vector<pid_t> threads;
        if (DIR* folder = ::opendir("/proc/self/task"))
        {
            while (const dirent* entry = ::readdir(folder))
                if (entry->d_name[0] != '.')
                    threads.push_back(static_cast<pid_t>(std::atoi(entry->d_name)));
            ::closedir(folder);
        }
        return threads;
    }

    std::vector<std::pair<pid_t, cpu_set_t>> m_before;
    int m_nice = 0;
    bool m_slowed = false;
};

} // namespace

// The transfer's completion could run on an I/O thread before the connect had stored
// the transfer's association: the channel was then made without it, and the
// connect's record, when it went, ended the association under the channel, which
// closed the connection ("Bad file descriptor" at the first write). Under load about
// one connect in twenty failed so; here every I/O thread outruns the connecting one.
TEST_F(AsyncWebSocketConnectorPeerTest, RegressionAChannelMadeBeforeTheConnectStoredItsTransferKeepsItsConnection)
{
    std::uint32_t port = 0;
    const std::unique_ptr<ChildProcess> server = StartServer("raw", "", port);
    int failed = 0;
    // At one failure in twenty, 40 connects would all pass by chance about 13 times in 100 (0.95
    // to the power 40), so repetition alone would be weak evidence; the forced order matters more.
    // The loop stops at the first failure.
    for (int i = 0; i < 40 && failed == 0; ++i)
    {
        std::future<Connected> connecting;
        {
            // Lives only for the call that starts the connect, the stretch in which the order
            // matters. The wait and the echo below run with the old masks and priority.
            const OneCpuAndASlowCaller slowCaller;
            if (!slowCaller.Applied())
                GTEST_SKIP() << "cannot set the threads' CPU or scheduling class";
            connecting = Connect(*connector, WebSocketUri("127.0.0.1", "/echo", "", port, false));
        }
        const Connected connected = Wait(std::move(connecting));
        ASSERT_FALSE(connected.error) << connected.error.message();
        // Both results are collected before either is judged, so the failure message can show the
        // write's error next to the read's.
        const Tavrin::Testing::ChannelResult written = Outcome(WriteMessage(*connected.channel, "ping"));
        const Tavrin::Testing::ChannelResult echo = Outcome(ReadMessage(*connected.channel, 100));
        if (written.error || echo.error || echo.data != "ping")
        {
            ++failed;
            ADD_FAILURE() << "connect " << i << ": write " << written.error.message() << ", read "
                          << echo.error.message();
        }
        connected.channel->abort();
    }
}
