/*
 * Connects a download file set to peers through relayed sessions. OnInitialize stores the sender
 * and the peer id and builds the file set; downloads then go to the file set, which reaches peers
 * through PeerConnectorProxy and AsyncConnectImpl. Sessions asked for by other peers enter at
 * HandlePeerSession and end in OnRespondComplete, which gives the stream to the file set; sessions
 * opened here end in OnInitiateComplete, which gives it to the waiting handler. One mutex guards
 * the file set and both session maps, and a session stays in its map until its completion takes it
 * out.
 */
#include "Endpoint/Driftwell/DriftwellDownloadManagerComponent.h"

#include "Endpoint/Components/IEndpointComponentRegistry.h"
#include "Endpoint/Components/IEndpointFacilities.h"
#include "Endpoint/Dispatch/QueuedEndpointMessageSender.h"
#include "Endpoint/Driftwell/DriftwellPersistenceSQLite.h"
#include "Endpoint/Driftwell/DriftwellSessionRequest.h"
#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTerminationReason.h"
#include "Endpoint/TcpRelay/TcpRelaySession.h"
#include "Endpoint/Wire/EndpointErrorCode.h"
#include "IO/Channels/ManagedStreamChannel.h"
#include "IO/IOServiceSingleton.h"
#include "Net/Driftwell/DriftwellFileSet.h"
#include "Net/Http/HttpUri.h"
#include "Utility/Application/ApplicationDataFolderManager.h"
#include "Utility/Application/ApplicationInfo.h"
#include "Utility/Buffers/Serialization.h"
#include "Utility/Exceptions/BaseException.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Text/Base64.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/post.hpp>
#include <boost/chrono.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>

namespace Tavrin {
namespace Endpoint {
namespace Driftwell {

namespace {

// The Base64 text is appended directly, so the closing slash has to stay.
const char* const MetadataPath = "/endpoint/fileDownloadMetadata/";
const char* const RelayPath = "/tavrin/edge/relay";

// Bounds sessions in both roles, and so also how long an unanswered one can occupy a place in
// m_responding.
Chrono::steady_clock::duration SessionTimeout()
{
    return boost::chrono::seconds(30);
}

// The result is never a success code: an exception without a code, or with one that is zero,
// becomes io_error. Callers rely on this, since m_storeError and the connect handlers read zero as
// "no error".
boost::system::error_code CodeOf(const std::exception& e)
{
    if (Core::HasErrorCode(e) && Core::GetErrorCode(e))
        return Core::GetErrorCode(e);
    return boost::system::errc::make_error_code(boost::system::errc::io_error);
}

std::string Pair(const std::string& peer, const Net::HttpUri& fileUri)
{
    return "{" + peer + "," + fileUri.ToString() + "}";
}

// The database, and beside it the folder in which new files are assembled.
Net::Driftwell::IDriftwellPersistencePtr OpenEncryptedStore(const boost::filesystem::path& folder)
{
    // Creating the subfolder creates its missing parents too, so the folder for Files.sqc exists
    // before the database is opened. Folders that exist already are no error.
    boost::filesystem::create_directories(folder / "Downloads");
    return boost::make_shared<DriftwellPersistenceSQLite>((folder / "Downloads").string(), folder / "Files.sqc",
                                                          Utility::SimpleBuffer());
}

Net::Driftwell::IDriftwellFileSetPtr MakeDownloadFileSet(IO::io_service& service,
                                                         const Net::Driftwell::IDriftwellPersistencePtr& store,
                                                         const Net::Driftwell::IDriftwellUriMapperPtr& mapper,
                                                         const Net::Driftwell::IDriftwellPeerConnectorPtr& connector,
                                                         const boost::shared_ptr<Net::IHttpClient>& httpClient,
                                                         const std::string& peerId)
{
    return Net::Driftwell::DriftwellFileSet::Create(service, store, mapper, connector, httpClient, peerId);
}

} // namespace

// The handler registration and the session parameters of both roles use this one name, so they
// must change together.
const char* const DriftwellDownloadManagerComponent::ApplicationName = "Driftwell";

// Encoding turns the whole path, slashes included, into a single path segment. For the path "/a/b"
// the result is "/endpoint/fileDownloadMetadata/L2EvYg==" on the same host and port.
Net::HttpUri DriftwellDownloadManagerComponent::UriMapper::MapUri(const Net::HttpUri& fileUri)
{
    const std::string path = fileUri.GetPath();
    return Net::HttpUri(fileUri.GetHost(), MetadataPath + Utility::Base64UrlEncode(path.data(), path.size()), "", "",
                        fileUri.GetPort(), fileUri.IsSecure());
}

DriftwellDownloadManagerComponent::PeerConnectorProxy::PeerConnectorProxy(
    IO::io_service& service, const boost::weak_ptr<Net::Driftwell::IDriftwellPeerConnector>& component)
    : m_service(service), m_component(component)
{
}

// The component is locked for the length of the call, so it cannot go away while it starts the
// connection. Once it is gone the handler still gets its answer, ConnectionNotOpen with a null
// channel, posted so that it does not run inside the caller.
void DriftwellDownloadManagerComponent::PeerConnectorProxy::AsyncConnectImpl(const Net::HttpUri& fileUri,
                                                                           const std::string& peer,
                                                                           const ConnectHandler& handler)
{
    if (const boost::shared_ptr<Net::Driftwell::IDriftwellPeerConnector> component = m_component.lock())
        return component->AsyncConnect(fileUri, peer, handler);
    const boost::system::error_code error = MakeEndpointErrorCode(EndpointErrorCode::ConnectionNotOpen);
    boost::asio::post(m_service,
                      [handler, error] { handler(error, boost::shared_ptr<IO::Channels::IManagedStreamChannel>()); });
}

DriftwellDownloadManagerComponent::Parts DriftwellDownloadManagerComponent::DefaultParts()
{
    return Parts{&OpenEncryptedStore, &MakeDownloadFileSet, TcpRelay::CreateRawStreamChannelSessionFactory(),
                 boost::filesystem::path()};
}

boost::shared_ptr<DriftwellDownloadManagerComponent> DriftwellDownloadManagerComponent::Create(
    const EndpointNetworkConfiguration& configuration)
{
    return Create(configuration, IO::IOServiceSingleton::Instance()->GetIOService(), DefaultParts());
}

boost::shared_ptr<DriftwellDownloadManagerComponent> DriftwellDownloadManagerComponent::Create(
    const EndpointNetworkConfiguration& configuration, IO::io_service& service, const Parts& parts)
{
    // The constructor is private, so make_shared cannot reach it. The object must be owned by a
    // shared pointer before OnInitialize, which calls shared_from_this.
    return boost::shared_ptr<DriftwellDownloadManagerComponent>(
        new DriftwellDownloadManagerComponent(configuration, service, parts));
}

void DriftwellDownloadManagerComponent::Install(IEndpointComponentRegistry& components,
                                                const EndpointNetworkConfiguration& configuration)
{
    components.Add<Net::IHttpFileDownloadManager>(Create(configuration));
}

boost::filesystem::path DriftwellDownloadManagerComponent::DataSubFolder(const std::string& applicationName,
                                                                         const std::string& agentInstance)
{
    // "agent" with instance "7" gives "agent/Instance_7/Driftwell", and with no instance just
    // "agent". Instances of one application thus keep separate stores.
    boost::filesystem::path folder(applicationName);
    if (!agentInstance.empty())
        folder = folder / ("Instance_" + agentInstance) / "Driftwell";
    return folder;
}

// Only stores its arguments. Registration and the opening of the store wait for OnInitialize,
// because shared_from_this does not work inside a constructor.
DriftwellDownloadManagerComponent::DriftwellDownloadManagerComponent(const EndpointNetworkConfiguration& configuration,
                                                                     IO::io_service& service, const Parts& parts)
    : m_configuration(configuration)
    , m_logPrefix("[DriftwellDownloadManagerComponent] ")
    , m_service(service)
    , m_parts(parts)
    , m_mutex(TAVRIN_SOURCE_LOCATION, EndpointLockLevel(2000))
    , m_stopped(false)
{
}

DriftwellDownloadManagerComponent::~DriftwellDownloadManagerComponent() = default;

void DriftwellDownloadManagerComponent::OnInitialize(const IEndpointFacilities& facilities)
{
    const boost::shared_ptr<DriftwellDownloadManagerComponent> self = shared_from_this();
    // Held through the whole initialisation: a peer request that arrives right after the
    // registration below waits in HandlePeerSession until the sender and the file set are in
    // place.
    Threading::ScopedLock lock(m_mutex);
    m_sessionRegistry = facilities.GetComponentRegistry()->Find<PeerToPeer::IPeerToPeerSessionRegistry>();
    // Without a session registry no handler is registered, but the store is still opened and
    // downloads still go to the file set.
    if (m_sessionRegistry)
        m_sessionRegistry->RegisterSessionRequestHandler(
            ApplicationName,
            PeerToPeer::PeerToPeerSessionRequestHandler::Create(self, &DriftwellDownloadManagerComponent::HandlePeerSession));
    // Set outside the try block below, so that requests can still be refused when the store fails
    // to open.
    m_sender = boost::make_shared<QueuedEndpointMessageSender>(m_service, facilities.GetTransactionalMessageSender());
    m_peerId = GetOurAddress().GetId();
    const Net::Driftwell::IDriftwellUriMapperPtr mapper = boost::make_shared<UriMapper>();
    const Net::Driftwell::IDriftwellPeerConnectorPtr proxy = boost::make_shared<PeerConnectorProxy>(
        m_service, boost::weak_ptr<Net::Driftwell::IDriftwellPeerConnector>(self));
    // Without a client factory the file set is given a null client.
    const boost::shared_ptr<Net::IHttpClient> httpClient =
        GetHttpClientFactory() ? CreateHttpClient() : boost::shared_ptr<Net::IHttpClient>();
    // Without its store the service is off; the endpoint, remote control with it,
    // goes on.
    try
    {
        // The file name of the executable keeps its extension: "agent.exe" gives the folder
        // "agent.exe".
        const std::string application =
            boost::filesystem::path(Utility::ApplicationInfo::Instance()->GetExecutableName()).filename().string();
        const boost::filesystem::path sub = DataSubFolder(application, m_configuration.agentInstance);
        const boost::filesystem::path folder =
            m_parts.supportFolder.empty()
                ? Utility::ApplicationDataFolderManager::Instance()->GetApplicationSupportFolder(sub, 0)
                : Utility::ApplicationDataFolderManager::Instance()->GetFolder(m_parts.supportFolder, sub, false);
        // A throw from the folder lookup, the opener or the file set maker leaves m_fileSet null,
        // and the other methods take that as the sign that the service is off.
        const Net::Driftwell::IDriftwellPersistencePtr store = m_parts.openStore(folder);
        m_fileSet = m_parts.makeFileSet(m_service, store, mapper, proxy, httpClient, m_peerId);
        Utility::LogAt{Utility::LogLevel::Info}(m_logPrefix + "Download store in " + folder.string());
    }
    catch (const std::exception& e)
    {
        // Kept for AsyncDownloadFileImpl, which reports it to each later download.
        m_storeError = CodeOf(e);
        Utility::LogAt{Utility::LogLevel::Error}(e, m_logPrefix + "Download store unavailable, the service is off:");
    }
}

void DriftwellDownloadManagerComponent::OnStop()
{
    // Takes the endpoint's stop through the download manager's own Stop, so both ways of stopping
    // share one path.
    Net::IHttpFileDownloadManager::Stop();
}

// The file set's own state decides when there is one; m_stopped answers only for a component
// without a file set.
bool DriftwellDownloadManagerComponent::IsStoppedImpl()
{
    Threading::ScopedLock lock(m_mutex);
    return m_fileSet ? m_fileSet->IsStopped() : m_stopped;
}

// The file set is stopped but not released, so later calls still reach it and get its answer. The
// session maps are left alone: their entries go when the sessions complete.
void DriftwellDownloadManagerComponent::StopImpl()
{
    Threading::ScopedLock lock(m_mutex);
    m_stopped = true;
    if (m_fileSet)
        m_fileSet->Stop();
}

void DriftwellDownloadManagerComponent::AsyncDownloadFileImpl(const Net::HttpUri& fileUri,
                                                              const boost::filesystem::path& destination,
                                                              const DownloadHandler& handler)
{
    Threading::ScopedLock lock(m_mutex);
    if (m_fileSet)
        return m_fileSet->AsyncDownloadFile(fileUri, destination, handler);
    // The store's error explains a failed start. Without one, initialisation has not built a file
    // set yet, and the download ends as operation_canceled.
    const boost::system::error_code error =
        m_storeError ? m_storeError : boost::system::errc::make_error_code(boost::system::errc::operation_canceled);
    // Posted because m_mutex is held here: a handler run in place could call back into the
    // component and try to take the mutex again.
    boost::asio::post(m_service, [handler, error] { handler(error, std::string()); });
}

// Answers a peer's request with a responder session, or refuses it and returns null. The checks
// run in order: the requester's identity, the store, the file, the relay, a repeated session id,
// and last the limits. A refused request leaves no entry in m_responding.
PeerToPeer::IPeerToPeerSessionMessageHandlerPtr DriftwellDownloadManagerComponent::HandlePeerSession(
    const EndpointAddress& from, const EndpointMessageId& id,
    const PeerToPeer::PeerToPeerInitiateRequestResultContentRecord& request)
{
    // Read before the mutex is taken, since it uses nothing but the request.
    const DriftwellSessionRequest session(Utility::ConstBufferDescriptor(request.GetApplicationContent()));
    const Net::HttpUri fileUri = session.GetFileUri();
    const std::string peer = session.GetPeer();
    Threading::ScopedLock lock(m_mutex);
    Utility::LogAt{Utility::LogLevel::Info}(m_logPrefix + Pair(peer, fileUri) + " Respond");
    // The peer's stream would stand in the file under that peer's name, replacing a
    // stream the named peer has open: only the peer itself may ask.
    if (peer != from.GetId())
    {
        Utility::LogAt{Utility::LogLevel::Error}(m_logPrefix + Pair(peer, fileUri) +
                                                 " Respond failed: the request comes from " + from.ToString());
        Refuse(from, id);
        return PeerToPeer::IPeerToPeerSessionMessageHandlerPtr();
    }
    if (!m_fileSet)
    {
        Utility::LogAt{Utility::LogLevel::Error}(m_logPrefix + Pair(peer, fileUri) + " Respond failed: no download store");
        Refuse(from, id);
        return PeerToPeer::IPeerToPeerSessionMessageHandlerPtr();
    }
    // Peers are served only files the file set already knows; a request does not start a download.
    if (!m_fileSet->HasFile(fileUri))
    {
        Utility::LogAt{Utility::LogLevel::Error}(m_logPrefix + Pair(peer, fileUri) + " Respond failed: unknown URI");
        Refuse(from, id);
        return PeerToPeer::IPeerToPeerSessionMessageHandlerPtr();
    }
    const boost::optional<Net::WebSocketUri> relay = GetRelayUri();
    if (!relay)
    {
        Utility::LogAt{Utility::LogLevel::Error}(m_logPrefix + Pair(peer, fileUri) + " Respond failed: offline");
        Refuse(from, id);
        return PeerToPeer::IPeerToPeerSessionMessageHandlerPtr();
    }
    const PeerToPeer::PeerToPeerSessionId sessionId = request.GetSessionId();
    // The id comes from the request, so it can repeat. A second entry under it would replace the
    // session in progress, and the completions, which find their entry by id, could not be told
    // apart.
    if (m_responding.count(sessionId) != 0)
    {
        Utility::LogAt{Utility::LogLevel::Error}(m_logPrefix + Pair(peer, fileUri) +
                                                 " Respond failed: session already being answered");
        Refuse(from, id);
        return PeerToPeer::IPeerToPeerSessionMessageHandlerPtr();
    }
    // Counted afresh from the map, so there is no separate counter to keep in step. The size limit
    // keeps this walk to at most 64 entries.
    const std::size_t ofPeer = static_cast<std::size_t>(
        std::count_if(m_responding.begin(), m_responding.end(),
                      [&peer](const std::pair<const PeerToPeer::PeerToPeerSessionId, Responding>& entry) {
                          return entry.second.peer == peer;
                      }));
    // Both counts leave out the new session. A peer with 3 entries gets its fourth, and with 4 it
    // is refused; likewise the 64th session in all is accepted and the 65th is not.
    if (ofPeer >= MaxRespondingSessionsPerPeer || m_responding.size() >= MaxRespondingSessions)
    {
        Utility::LogAt{Utility::LogLevel::Error}(m_logPrefix + Pair(peer, fileUri) +
                                                 " Respond failed: too many sessions being answered");
        Refuse(from, id);
        return PeerToPeer::IPeerToPeerSessionMessageHandlerPtr();
    }
    // Weak, because the component owns the session through m_responding: a strong pointer in the
    // session's callback would keep both alive.
    const boost::weak_ptr<DriftwellDownloadManagerComponent> self = shared_from_this();
    const TcpRelay::TcpRelayPeerSessionParameters parameters{PeerToPeer::PeerToPeerSessionRole::Responder,
                                                             m_sender,
                                                             m_sessionRegistry,
                                                             sessionId,
                                                             from,
                                                             ApplicationName,
                                                             Utility::SerializeToBuffer(session),
                                                             *relay,
                                                             false,
                                                             m_peerId,
                                                             SessionTimeout()};
    // The mutex stays held until the entry is stored below. A completion on another thread waits
    // for it in OnRespondComplete and then finds its entry.
    const PeerToPeer::IPeerToPeerSessionPtr responder = m_parts.sessions->CreateSession(
        m_service, parameters,
        [self, sessionId, fileUri, peer](const boost::system::error_code& error,
                                         const IO::Channels::IStreamChannelPtr& stream) {
            if (const boost::shared_ptr<DriftwellDownloadManagerComponent> component = self.lock())
                return component->OnRespondComplete(error, stream, sessionId, fileUri, peer);
            // With the component gone nobody will take the stream, so it is closed here.
            if (stream)
                stream->abort();
        });
    // Holds the session until its completion and takes one place in the limits checked above.
    m_responding[sessionId] = Responding{peer, responder};
    return responder;
}

// Ends an answered session. Its entry goes first, whatever the outcome, so a failure also frees
// the peer's place; a good stream then joins the file under the peer's name.
void DriftwellDownloadManagerComponent::OnRespondComplete(const boost::system::error_code& error,
                                                          const IO::Channels::IStreamChannelPtr& stream,
                                                          const PeerToPeer::PeerToPeerSessionId& id,
                                                          const Net::HttpUri& fileUri, const std::string& peer)
{
    Threading::ScopedLock lock(m_mutex);
    const auto found = m_responding.find(id);
    // No entry means the session is no longer expected, so its stream must not reach the file set.
    if (found == m_responding.end())
    {
        if (stream)
            stream->abort();
        return;
    }
    m_responding.erase(found);
    if (error || !stream)
    {
        Utility::LogAt{Utility::LogLevel::Error}(error, m_logPrefix + Pair(peer, fileUri) + " Respond failed:");
        return;
    }
    Utility::LogAt{Utility::LogLevel::Info}(m_logPrefix + Pair(peer, fileUri) + " Respond succeeded");
    const boost::shared_ptr<IO::Channels::IManagedStreamChannel> managed =
        boost::make_shared<IO::Channels::ManagedStreamChannel>(stream);
    // A completion must not throw: the stream that cannot be served goes.
    try
    {
        // No null check is needed: an entry is made only when m_fileSet is set, and nothing resets
        // it afterwards.
        m_fileSet->AddPeer(fileUri, peer, managed);
    }
    catch (const std::exception& e)
    {
        Utility::LogAt{Utility::LogLevel::Error}(e, m_logPrefix + Pair(peer, fileUri) + " Respond failed:");
        managed->Abort();
    }
}

// Opens a session to the peer as initiator. The handler hears of every failure found here through
// a post, never inside this call, because m_mutex is held.
void DriftwellDownloadManagerComponent::AsyncConnectImpl(const Net::HttpUri& fileUri, const std::string& peer,
                                                         const ConnectHandler& handler)
{
    Threading::ScopedLock lock(m_mutex);
    Utility::LogAt{Utility::LogLevel::Info}(m_logPrefix + Pair(peer, fileUri) + " Initiate");
    const boost::optional<Net::WebSocketUri> relay = GetRelayUri();
    // A relay address alone is not enough: it comes from the latest edge connection, which may
    // have closed since, hence the IsConnected check.
    if (!relay || !IsConnected() || !m_fileSet)
    {
        Utility::LogAt{Utility::LogLevel::Error}(m_logPrefix + Pair(peer, fileUri) + " Initiate failed: offline");
        return PostConnectFailure(handler, MakeEndpointErrorCode(EndpointErrorCode::ConnectionNotOpen));
    }
    // A fresh id for each attempt keeps two connections to the same peer for the same file apart
    // in m_initiating.
    const PeerToPeer::PeerToPeerSessionId id = PeerToPeer::PeerToPeerSessionId::Generate();
    const boost::weak_ptr<DriftwellDownloadManagerComponent> self = shared_from_this();
    try
    {
        const TcpRelay::TcpRelayPeerSessionParameters parameters{
            PeerToPeer::PeerToPeerSessionRole::Initiator,
            m_sender,
            m_sessionRegistry,
            id,
            EndpointAddress(EndpointAddressType::Static, peer),
            ApplicationName,
            Utility::SerializeToBuffer(DriftwellSessionRequest(fileUri, m_fileSet->GetPeerId())),
            *relay,
            false,
            m_peerId,
            SessionTimeout()};
        // Stored under the mutex, so a completion on another thread finds the entry. The callback
        // holds the component weakly, as the map owns the session.
        m_initiating[id] = m_parts.sessions->CreateSession(
            m_service, parameters,
            [self, id, fileUri, peer, handler](const boost::system::error_code& error,
                                               const IO::Channels::IStreamChannelPtr& stream) {
                if (const boost::shared_ptr<DriftwellDownloadManagerComponent> component = self.lock())
                    return component->OnInitiateComplete(error, stream, id, fileUri, peer, handler);
                if (stream)
                    stream->abort();
                // The handler must be answered even without the component. A session that
                // succeeded is reported as ConnectionNotOpen, since its stream has just been
                // aborted.
                handler(error ? error : MakeEndpointErrorCode(EndpointErrorCode::ConnectionNotOpen),
                        boost::shared_ptr<IO::Channels::IManagedStreamChannel>());
            });
    }
    catch (const std::exception& e)
    {
        Utility::LogAt{Utility::LogLevel::Error}(e, m_logPrefix + Pair(peer, fileUri) + " Initiate failed:");
        // The map's operator[] may have made an empty entry before CreateSession threw. If it did
        // not, erasing a missing id does nothing.
        m_initiating.erase(id);
        PostConnectFailure(handler, CodeOf(e));
    }
}

// Ends an opened session and passes the result to the handler, which runs without m_mutex and so
// may call back into the component. The handler is called even if the entry is no longer in the
// map.
void DriftwellDownloadManagerComponent::OnInitiateComplete(const boost::system::error_code& error,
                                                           const IO::Channels::IStreamChannelPtr& stream,
                                                           const PeerToPeer::PeerToPeerSessionId& id,
                                                           const Net::HttpUri& fileUri, const std::string& peer,
                                                           const ConnectHandler& handler)
{
    // Declared outside the locked block so that the reference taken from the map is dropped only
    // after the mutex is released.
    PeerToPeer::IPeerToPeerSessionPtr session;
    {
        Threading::ScopedLock lock(m_mutex);
        const auto found = m_initiating.find(id);
        if (found != m_initiating.end())
        {
            session = found->second;
            m_initiating.erase(found);
        }
    }
    if (error || !stream)
    {
        Utility::LogAt{Utility::LogLevel::Error}(error, m_logPrefix + Pair(peer, fileUri) + " Initiate failed:");
        if (stream)
            stream->abort();
        // A missing stream without an error becomes io_error, so the handler never sees success
        // with a null channel.
        handler(error ? error : boost::system::errc::make_error_code(boost::system::errc::io_error),
                boost::shared_ptr<IO::Channels::IManagedStreamChannel>());
        return;
    }
    Utility::LogAt{Utility::LogLevel::Info}(m_logPrefix + Pair(peer, fileUri) + " Initiate succeeded");
    handler(boost::system::error_code(), boost::make_shared<IO::Channels::ManagedStreamChannel>(stream));
}

// Lets callers that hold m_mutex report a failure: the handler runs later from the I/O service,
// with a null channel.
void DriftwellDownloadManagerComponent::PostConnectFailure(const ConnectHandler& handler,
                                                           const boost::system::error_code& error)
{
    boost::asio::post(m_service,
                      [handler, error] { handler(error, boost::shared_ptr<IO::Channels::IManagedStreamChannel>()); });
}

// Keeps the host, port and security of the edge channel and replaces its path, so the relay is
// looked for on the server the endpoint last connected to.
boost::optional<Net::WebSocketUri> DriftwellDownloadManagerComponent::GetRelayUri() const
{
    const boost::optional<Net::WebSocketUri> channel = GetChannelServiceUri();
    if (!channel)
        return boost::none;
    return Net::WebSocketUri(channel->GetHost(), RelayPath, "", channel->GetPort(), channel->IsSecure());
}

// Sends the error under the id of the request it answers. It needs m_sender, so OnInitialize must
// have run; HandlePeerSession calls it with m_mutex held.
void DriftwellDownloadManagerComponent::Refuse(const EndpointAddress& from, const EndpointMessageId& id)
{
    m_sender->AsyncSendError(from, id,
                             PeerToPeer::MakeTerminationReasonErrorCode(PeerToPeer::PeerToPeerTerminationReason::Rejected));
}

} // namespace Driftwell
} // namespace Endpoint
} // namespace Tavrin
