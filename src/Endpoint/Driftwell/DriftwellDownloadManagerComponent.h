#pragma once

#include "Endpoint/Components/BasicEndpointComponent.h"
#include "Endpoint/Dispatch/IQueuedEndpointMessageSender.h"
#include "Endpoint/PeerToPeer/IPeerToPeerSessionMessageHandler.h"
#include "Endpoint/PeerToPeer/IPeerToPeerSessionRegistry.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionId.h"
#include "Endpoint/TcpRelay/ITcpRelayPeerSessionFactory.h"
#include "Endpoint/Wire/EndpointNetworkConfiguration.h"
#include "IO/Channels/IStreamChannel.h"
#include "IO/IOService.h"
#include "Net/Driftwell/IDriftwellFileSet.h"
#include "Net/Driftwell/IDriftwellPeerConnector.h"
#include "Net/Driftwell/IDriftwellPersistence.h"
#include "Net/Driftwell/IDriftwellUriMapper.h"
#include "Net/Http/IHttpFileDownloadManager.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/filesystem/path.hpp>
#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/system/error_code.hpp>
#include <boost/weak_ptr.hpp>

#include <map>
#include <string>
#include <utility>

namespace Tavrin {
namespace Net {
class IHttpClient;
}
namespace Endpoint {
class IEndpointComponentRegistry;
namespace PeerToPeer {
class PeerToPeerInitiateRequestResultContentRecord;
}
namespace Driftwell {

// The peer-assisted download service of the endpoint: at initialisation it registers
// the application "Driftwell" with the session registry, opens the download store in
// its data folder and builds the file set, to which its download operations go. It
// answers the sessions that peers open for the files the store holds (the requester
// must be the peer the request names: nobody speaks for another peer), hands each
// connected stream to the file set, and opens sessions to the peers the files ask
// for. A store that cannot be opened is logged and leaves the endpoint running
// without the service: sessions are refused (Rejected) and downloads fail with the
// open's code.
//
// Made by Create (owned by a shared pointer from the start). Its mutex is at
// EndpointLockLevel(2000); the file set, the sessions and the registry lie below it.
class DriftwellDownloadManagerComponent : public Net::IHttpFileDownloadManager,
                                          public Net::Driftwell::IDriftwellPeerConnector,
                                          public BasicEndpointComponent<DriftwellDownloadManagerComponent>
{
public:
    static const char* const ApplicationName;
    // Sessions being answered and not yet reported: each holds a connection to the
    // edge relay for up to the session time-out, so a peer, and all peers together,
    // may have only so many; a request past either is refused (Rejected).
    static constexpr std::size_t MaxRespondingSessionsPerPeer = 4;
    static constexpr std::size_t MaxRespondingSessions = 64;

    typedef boost::function<Net::Driftwell::IDriftwellPersistencePtr(const boost::filesystem::path& folder)>
        StoreOpener;
    typedef boost::function<Net::Driftwell::IDriftwellFileSetPtr(
        IO::io_service& service, const Net::Driftwell::IDriftwellPersistencePtr& store,
        const Net::Driftwell::IDriftwellUriMapperPtr& mapper, const Net::Driftwell::IDriftwellPeerConnectorPtr& connector,
        const boost::shared_ptr<Net::IHttpClient>& httpClient, const std::string& peerId)>
        FileSetMaker;

    // What the component builds on.
    struct Parts
    {
        // Opens the store whose database and downloads lie in folder.
        StoreOpener openStore;
        FileSetMaker makeFileSet;
        TcpRelay::ITcpRelayPeerSessionFactoryPtr sessions;
        // The application-support folder the data folder lies in; empty: the user's.
        boost::filesystem::path supportFolder;
    };

    class UriMapper : public Net::Driftwell::IDriftwellUriMapper
    {
    public:
        // The file URI's scheme, host and port, the path "/endpoint/fileDownloadMetadata/"
        // and the URL-safe Base64 (with "=" fill) of the file URI's path.
        Net::HttpUri MapUri(const Net::HttpUri& fileUri) override;
    };

    // The file set's connector: holds the component weakly, so that the component,
    // which owns the file set, is not kept alive by it.
    class PeerConnectorProxy : public Net::Driftwell::IDriftwellPeerConnector
    {
    public:
        PeerConnectorProxy(IO::io_service& service,
                           const boost::weak_ptr<Net::Driftwell::IDriftwellPeerConnector>& component);

    private:
        void AsyncConnectImpl(const Net::HttpUri& fileUri, const std::string& peer,
                              const ConnectHandler& handler) override;

        IO::io_service& m_service;
        const boost::weak_ptr<Net::Driftwell::IDriftwellPeerConnector> m_component;
    };

    // The system's parts: the encrypted store, the download file set, raw stream
    // channel sessions, the user's application-support folder.
    static Parts DefaultParts();

    // On the process-wide I/O service with the default parts.
    static boost::shared_ptr<DriftwellDownloadManagerComponent> Create(const EndpointNetworkConfiguration& configuration);
    static boost::shared_ptr<DriftwellDownloadManagerComponent> Create(const EndpointNetworkConfiguration& configuration,
                                                                       IO::io_service& service, const Parts& parts);

    // The endpoint's installer of the component: adds a new one under
    // Net::IHttpFileDownloadManager.
    static void Install(IEndpointComponentRegistry& components, const EndpointNetworkConfiguration& configuration);

    // The data folder below the application-support folder: the application's name,
    // then "Instance_" + instance and "Driftwell" when the agent instance is not empty.
    static boost::filesystem::path DataSubFolder(const std::string& applicationName, const std::string& agentInstance);

    ~DriftwellDownloadManagerComponent() override;

    // The session request handler registered for "Driftwell".
    PeerToPeer::IPeerToPeerSessionMessageHandlerPtr HandlePeerSession(
        const EndpointAddress& from, const EndpointMessageId& id,
        const PeerToPeer::PeerToPeerInitiateRequestResultContentRecord& request);

private:
    DriftwellDownloadManagerComponent(const EndpointNetworkConfiguration& configuration, IO::io_service& service,
                                      const Parts& parts);

    bool IsStoppedImpl() override;
    void StopImpl() override;
    void AsyncDownloadFileImpl(const Net::HttpUri& fileUri, const boost::filesystem::path& destination,
                               const DownloadHandler& handler) override;
    void AsyncConnectImpl(const Net::HttpUri& fileUri, const std::string& peer, const ConnectHandler& handler) override;

    void OnInitialize(const IEndpointFacilities& facilities) override;
    void OnStop() override;

    // The edge relay at the host of the latest edge connection; none before the first.
    boost::optional<Net::WebSocketUri> GetRelayUri() const;
    void Refuse(const EndpointAddress& from, const EndpointMessageId& id);
    void OnRespondComplete(const boost::system::error_code& error, const IO::Channels::IStreamChannelPtr& stream,
                           const PeerToPeer::PeerToPeerSessionId& id, const Net::HttpUri& fileUri,
                           const std::string& peer);
    void OnInitiateComplete(const boost::system::error_code& error, const IO::Channels::IStreamChannelPtr& stream,
                            const PeerToPeer::PeerToPeerSessionId& id, const Net::HttpUri& fileUri,
                            const std::string& peer, const ConnectHandler& handler);
    void PostConnectFailure(const ConnectHandler& handler, const boost::system::error_code& error);

    const EndpointNetworkConfiguration m_configuration;
    const std::string m_logPrefix;
    IO::io_service& m_service;
    const Parts m_parts;
    Utility::HierarchicalMutex m_mutex;
    IQueuedEndpointMessageSenderPtr m_sender;
    PeerToPeer::IPeerToPeerSessionRegistryPtr m_sessionRegistry;
    Net::Driftwell::IDriftwellFileSetPtr m_fileSet;
    // Why there is no file set, once initialisation found no store.
    boost::system::error_code m_storeError;
    bool m_stopped;
    std::string m_peerId;
    // The sessions opened and not yet reported, each under its own id: a second
    // attempt for the same file and peer is kept as well, so that it lives to report.
    std::map<PeerToPeer::PeerToPeerSessionId, PeerToPeer::IPeerToPeerSessionPtr> m_initiating;
    struct Responding
    {
        std::string peer;
        PeerToPeer::IPeerToPeerSessionPtr session;
    };
    std::map<PeerToPeer::PeerToPeerSessionId, Responding> m_responding;
};

} // namespace Driftwell
} // namespace Endpoint
} // namespace Tavrin
