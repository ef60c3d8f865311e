/*
 * Connects a component to its endpoint. Initialize copies the needed services out of the
 * facilities and subscribes to three connection events; their handlers update the connected flag
 * and URI where needed, then call the component's hook. GetOurAddress and CreateHttpClient use the
 * cached pointers unchecked, so they may be called only after Initialize has set them.
 */
#include "Endpoint/Components/BasicEndpointComponentBase.h"

#include "Endpoint/Components/IEndpointComponentRegistry.h"
#include "Endpoint/Events/IEndpointEventMediator.h"
#include "Endpoint/Components/IEndpointFacilities.h"
#include "Endpoint/Dispatch/IOurEndpointAddressManager.h"
#include "Net/Http/ITargetedHttpClientFactory.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

namespace Tavrin {
namespace Endpoint {

BasicEndpointComponentBase::BasicEndpointComponentBase()
    : m_connected(false)
    , m_uriMutex(TAVRIN_SOURCE_LOCATION, 0)
{
}

BasicEndpointComponentBase::~BasicEndpointComponentBase() = default;

void BasicEndpointComponentBase::Start()
{
    OnStart();
}

void BasicEndpointComponentBase::Stop()
{
    OnStop();
}

void BasicEndpointComponentBase::Initialize(const IEndpointFacilities& facilities, const boost::shared_ptr<void>& self)
{
    m_sender = facilities.GetTransactionalMessageSender();
    const boost::shared_ptr<IEndpointEventMediator> mediator = facilities.GetEventMediator();
    // The slots track the component, so that they end with it.
    BasicEndpointComponentBase* raw = this;
    // The lambdas capture a raw pointer because a shared one would keep the component alive for as
    // long as the slot is held.
    const EndpointEventSlot<IEndpointEventMediator::ConnectedSignature> connected{
        [raw](const EndpointAddress& ours, const Net::WebSocketUri& uri) { raw->HandleConnected(ours, uri); }, {self}};
    const EndpointEventSlot<IEndpointEventMediator::DisconnectedSignature> disconnected{
        [raw]() { raw->HandleDisconnected(); }, {self}};
    const EndpointEventSlot<IEndpointEventMediator::ConnectFailedSignature> connectFailed{
        [raw]() { raw->HandleConnectFailed(); }, {self}};
    mediator->SubscribeConnected(connected);
    mediator->SubscribeDisconnected(disconnected);
    mediator->SubscribeConnectFailed(connectFailed);
    m_ourAddressManager = facilities.GetOurEndpointAddressManager();
    // Looked up once, so the session registry must be registered before components are
    // initialised. Without a component registry, or without that entry, the weak pointer stays
    // empty.
    if (const boost::shared_ptr<IEndpointComponentRegistry> components = facilities.GetComponentRegistry())
        m_sessionRegistry = components->Find<PeerToPeer::IPeerToPeerSessionRegistry>();
    m_httpClientFactory = facilities.GetHttpClientFactory();
    m_fileDownloaderFactory = facilities.GetHttpFileDownloadManager();
    // Last, so that the component's own initialisation can already use the getters for the cached
    // services.
    OnInitialize(facilities);
}

EndpointAddress BasicEndpointComponentBase::GetOurAddress() const
{
    return m_ourAddressManager->GetOurAddress();
}

boost::optional<Net::WebSocketUri> BasicEndpointComponentBase::GetChannelServiceUri() const
{
    // The copy is made while the lock is held. It is empty before the first connection and keeps
    // the last URI after a disconnect.
    Threading::ScopedLock lock(m_uriMutex);
    return m_channelServiceUri;
}

boost::shared_ptr<Net::IHttpClient> BasicEndpointComponentBase::CreateHttpClient() const
{
    return m_httpClientFactory->CreateHttpClient(1);
}

void BasicEndpointComponentBase::HandleConnected(const EndpointAddress&, const Net::WebSocketUri& uri)
{
    {
        // The URI is stored before the flag is raised, so a thread that sees the component
        // connected also finds a URI. The block releases the lock before OnConnected, whose
        // override may call GetChannelServiceUri and take the same mutex.
        Threading::ScopedLock lock(m_uriMutex);
        m_channelServiceUri = uri;
    }
    m_connected.exchange(true);
    OnConnected();
}

void BasicEndpointComponentBase::HandleDisconnected()
{
    // Cleared before the hook, so OnDisconnected already sees IsConnected return false.
    m_connected.exchange(false);
    OnDisconnected();
}

void BasicEndpointComponentBase::HandleConnectFailed()
{
    OnConnectFailed();
}

} // namespace Endpoint
} // namespace Tavrin
