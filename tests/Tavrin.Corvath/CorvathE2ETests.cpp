// Black-box tests of the built corvath executable: each test runs it below a
// temporary TAVRIN_ROOT and looks only at its output, its exit, its threads and the
// files it writes.

#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"
#include "Endpoint/PeerToPeer/RecordBytes.h"
#include "Endpoint/Wire/EndpointErrorTranslator.h"
#include "Runner/VersionNumbers.h"
#include "Support/ProtobufInterop.h"
#include "Tavrin.Corvath/CorvathSandbox.h"

#include <gtest/gtest.h>

#include <boost/filesystem/operations.hpp>
#include <boost/thread/thread.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Tavrin::Testing::CorvathSandbox;

const char* const Version = TAVRIN_VERSION_TEXT;

std::string StandardIni(const std::string& primary = "127.0.0.1", const std::string& primaryPort = "8443",
                        const std::string& backup = "127.0.0.2", const std::string& backupPort = "0")
{
    return "# sandbox agent\n"
           "[SERVER COMMUNICATIONS]\n"
           "Server_Name " + primary + "\n"
           "Server_Port " + primaryPort + "\n"
           "Backup_Server_Name " + backup + "\n"
           "Backup_Server_Port " + backupPort + "\n"
           "Agent_Guid 0f8fad5b-d9cb-469f-a165-70867728950e\n"
           "Password " + Password + "\n";
}

struct Finished
{
    int exitCode;
    std::string output;
};

Finished RunToExit(const Sandbox& sandbox, const std::vector<std::string>& args)
{
    Child child(sandbox, args);
    Finished finished{0, std::string()};
    finished.exitCode = child.WaitForExit(finished.output);
    return finished;
}

std::vector<std::string> VerboseLines()
{
    const char* const namespaces[] = {
        "Tavrin.Application.MessageChannelReader",  "Tavrin.Application.MessageChannelWriter",
        "Tavrin.Library.Net.Curl",                  "Tavrin.Library.Net.ErsatzTcp",
        "Tavrin.Library.Net.Ice",                   "Tavrin.Library.Net.MultipleConnectionChannel",
        "Tavrin.Library.Net.Stun",                  "Tavrin.Library.Net.Turn",
        "Tavrin.Library.Net.WebSocket",
    };
    std::vector<std::string> lines;
    for (const char* n : namespaces)
        lines.push_back(std::string("] Log namespace enabled: ") + n + "\n");
    return lines;
}

unsigned ExpectedIOThreads()
{
    return std::max(1u, boost::thread::hardware_concurrency());
}

} // namespace

TEST(CorvathE2E, VersionSwitchPrintsTheVersion)
{
    Sandbox sandbox;
    sandbox.WriteIni(StandardIni());
    const std::vector<std::vector<std::string>> cases = {{"-Version"}, {"/VERSION"}, {"x", "-version", "y"}};
    for (const std::vector<std::string>& args : cases)
    {
        const Finished run = RunToExit(sandbox, args);
        EXPECT_EQ(run.exitCode, 0) << args[0];
        EXPECT_EQ(run.output, std::string(Version) + "\n") << args[0];
    }
    EXPECT_FALSE(Exists(sandbox.Root() + "/Library/Logs")) << "the version switch logs nothing";
}

TEST(CorvathE2E, OptionErrorsAreOneErrorLineAndExitCodeOne)
{
    Sandbox sandbox;
    const Finished bare = RunToExit(sandbox, {});
    EXPECT_EQ(bare.exitCode, 1);
    EXPECT_EQ(bare.output, "Error: Too few arguments specified\n");

    sandbox.WriteIni(StandardIni());
    const std::vector<std::vector<std::string>> cases = {
        {"--version"}, {"--bogus"}, {"--task", "x"}, {"1", "2", "3", "4"}, {"--agent"},
    };
    for (const std::vector<std::string>& args : cases)
    {
        const Finished run = RunToExit(sandbox, args);
        EXPECT_EQ(run.exitCode, 1) << args[0];
        EXPECT_EQ(run.output.rfind("Error: ", 0), 0u) << args[0] << ": " << run.output;
        EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    }
    EXPECT_FALSE(Exists(sandbox.LogsBase())) << "a refused command line writes no log";
}

TEST(CorvathE2E, AgentInstanceThatIsNoPlainNameIsRefused)
{
    Sandbox sandbox;
    sandbox.WriteIni(StandardIni());
    const std::vector<std::string> instances = {"../escape", "a/b", "..", std::string("a\tb")};
    for (const std::string& instance : instances)
    {
        const Finished run = RunToExit(sandbox, {"--agentInstance", instance});
        EXPECT_EQ(run.exitCode, 1) << instance;
        EXPECT_EQ(run.output.rfind("Error: ", 0), 0u) << instance << ": " << run.output;
    }
    EXPECT_FALSE(Exists(sandbox.LogsBase()));
    EXPECT_FALSE(Exists(sandbox.Root() + "/Library/Logs/escape"));
}

TEST(CorvathE2E, RunsWithItsLogInTheInstanceFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the sandbox's Logs base is the system-wide one, which a process uses only as root";
    Sandbox sandbox;
    sandbox.WriteIni(StandardIni());
    sandbox.WriteConfiguration("{ \"Tavrin\": { \"Application\": { \"LogMaxFileCount\": 3 } } }\n");
    const std::string folder = sandbox.LogsBase() + "/TavrinAgent/Instance_7/Tavrin.Corvath";

    Child child(sandbox, {"7", "tenant-1"});
    std::string fileName;
    const std::string log = WaitForStart(child, folder, &fileName);

    EXPECT_TRUE(std::regex_match(fileName, std::regex(R"(Tavrin\.Corvath-\d{4}-\d{2}-\d{2}T\d{2}-\d{2}-\d{2}[+-]\d{2}-\d{2}.*\.log)")))
        << fileName;
    const unsigned n = ExpectedIOThreads();
    ExpectInOrder(log, {
                           "] \n\nApplication: corvath Version: " + std::string(Version) + "\n",
                           "] Starting Corvath...\n",
                           "] Command Line: 7 tenant-1\n",
                           "] [TavrinD.ini] Path: " + sandbox.Root() + "/Library/Preferences/TavrinD.ini\n",
                           "] [TavrinD.ini] Server_Name=127.0.0.1\n",
                           "] [TavrinD.ini] Agent_Guid=0f8fad5b-d9cb-469f-a165-70867728950e\n",
                           "] [TavrinD.ini] Password=XXX\n",
                           "] [ConfigFile] Tavrin.Application.LogMaxFileCount=3\n",
                           "] Started Corvath using " + std::to_string(n) + " threads\n",
                       });
    EXPECT_EQ(log.find("sesame"), std::string::npos) << "the password reached the log";
    // A Debug line begins with its level and time, "[D2026-...": not a prefix such as
    // "[DriftwellDownloadManagerComponent]" in the text of another line.
    EXPECT_FALSE(std::regex_search(log, std::regex(R"(^\[D\d{4}-)", std::regex::multiline)))
        << "Debug lines without verbose logging";
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(^\[I\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{6}[+-]\d{2}:\d{2} +0x[0-9a-f]+\] Starting Corvath\.\.\.$)",
                                                  std::regex::multiline)))
        << log;

    child.Terminate();
}

// Without a work guard every I/O thread ends the moment nothing is pending on the
// service, and the process stays up with nothing to run its work.
TEST(CorvathE2E, IOThreadsStayWhileNothingIsPending)
{
    Sandbox sandbox;
    sandbox.WriteIni(StandardIni());
    sandbox.WriteConfigurationWithLogsFolder("");
    const std::string folder = sandbox.LogsFolder();
    Child child(sandbox, {"7"});
    WaitForStart(child, folder);

    const unsigned n = ExpectedIOThreads();
    auto count = [](const std::string& text, const std::string& what) {
        std::size_t found = 0;
        for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++found;
        return found;
    };
    // Every I/O thread has started and then either ended, or settled asleep waiting
    // for work with the main thread: a thread without work ends right after its start
    // and never settles, so no sleep has to give it time.
    std::string log;
    EXPECT_TRUE(WaitFor([&] {
        log = ReadFile(LogFileIn(folder));
        if (count(log, "[IOThread] Stopped") > 0 || !child.IsRunning())
            return true;
        return count(log, "[IOThread] Started") >= n && (child.ThreadCount() < n + 1 || child.AllThreadsAsleep());
    }));
    log = ReadFile(LogFileIn(folder));
    EXPECT_EQ(count(log, "[IOThread] Started"), n) << log;
    EXPECT_EQ(count(log, "[IOThread] Stopped"), 0u) << log;
    ASSERT_TRUE(child.IsRunning());
    EXPECT_GE(child.ThreadCount(), n + 1) << "the I/O threads and the main thread";
    child.Terminate();
}

TEST(CorvathE2E, WithoutAnInstanceTheLogGoesToTheAgentFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the sandbox's Logs base is the system-wide one, which a process uses only as root";
    Sandbox sandbox;
    sandbox.WriteIni(StandardIni());
    Child child(sandbox, {});
    const std::string log = WaitForStart(child, sandbox.LogsBase() + "/TavrinAgent");
    ExpectInOrder(log, {"] Starting Corvath...\n", "] Started Corvath using "});
    child.Terminate();
}

TEST(CorvathE2E, VerboseLoggingSetsDebugAndEnablesTheNamespacesInOrder)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        std::string configuration;
    };
    const Case cases[] = {
        {"switch", {"-agentInstance", "7", "-verbose"}, ""},
        {"switch beats the file", {"7", "-v"}, "\"VerboseLogging\": false, \"LogLevel\": \"Error\""},
        {"file", {"7"}, "\"VerboseLogging\": true"},
    };
    for (const Case& c : cases)
    {
        Sandbox sandbox;
        sandbox.WriteIni(StandardIni());
        sandbox.WriteConfigurationWithLogsFolder(c.configuration);
        Child child(sandbox, c.args);
        const std::string log = WaitForStart(child, sandbox.LogsFolder());
        ExpectInOrder(log, VerboseLines());
        for (const std::string& line : VerboseLines())
            EXPECT_TRUE(std::regex_search(log, std::regex("^\\[D[^\\n]*" + std::regex_replace(line, std::regex(R"([.\]\[])"), R"(\$&)"),
                                                          std::regex::multiline)))
                << c.name << ": " << line;
        child.Terminate();
    }
}

TEST(CorvathE2E, EdgeUriListRules)
{
    struct Case
    {
        const char* name;
        std::string ini;
        std::string uris;
    };
    const Case cases[] = {
        {"primary then backup, port 0 is 443", StandardIni("127.0.0.1", "8443", "127.0.0.2", "0"),
         "wss://127.0.0.1:8443/tavrin/edge/channel, wss://127.0.0.2/tavrin/edge/channel"},
        {"backup equal to the primary is dropped", StandardIni("LOCALHOST", "443", "localhost", "443"),
         "wss://LOCALHOST/tavrin/edge/channel"},
        {"primary port not a number", StandardIni("127.0.0.1", "https", "127.0.0.2", "9443"),
         "wss://127.0.0.2:9443/tavrin/edge/channel"},
    };
    for (const Case& c : cases)
    {
        Sandbox sandbox;
        sandbox.WriteIni(c.ini);
        sandbox.WriteConfigurationWithLogsFolder("");
        Child child(sandbox, {"7"});
        const std::string log = WaitForStart(child, sandbox.LogsFolder());
        EXPECT_NE(log.find("edge URIs: " + c.uris + "\n"), std::string::npos) << c.name << "\n" << log;
        child.Terminate();
    }
}

TEST(CorvathE2E, ConfigurationValueThatDoesNotConvertIsFatal)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the preliminary log lies in the system-wide Logs base, which a process uses only as root";
    Sandbox sandbox;
    sandbox.WriteIni(StandardIni());
    sandbox.WriteConfiguration("{ \"Tavrin\": { \"Application\": { \"VerboseLogging\": \"yes\" } } }\n");
    Child child(sandbox, {"7"});
    const int status = child.WaitForSignal();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << "status " << status;
    // Logging was still preliminary: the Fatal line opened the default log.
    const std::string log = ReadFile(LogFileIn(sandbox.LogsBase() + "/corvath"));
    ExpectInOrder(log, {"] Starting Corvath...\n", "] [ConfigFile] Tavrin.Application.VerboseLogging=yes\n",
                        "] Fatal exception encountered\n"});
    EXPECT_EQ(log.find("Started Corvath"), std::string::npos);
}

TEST(CorvathE2E, ExecutableCarriesItsPropertyList)
{
    const std::string image = ReadFile(CORVATH_EXECUTABLE);
    const std::string shortVersion = std::to_string(TAVRIN_VERSION_MAJOR) + "." + std::to_string(TAVRIN_VERSION_MINOR) +
                                     "." + std::to_string(TAVRIN_VERSION_BUILD);
    const std::string bundleVersion = std::to_string(TAVRIN_VERSION_BUILD) + "." + std::to_string(TAVRIN_VERSION_REVISION);
    EXPECT_NE(image.find("<key>CFBundleShortVersionString</key>\n\t<string>" + shortVersion + "</string>"),
              std::string::npos);
    EXPECT_NE(image.find("<key>CFBundleVersion</key>\n\t<string>" + bundleVersion + "</string>"), std::string::npos);
    EXPECT_NE(image.find("<key>CFBundleDevelopmentRegion</key>\n\t<string>en</string>"), std::string::npos);
}

TEST(CorvathE2E, RequestForAnApplicationNobodyRegisteredIsAnsweredThroughTheEdge)
{
    ConnectedEndpoint endpoint;
    ASSERT_EQ(endpoint.Edge().Ask("wait " + AgentAddress + " 30"), "ok") << endpoint.Log();
    // The edge lists the endpoint as soon as it has sent its reply; the endpoint may
    // still be reading it.
    std::string log;
    EXPECT_TRUE(WaitFor([&] {
        log = endpoint.Log();
        return log.find("Successfully connected to ") != std::string::npos;
    }));
    ExpectInOrder(log, {"] [EndpointConnectionManager] Attempting to connect to wss://127.0.0.1:" +
                            std::to_string(endpoint.Edge().Port()) + "/tavrin/edge/channel\n",
                        "] [EndpointConnectionManager] Successfully connected to wss://127.0.0.1:" +
                            std::to_string(endpoint.Edge().Port()) + "/tavrin/edge/channel as " + AgentAddress + "\n"});

    // No handler: the processor answers with the edge error alone, acknowledgement or
    // not, so the error is the first frame back.
    const std::string id = "00112233445566778899aabbccddeeff";
    ASSERT_EQ(endpoint.Edge().Ask("send " + AgentAddress + " Request 1 " + id + " NobodysApplication sub:1 0102"), "ok");
    EXPECT_EQ(endpoint.Edge().Ask("recv 20"), "ok kind=Error from=" + AgentAddress + " id=" + id +
                                                  " ack=0 category=tavrin.edge.channel code=3 description=Service_unavailable");

    // A termination request stops the endpoint before the process ends by it.
    endpoint.Process().Terminate();
    EXPECT_EQ(endpoint.Edge().Ask("gone " + AgentAddress + " 20"), "ok");
    log = endpoint.Log();
    ExpectInOrder(log, {"Successfully connected to ", "] Stopping Corvath on signal 15\n"});
    EXPECT_EQ(log.find("Failed to stop the endpoint cleanly:"), std::string::npos) << log;
}

// A ping setting of 0 passed the start, and the process aborted (exit 134) in the I/O
// handler that made the edge connection's channel.
TEST(CorvathE2E, RegressionAPingSettingOfZeroIsAnErrorLineAndNoStart)
{
    Tavrin::Testing::TemporaryDirectory edgeFolder;
    Tavrin::Testing::LocalEdgeService edge(edgeFolder.String(), EDGE_SERVICE_SCRIPT, EDGE_SCHEMA_PROTO);
    struct Case
    {
        const char* members;
        const char* output;
    };
    for (const Case& c :
         {Case{"\"WebSocketChannel\": { \"ClientPingInterval\": 0 }",
               "Error: Invalid WebSocketChannel ClientPingInterval specified.\n"},
          Case{"\"WebSocketChannel\": { \"ClientPingTimeout\": -1 }",
               "Error: Invalid WebSocketChannel ClientPingTimeout specified.\n"}})
    {
        Sandbox sandbox;
        UseEdge(sandbox, edge, c.members);
        const Finished run = RunToExit(sandbox, {"7"});
        EXPECT_EQ(run.exitCode, 1) << c.members;
        EXPECT_EQ(run.output, c.output);
        const std::string log = ReadFile(LogFileIn(sandbox.LogsFolder()));
        EXPECT_EQ(log.find("Attempting to connect"), std::string::npos) << log;
    }
    EXPECT_EQ(edge.Ask("count"), "ok 0 0");
    EXPECT_EQ(edge.Quit(), 0);
}

// One second each, so that three ping periods pass quickly.
const char* const FastPings = "\"WebSocketChannel\": { \"ClientPingInterval\": 1, \"ClientPingTimeout\": 1 }";

// With a write stuck, or after our close frame, a silent edge was never found out:
// the endpoint stayed connected to an edge that had stopped reading. (The back-off
// that follows is pinned on the manual clock in the connection manager's tests.)
TEST(CorvathE2E, RegressionAnEdgeThatStopsReadingEndsInNoResponseToPing)
{
    ConnectedEndpoint endpoint(FastPings);
    ASSERT_EQ(endpoint.Edge().Ask("wait " + AgentAddress + " 30"), "ok") << endpoint.Log();
    ASSERT_EQ(endpoint.Edge().Ask("pause " + AgentAddress), "ok 1");
    std::string log;
    EXPECT_TRUE(WaitFor([&] {
        log = endpoint.Log();
        return log.find("[EndpointConnectionManager] Disconnected\n") != std::string::npos;
    })) << log;
    EXPECT_NE(log.find("] [EndpointConnectionManager] Recv failed:\nProtocol error (web_socket_status:1002)\n"),
              std::string::npos)
        << log;
    // The edge read nothing more: our close frame was aborted with the connection.
    EXPECT_EQ(endpoint.Edge().Ask("closed " + AgentAddress + " 20"), "ok 1006");
    endpoint.Process().Terminate();
}

// The stop sent no close frame: the edge saw 1006, a lost connection.
TEST(CorvathE2E, RegressionAnInterruptClosesTheEdgeConnectionWithCode1000)
{
    ConnectedEndpoint endpoint;
    ASSERT_EQ(endpoint.Edge().Ask("wait " + AgentAddress + " 30"), "ok") << endpoint.Log();
    EXPECT_TRUE(WaitFor([&] { return endpoint.Log().find("Successfully connected to ") != std::string::npos; }));
    endpoint.Process().Terminate(SIGINT);
    EXPECT_EQ(endpoint.Edge().Ask("closed " + AgentAddress + " 20"), "ok 1000");
    const std::string log = endpoint.Log();
    ExpectInOrder(log, {"] Stopping Corvath on signal 2\n"});
    // Within the stop's 500 ms: the time-out would have said so.
    EXPECT_EQ(log.find("Failed to stop the endpoint cleanly:"), std::string::npos) << log;
}

namespace {

// Once the endpoint is connected, the edge's test address sends it an initiate
// request (message id InitiateMessageId) for the application and session id.
const std::string InitiateMessageId = "00112233445566778899aabbccddeeff";
void SendInitiate(ConnectedEndpoint& endpoint, const std::string& application,
                  const Tavrin::Endpoint::PeerToPeer::PeerToPeerSessionId& sessionId)
{
    ASSERT_EQ(endpoint.Edge().Ask("wait " + AgentAddress + " 30"), "ok") << endpoint.Log();
    EXPECT_TRUE(WaitFor([&] { return endpoint.Log().find("Successfully connected to ") != std::string::npos; }));
    using namespace Tavrin::Endpoint::PeerToPeer;
    const PeerToPeerContentRecord content("SoleContent", "RawChannel", Tavrin::Testing::Serializable(""), "MCC",
                                          Tavrin::Testing::Serializable("info"));
    const std::string initiate = Tavrin::Testing::Written(PeerToPeerInitiateRequestResultContentRecord(
        application, Tavrin::Testing::Serializable("app"), sessionId, std::vector<PeerToPeerContentRecord>{content}));
    ASSERT_EQ(endpoint.Edge().Ask("send " + AgentAddress + " Request 0 " + InitiateMessageId +
                                  " endpoint/peer-to-peer/connection initiate:1 " + Tavrin::Testing::Hex(initiate)),
              "ok");
}

} // namespace

TEST(CorvathE2E, InitiateForAnApplicationNobodyRegisteredGetsUnsupportedApplicationAsAGenericError)
{
    ConnectedEndpoint endpoint;
    // The registry answers with UnsupportedApplication, a category the edge does not
    // carry by name: it leaves as ENOTSUP's portable generic code.
    SendInitiate(endpoint, "NobodysApplication",
                 Tavrin::Endpoint::PeerToPeer::PeerToPeerSessionId::FromBytes("0123456789abcdef"));
    const std::string& id = InitiateMessageId;
    const std::string error = endpoint.Edge().Ask("recv 20");
    EXPECT_EQ(error.substr(0, error.find(" description=")),
              "ok kind=Error from=" + AgentAddress + " id=" + id + " ack=0 category=generic code=" +
                  std::to_string(Tavrin::Endpoint::EndpointErrorTranslator::GenericCodeFromErrno(ENOTSUP)))
        << error;
    EXPECT_NE(Tavrin::Endpoint::EndpointErrorTranslator::GenericCodeFromErrno(ENOTSUP), -1);
    endpoint.Process().Terminate();
}

// The shell's remote-control session manager takes the offers of its application: a
// session is made for it (whose REST validation the local edge then fails), or the
// manager refuses it itself; the registry no longer finds nobody for the name.
TEST(CorvathE2E, RemoteControlOffersReachTheSessionManager)
{
    ConnectedEndpoint endpoint;
    const auto sessionId = Tavrin::Endpoint::PeerToPeer::PeerToPeerSessionId::FromBytes("0123456789abcdef");
    SendInitiate(endpoint, "TavrinRemoteControl", sessionId);
    std::string log;
    EXPECT_TRUE(WaitFor([&] {
        log = endpoint.Log();
        return log.find("[AgentRemoteControlSession " + sessionId.ToString() + "] ") != std::string::npos ||
               log.find("[AgentRemoteControlSessionManager " + sessionId.ToString() + "] Refusing") != std::string::npos;
    })) << log;
    endpoint.Process().Terminate();
    EXPECT_EQ(endpoint.Edge().Ask("gone " + AgentAddress + " 20"), "ok");
    ExpectInOrder(endpoint.Log(), {"] Stopping Corvath on signal 15\n"});
}
