#include "Tavrin.Corvath/Corvath.h"

#include "Endpoint/Driftwell/DriftwellDownloadManagerComponent.h"
#include "Endpoint/Endpoint.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionRegistry.h"
#include "IO/IOServiceSingleton.h"
#include "IO/IOWorkGuard.h"
#include "IO/IOThread.h"
#include "Net/WebSocket/WebSocketChannel.h"
#include "Runner/ConfigurationLoading.h"
#include "Tavrin.Corvath/AgentIniSettings.h"
#include "Tavrin.Corvath/CommandLineOptions.h"
#include "Tavrin.Corvath/RemoteControl/AgentRemoteControlSessionManager.h"
#include "Utility/Application/ApplicationDataFolderManager.h"
#include "Utility/Application/ApplicationInfo.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Logging/Logger.h"
#include "Utility/Logging/LogSettings.h"
#include "Utility/Logging/LoggingService.h"
#include "Utility/Text/StringConversion.h"

#include <boost/asio/signal_set.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/future.hpp>
#include <boost/thread/thread.hpp>
#include <boost/weak_ptr.hpp>

#include <json/value.h>

#include <signal.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <stdexcept>

namespace Tavrin {

using Utility::Logger;
using Utility::LogLevel;

const char* const Corvath::ApplicationName = "Tavrin.Corvath";
const char* const Corvath::ConfigurationFileName = "Tavrin.Corvath.config";
const char* const Corvath::EdgeChannelPath = "/tavrin/edge/channel";
const unsigned Corvath::ThreadCount = boost::thread::hardware_concurrency();
const Chrono::steady_clock::duration Corvath::StopTimeout = boost::chrono::milliseconds(500);

namespace {

const char* const VerboseLoggingKey = "Tavrin.Application.VerboseLogging";
const char* const LogLevelKey = "Tavrin.Application.LogLevel";
const char* const LogFolder = "TavrinAgent";
const char* const InstanceFolderPrefix = "Instance_";
const wchar_t* const DefaultTaskName = L"TestTask";

void LogInfo(const std::string& text)
{
    Utility::LogAt{LogLevel::Info}(text);
}

// Blocks until one of the set's signals arrives; its number.
int WaitForTerminationRequest(boost::asio::signal_set& requests)
{
    const boost::shared_ptr<boost::promise<int>> request = boost::make_shared<boost::promise<int>>();
    boost::unique_future<int> signalNumber = request->get_future();
    requests.async_wait([request](const boost::system::error_code& error, int number) {
        // An error means the set is gone while nobody waits on it any more.
        if (!error)
            request->set_value(number);
    });
    return signalNumber.get();
}

// Ends the process by the signal, with its default action.
void EndBySignal(int signalNumber)
{
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signalNumber, &action, nullptr);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, signalNumber);
    ::pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
    ::raise(signalNumber);
}

} // namespace

Corvath::Corvath() = default;

Corvath::~Corvath() = default;

std::string Corvath::GetName()
{
    return ApplicationName;
}

const std::vector<std::string>& Corvath::VerboseNamespaces()
{
    static const std::vector<std::string> namespaces = {
        "Tavrin.Application.MessageChannelReader",
        "Tavrin.Application.MessageChannelWriter",
        "Tavrin.Library.Net.Curl",
        "Tavrin.Library.Net.ErsatzTcp",
        "Tavrin.Library.Net.Ice",
        "Tavrin.Library.Net.MultipleConnectionChannel",
        "Tavrin.Library.Net.Stun",
        "Tavrin.Library.Net.Turn",
        "Tavrin.Library.Net.WebSocket",
    };
    return namespaces;
}

unsigned Corvath::IOThreadCount(unsigned processors)
{
    return std::max(1u, processors);
}

std::vector<Net::WebSocketUri> Corvath::BuildEdgeUris(const std::vector<ServerAddress>& servers)
{
    std::vector<Net::WebSocketUri> uris;
    for (const ServerAddress& server : servers)
        uris.emplace_back(server.host, EdgeChannelPath, std::string(), static_cast<std::uint32_t>(server.port), true);
    return uris;
}

boost::optional<int> Corvath::Initialize(const std::vector<std::string>& args)
{
    Utility::LogSettings settings(5, 2);
    Utility::ConfigureLoggingAtStartup(settings);
    Utility::LoggingService::Instance()->Start();

    LogInfo("Starting Corvath...");
    if (const Utility::LogAt log{LogLevel::Info})
        log(L"Command Line: " + Utility::ApplicationInfo::Instance()->GetCommandLine());

    const CommandLineResult parsed = ParseCommandLine(args);
    if (!parsed.first)
        return parsed.second;
    const CommandLineOptions& options = *parsed.first;

    Application::LoadConfigurationAndEnableNamespaces(
        boost::filesystem::path(Utility::ApplicationInfo::Instance()->GetExecutableDirectory()) / ConfigurationFileName);

    Utility::ConfigurationManager& configuration = *Utility::ConfigurationManager::Instance();
    if (options.verbose)
        configuration.Set<bool>(VerboseLoggingKey, true);
    if (configuration.InternalGet(VerboseLoggingKey, false))
    {
        configuration.Set(LogLevelKey, "Debug");
        if (Logger* logger = Logger::Instance())
            for (const std::string& logNamespace : VerboseNamespaces())
                logger->EnableNamespace(logNamespace);
    }

    boost::filesystem::path logPlace(LogFolder);
    if (!options.agentInstance.empty())
        logPlace = logPlace / (InstanceFolderPrefix + options.agentInstance) / ApplicationName;
    const boost::filesystem::path logDirectory =
        Utility::ApplicationDataFolderManager::Instance()->GetLogsFolder(logPlace, 0);
    settings.SetLocation(logDirectory.string(), ApplicationName);
    Utility::ConfigureLoggingFromSettings(settings);
    // Asked of the logger itself, so the lines show what verbose logging really turned on.
    for (const std::string& logNamespace : VerboseNamespaces())
        Utility::LogAt{logNamespace, LogLevel::Debug}("Log namespace enabled: " + logNamespace);

    m_taskUrl = Utility::MultiByteToWide(options.taskUrl);
    m_taskName = Utility::MultiByteToWide(options.taskName);
    if (m_taskName.empty() && !m_taskUrl.empty())
        m_taskName = DefaultTaskName;

    // Otherwise a bad one would first show when the edge connection is made.
    try
    {
        Net::WebSocketChannel::ReadPingSettings();
    }
    catch (const std::logic_error& e)
    {
        Utility::LogAt{LogLevel::Error}(e.what());
        std::cout << "Error: " << e.what() << std::endl;
        return 1;
    }

    CreateEdgeServices(options, BuildEdgeUris(options.servers));
    return boost::none;
}

Endpoint::EndpointNetworkConfiguration Corvath::MakeEndpointConfiguration(
    const CommandLineOptions& options, const std::vector<Net::WebSocketUri>& edgeUris)
{
    return Endpoint::EndpointNetworkConfiguration{Endpoint::EndpointAddressType::Static, options.endpointPrincipal,
                                                  options.agentInstance, edgeUris, false};
}

void Corvath::CreateEdgeServices(const CommandLineOptions& options, const std::vector<Net::WebSocketUri>& edgeUris)
{
    std::string uris;
    for (const Net::WebSocketUri& uri : edgeUris)
    {
        if (!uris.empty())
            uris += ", ";
        uris += uri.ToString();
    }
    LogInfo("Edge endpoint " + options.endpointPrincipal + " instance \"" + options.agentInstance +
            "\", edge URIs: " + uris);
    // The endpoint's components from the subsystems above it: the session registry
    // first, since the download service registers its application with it.
    const Endpoint::EndpointComponentInstallers installers{
        &Endpoint::PeerToPeer::PeerToPeerSessionRegistry::Install,
        &Endpoint::Driftwell::DriftwellDownloadManagerComponent::Install};
    m_endpoint = boost::make_shared<Endpoint::Endpoint>(MakeEndpointConfiguration(options, edgeUris), installers);
    CreateRemoteControlSessionManager(options);
}

void Corvath::CreateRemoteControlSessionManager(const CommandLineOptions& options)
{
    m_remoteControl = boost::make_shared<AgentRemoteControlSessionManager>(
        m_endpoint, options.endpointPrincipal, options.agentInstance, options.agentGuid, options.password);
}

int Corvath::RunApplication()
{
    IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
    // Without it the I/O threads would end the moment nothing is pending, while the
    // process stays up with nothing left to run its work.
    m_workGuard = boost::make_shared<IO::IOWorkGuard>(service);

    const unsigned threadCount = IOThreadCount(ThreadCount);
    for (unsigned i = 0; i < threadCount; ++i)
        m_ioThreads.push_back(boost::make_shared<IO::IOThread>(service));
    LogInfo("Started Corvath using " + std::to_string(m_ioThreads.size()) + " threads");

    // In place before the endpoint can connect, so that from then on every termination
    // request lets it say goodbye to the edge service first.
    boost::asio::signal_set terminationRequests(service, SIGTERM, SIGINT);

    // Its first handlers wait in the service's queue until the threads below run them.
    m_endpoint->Start();
    for (const boost::shared_ptr<IO::IOThread>& thread : m_ioThreads)
        thread->Start();

    BuildScheduledTask();
    const int signalNumber = WaitForTerminationRequest(terminationRequests);
    // A second request while the endpoint stops ends the process at once.
    boost::system::error_code ignored;
    terminationRequests.clear(ignored);
    LogInfo("Stopping Corvath on signal " + std::to_string(signalNumber));
    // The hosts hear their sessions end and have the endpoint's stop to exit in; a
    // host left running would outlive us with nobody to end it.
    m_remoteControl->StopSessions();
    StopEndpoint(m_endpoint);
    m_remoteControl->KillHosts();
    EndBySignal(signalNumber);
    return 0;
}

void Corvath::BuildScheduledTask()
{
    if (m_taskUrl.empty())
        return;
    try
    {
        Json::Value task(Json::objectValue);
        task["name"] = Utility::WideToMultiByte(m_taskName);
        task["package"] = Utility::WideToMultiByte(m_taskUrl);
        task["type"] = "scheduled";
        task["schedule"] = Json::Value(Json::arrayValue);
        Json::Value tasks(Json::arrayValue);
        tasks.append(task);
        // Nothing runs tasks yet: the value is built and dropped.
    }
    catch (const std::exception& e)
    {
        if (const Utility::LogAt log{LogLevel::Error})
            log(e, L"Failed to schedule immediate task: " + m_taskName + L" " + m_taskUrl);
    }
}

void Corvath::StopEndpoint(const Endpoint::IEndpointPtr& endpoint)
{
    const boost::shared_ptr<boost::promise<void>> stopped = boost::make_shared<boost::promise<void>>();
    boost::unique_future<void> done = stopped->get_future();
    // The handler holds the endpoint weakly: the caller's reference keeps it until the
    // wait ends, and its last reference must not go with the handler on the thread that
    // completed the stop.
    const boost::weak_ptr<Endpoint::IEndpoint> weakEndpoint = endpoint;
    endpoint->AsyncStop(StopTimeout, [stopped, weakEndpoint](const boost::system::error_code& error) {
        if (error)
        {
            Utility::LogAt{LogLevel::Error}(error, "Failed to stop the endpoint cleanly:");
            if (const Endpoint::IEndpointPtr stopping = weakEndpoint.lock())
                stopping->Stop();
        }
        stopped->set_value();
    });
    done.wait();
}

} // namespace Tavrin
