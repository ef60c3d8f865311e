#pragma once

#include "Endpoint/Wire/EndpointNetworkConfiguration.h"
#include "Endpoint/IEndpoint.h"
#include "IO/Chrono.h"
#include "Net/WebSocket/WebSocketUri.h"
#include "Runner/IApplication.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace Tavrin {

class AgentRemoteControlSessionManager;

namespace IO {
class IOThread;
class IOWorkGuard;
} // namespace IO

// The endpoint application. Initialize brings logging up, reads the command line, the
// agent ini file and the configuration file, places the log files, builds the edge
// URI list and the edge endpoint; RunApplication starts one I/O thread per processor
// and the endpoint, and then keeps the main thread waiting: all further work runs on
// the I/O threads. A termination request (SIGTERM, SIGINT) ends the wait: the endpoint
// says goodbye to the edge service within StopTimeout, and the process then ends by
// that same signal, as it would have without the stop.
class Corvath : public Application::IApplication, public boost::enable_shared_from_this<Corvath>
{
public:
    struct ServerAddress;       // CommandLineOptions.h
    struct CommandLineOptions;  // CommandLineOptions.h
    struct AgentIniSettings;    // AgentIniSettings.h

    // Either the options and 0, or no options and the exit code 1.
    typedef std::pair<boost::optional<CommandLineOptions>, int> CommandLineResult;

    static const char* const ApplicationName;    // "Tavrin.Corvath"
    static const char* const ConfigurationFileName;  // "Tavrin.Corvath.config", next to the executable
    static const char* const EdgeChannelPath;    // "/tavrin/edge/channel"
    // The number of processors the system reports, 0 when it cannot tell; taken once,
    // before main runs.
    static const unsigned ThreadCount;
    // How long the endpoint may take to close its edge connection at shut-down.
    static const Chrono::steady_clock::duration StopTimeout;

    Corvath();
    ~Corvath() override;

    std::string GetName() override;
    boost::optional<int> Initialize(const std::vector<std::string>& args) override;
    // Does not return.
    int RunApplication() override;

    // One secure URI per server, in the list's order, with the edge channel path.
    static std::vector<Net::WebSocketUri> BuildEdgeUris(const std::vector<ServerAddress>& servers);

    // The number of I/O threads for a processor count: at least one, so that something
    // runs the I/O service when the system cannot tell its processor count.
    static unsigned IOThreadCount(unsigned processors);

    // The edge endpoint's configuration: a Static address "agent-" + agent id with the
    // agent instance, the edge URIs in the order given, and no proxy look-up.
    static Endpoint::EndpointNetworkConfiguration MakeEndpointConfiguration(const CommandLineOptions& options,
                                                                           const std::vector<Net::WebSocketUri>& edgeUris);

    // Stops the endpoint within StopTimeout and returns once its stop handler has run;
    // when that reports an error it logs "Failed to stop the endpoint cleanly:" and
    // stops the endpoint at once. Called on the main thread while the I/O threads run.
    static void StopEndpoint(const Endpoint::IEndpointPtr& endpoint);

    // The log namespaces that verbose logging enables, in the order it enables them.
    static const std::vector<std::string>& VerboseNamespaces();

    // Reads the agent ini file and the arguments (without the program name and the
    // version switch). A command line that cannot be used is reported on standard
    // output as one line beginning with "Error: ".
    static CommandLineResult ParseCommandLine(const std::vector<std::string>& args);
    // The same over given ini values, reporting to the given stream.
    static CommandLineResult ParseCommandLine(const std::vector<std::string>& args, const AgentIniSettings& ini,
                                              std::ostream& output);

    // The agent ini file's path: /Library/Preferences/TavrinD.ini, below TAVRIN_ROOT when
    // that is set.
    static std::string AgentIniPath();
    // The six values of the agent ini file; all empty when it is missing.
    static AgentIniSettings ReadAgentIni();
    // The same, read from a stream.
    static AgentIniSettings ReadAgentIni(std::istream& stream);

private:
    // Creates the edge endpoint (address "agent-" + agent id, the agent instance and the
    // edge URIs), idle until RunApplication starts it, and the remote-control session
    // manager over it.
    void CreateEdgeServices(const CommandLineOptions& options, const std::vector<Net::WebSocketUri>& edgeUris);
    // The remote-control session manager, which registers its application with the
    // endpoint's peer-to-peer session registry and from then on answers remote-control
    // offers on its own.
    void CreateRemoteControlSessionManager(const CommandLineOptions& options);

    void BuildScheduledTask();

    std::vector<boost::shared_ptr<IO::IOThread>> m_ioThreads;
    // Keeps the I/O threads running while nothing is pending on the service.
    boost::shared_ptr<IO::IOWorkGuard> m_workGuard;
    Endpoint::IEndpointPtr m_endpoint;
    boost::shared_ptr<AgentRemoteControlSessionManager> m_remoteControl;
    std::wstring m_taskName;
    std::wstring m_taskUrl;
};

} // namespace Tavrin
