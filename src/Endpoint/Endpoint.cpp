/*
 * Builds the endpoint's parts, wires them together and runs their start and stop. Endpoint is a
 * thin shell whose calls go to Impl, which is set up in two steps because it hands out a shared
 * pointer to itself. Connection changes reach Impl as observer calls and go on to the event
 * mediator. An asynchronous stop is a race between the connection manager's completion and a
 * timer; both end in Finish, which takes the stored handler under the mutex so that it is called
 * once.
 */
#include "Endpoint/Endpoint.h"

#include "Endpoint/Components/EndpointComponentRegistry.h"
#include "Endpoint/Connection/EndpointConnectionManager.h"
#include "Endpoint/Events/EndpointEventMediator.h"
#include "Endpoint/Components/EndpointFacilities.h"
#include "Endpoint/Dispatch/EndpointIncomingMessageProcessor.h"
#include "Endpoint/Dispatch/EndpointMessageHandlerRegistry.h"
#include "Endpoint/Dispatch/EndpointMessageSenderQueued.h"
#include "Endpoint/Dispatch/EndpointTransactionManager.h"
#include "Endpoint/Components/IEndpointComponentRegistry.h"
#include "Endpoint/Connection/IEndpointConnectionManagerObserver.h"
#include "Endpoint/Dispatch/IEndpointIncomingMessageProcessor.h"
#include "Endpoint/Dispatch/IOurEndpointAddressManager.h"
#include "Endpoint/Dispatch/OurEndpointAddressManager.h"
#include "Endpoint/Dispatch/QueuedEndpointMessageSender.h"
#include "Endpoint/Components/TavrinHttpClientComponent.h"
#include "IO/IOServiceSingleton.h"
#include "IO/ManagedTimer.h"
#include "Net/WebSocket/AsyncWebSocketConnector.h"
#include "Net/Http/FileDownloaderFactory.h"
#include "Net/Http/IHttpFileDownloadManager.h"
#include "Net/Http/TargetedHttpClientFactory.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Threading/HierarchicalMutex.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/post.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <cerrno>

namespace Tavrin {
namespace Endpoint {

namespace {

// The components of the subsystems above the endpoint, by the installers its creator
// handed in: the peer-to-peer session registry among them, whose lookup below finds
// nothing without it.
void AddInstalledComponents(IEndpointComponentRegistry& registry, const EndpointComponentInstallers& installers,
                            const EndpointNetworkConfiguration& configuration)
{
    for (const EndpointComponentInstaller& install : installers)
        install(registry, configuration);
}

// Its requests go to the edge service the endpoint is connected to.
void AddHttpClientComponent(IEndpointComponentRegistry& registry)
{
    // Registered under the interface, by which MakeHttpClientFactory looks it up; this must
    // therefore run before that function.
    registry.Add<Net::IHttpClientFactory>(boost::make_shared<TavrinHttpClientComponent>());
}

// The HTTP client component as the targeted factory holds it: weakly. Every component
// keeps the targeted factory, so a strong hold would make a cycle through the
// component that keeps the whole endpoint alive after its last handle is gone.
class WeakHttpClientFactory : public Net::IHttpClientFactory
{
public:
    explicit WeakHttpClientFactory(const boost::shared_ptr<Net::IHttpClientFactory>& factory) : m_factory(factory) {}

private:
    Net::IHttpClientPtr CreateHttpClientImpl() override
    {
        // The locked pointer keeps the component alive for the length of the call. Once the
        // component is gone the caller gets an empty client pointer and has to test for it.
        const boost::shared_ptr<Net::IHttpClientFactory> factory = m_factory.lock();
        return factory ? factory->CreateHttpClient() : Net::IHttpClientPtr();
    }

    const boost::weak_ptr<Net::IHttpClientFactory> m_factory;
};

boost::shared_ptr<Net::ITargetedHttpClientFactory> MakeHttpClientFactory(const IEndpointComponentRegistry& registry)
{
    return boost::make_shared<Net::TargetedHttpClientFactory>(
        boost::make_shared<WeakHttpClientFactory>(registry.Find<Net::IHttpClientFactory>()));
}

// The download manager component as the file-downloader factory holds it: weakly, for
// the same reason. Once the component is gone it is stopped, and a download fails
// (posted) with ECANCELED.
class WeakHttpFileDownloadManager : public Net::IHttpFileDownloadManager
{
public:
    explicit WeakHttpFileDownloadManager(const Net::IHttpFileDownloadManagerPtr& manager) : m_manager(manager) {}

private:
    bool IsStoppedImpl() override
    {
        // Locked once, so that the manager cannot vanish between the null test and the question to
        // it.
        const Net::IHttpFileDownloadManagerPtr manager = m_manager.lock();
        return !manager || manager->IsStopped();
    }
    void StopImpl() override
    {
        if (const Net::IHttpFileDownloadManagerPtr manager = m_manager.lock())
            manager->Stop();
    }
    void AsyncDownloadFileImpl(const Net::HttpUri& fileUri, const boost::filesystem::path& destination,
                               const DownloadHandler& handler) override
    {
        if (const Net::IHttpFileDownloadManagerPtr manager = m_manager.lock())
            return manager->AsyncDownloadFile(fileUri, destination, handler);
        // Posting keeps the handler from running inside the caller's own call, where the caller
        // might hold a lock. The lambda takes a copy because the handler reference may end with
        // this call. The string argument is empty, as there is no download to report on.
        boost::asio::post(IO::IOServiceSingleton::Instance()->GetIOService(), [handler] {
            handler(boost::system::errc::make_error_code(boost::system::errc::operation_canceled), std::string());
        });
    }

    const boost::weak_ptr<Net::IHttpFileDownloadManager> m_manager;
};

// The file-downloader factory over the download manager registered before it (if
// any); its downloaders do not depend on it.
boost::shared_ptr<Net::IFileDownloaderFactory> MakeFileDownloaderFactory(const IEndpointComponentRegistry& registry)
{
    // Without a registered manager the factory receives a null pointer, not a wrapper around
    // nothing. It can thus tell an endpoint that has no download manager from one whose manager
    // has gone away.
    const Net::IHttpFileDownloadManagerPtr manager = registry.Find<Net::IHttpFileDownloadManager>();
    return boost::make_shared<Net::FileDownloaderFactory>(
        manager ? Net::IHttpFileDownloadManagerPtr(boost::make_shared<WeakHttpFileDownloadManager>(manager)) : manager);
}

// Known to the endpoint by its forward declaration alone: the registry's components are
// keyed by the interface's pointer type.
boost::shared_ptr<PeerToPeer::IPeerToPeerSessionRegistry> FindPeerToPeerSessionRegistry(
    const IEndpointComponentRegistry& registry)
{
    return registry.Find<PeerToPeer::IPeerToPeerSessionRegistry>();
}

} // namespace

// Must be owned by a shared pointer before Initialize runs, as shared_from_this needs an owner.
// Initialize must be complete before any other method is called, since they use the members
// without null tests; the Endpoint constructor sees to both.
class Endpoint::Impl : public IEndpointConnectionManagerObserver, public boost::enable_shared_from_this<Endpoint::Impl>
{
public:
    Impl()
        : m_stopTimer(IO::ManagedTimer::Create(IO::IOServiceSingleton::Instance()->GetIOService()))
        , m_mutex(TAVRIN_SOURCE_LOCATION, 0)
    {
    }

    // The order follows the dependencies: each part is created from the ones before it, so moving
    // a line up would pass a null pointer on.
    void Initialize(const EndpointNetworkConfiguration& configuration, const Net::IAsyncWebSocketConnectorPtr& connector,
                    const EndpointComponentInstallers& installers)
    {
        IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
        const EndpointConnectionManagerPtr manager = EndpointConnectionManager::Create(
            service, configuration.edgeUris, configuration.discoverProxy, configuration.type, configuration.id,
            shared_from_this(), connector);
        // The local keeps the concrete type, from which the weak pointer below is made; the member
        // holds the interface.
        m_connectionManager = manager;
        m_eventMediator = boost::make_shared<EndpointEventMediator>();
        m_ourAddressManager = OurEndpointAddressManager::Create(m_eventMediator, configuration);
        m_messageHandlerRegistry = boost::make_shared<EndpointMessageHandlerRegistry>(m_ourAddressManager);
        // A full sending queue means the edge stopped taking what we write: the link is lost.
        const boost::weak_ptr<EndpointConnectionManager> weakManager = manager;
        // The callback holds the manager weakly, so it does not prolong the manager's life and
        // does nothing once the manager is gone. ENOBUFS is the reason given for the lost
        // connection.
        const IEndpointMessageSenderPtr queued = EndpointMessageSenderQueued::Create(m_connectionManager, [weakManager] {
            if (const EndpointConnectionManagerPtr lost = weakManager.lock())
                lost->AbortConnection(boost::system::error_code(ENOBUFS, boost::system::system_category()));
        });
        m_transactionManager = EndpointTransactionManager::Create(queued, m_eventMediator, m_ourAddressManager,
                                                                  m_messageHandlerRegistry);
        m_incomingProcessor =
            EndpointIncomingMessageProcessor::Create(m_connectionManager, m_transactionManager, m_messageHandlerRegistry);
        m_componentRegistry = boost::make_shared<EndpointComponentRegistry>();
        // The installed components go in first, so that a download manager among them is found by
        // MakeFileDownloaderFactory below.
        AddInstalledComponents(*m_componentRegistry, installers, configuration);
        AddHttpClientComponent(*m_componentRegistry);
        m_httpClientFactory = MakeHttpClientFactory(*m_componentRegistry);
        m_fileDownloaderFactory = MakeFileDownloaderFactory(*m_componentRegistry);
        const EndpointFacilities facilities(m_eventMediator, m_messageHandlerRegistry, m_transactionManager,
                                            m_ourAddressManager, m_componentRegistry, m_httpClientFactory,
                                            m_fileDownloaderFactory);
        // Comes last, when all components are registered and the facilities are complete, so that
        // a component being initialized can already find the others.
        m_componentRegistry->InitializeAll(facilities);
    }

    // From the connection upwards: the components start last, when the connection manager and the
    // incoming processor have been started beneath them. AsyncStop goes the opposite way.
    void Start()
    {
        m_connectionManager->Start();
        m_incomingProcessor->Start();
        m_componentRegistry->StartAll();
    }

    // Stops from the top down, so that the components are told to stop before the connection
    // beneath them. The timeout bounds only the wait for the result: when it runs out, the handler
    // is called with ETIMEDOUT, but the connection manager's stop is not called off.
    void AsyncStop(const Chrono::steady_clock::duration& timeout, const StopHandler& handler)
    {
        m_componentRegistry->StopAll();
        m_incomingProcessor->Stop();
        {
            // The handler must be in place before the timer is armed and the manager is told to
            // stop, because either may complete on another thread at once and would find nothing
            // to call.
            Threading::ScopedLock lock(m_mutex);
            m_stopHandler = handler;
        }
        m_stopTimer->ExpiresFromNow(timeout);
        m_stopTimer->AsyncWait(Utility::MakeWeakMethod(this, &Impl::OnStopTimeout));
        m_connectionManager->Stop(Utility::MakeWeakMethod(this, &Impl::OnConnectionManagerStopped));
    }

    // Sets neither the timer nor a handler, so the end of this stop is not reported to the caller.
    void Stop()
    {
        m_incomingProcessor->Stop();
        m_connectionManager->Stop();
    }

    const IEndpointMessageHandlerRegistryPtr& GetMessageHandlerRegistry() const { return m_messageHandlerRegistry; }
    const IEndpointEventMediatorPtr& GetEventMediator() const { return m_eventMediator; }
    boost::shared_ptr<PeerToPeer::IPeerToPeerSessionRegistry> GetPeerToPeerSessionRegistry() const
    {
        // Looked up anew at each call; the result is empty when no installer added a session
        // registry.
        return FindPeerToPeerSessionRegistry(*m_componentRegistry);
    }
    const boost::shared_ptr<Net::ITargetedHttpClientFactory>& GetHttpClientFactory() const
    {
        return m_httpClientFactory;
    }
    IQueuedEndpointMessageSenderPtr CreateQueuedMessageSender()
    {
        // Each call makes a new sender, while all of them send through the one transaction
        // manager.
        return boost::make_shared<QueuedEndpointMessageSender>(m_transactionManager);
    }

private:
    void OnConnected(const EndpointAddress& ours, const Net::WebSocketUri& uri) override
    {
        // The mediator only queues the event, so subscribers do not run inside the connection
        // manager's call. The same holds for the two notifications below.
        m_eventMediator->NotifyConnected(ours, uri);
    }
    void OnDisconnected() override { m_eventMediator->NotifyDisconnected(); }
    void OnConnectFailed() override { m_eventMediator->NotifyConnectFailed(); }

    void OnStopTimeout(const boost::system::error_code& error)
    {
        // A cancelled wait arrives here with an error set and is ignored, since
        // OnConnectionManagerStopped then reports the result. Only a wait that ran its full time
        // counts as a timeout.
        if (!error)
            Finish(boost::system::error_code(ETIMEDOUT, boost::system::generic_category()));
    }

    void OnConnectionManagerStopped()
    {
        // Cancelling may come too late for a timer that has just expired, whose OnStopTimeout
        // still runs. That does no harm, as whichever call reaches Finish second finds no handler.
        IO::CancelTimerQuietly(*m_stopTimer);
        Finish(boost::system::error_code(0, boost::system::system_category()));
    }

    // The first caller decides the result. With a timeout of 5 seconds and a manager that needs 8,
    // the handler gets ETIMEDOUT at 5, and the call at 8 swaps out an empty handler and does
    // nothing.
    void Finish(const boost::system::error_code& result)
    {
        StopHandler handler;
        {
            Threading::ScopedLock lock(m_mutex);
            handler.swap(m_stopHandler);
        }
        // Called after the lock is released, so that the handler may take its time or call
        // AsyncStop again without a deadlock on m_mutex.
        if (handler)
            handler(result);
    }

    const boost::shared_ptr<IO::IManagedTimer> m_stopTimer;
    IEndpointComponentRegistryPtr m_componentRegistry;
    IEndpointConnectionManagerPtr m_connectionManager;
    IEndpointEventMediatorPtr m_eventMediator;
    IOurEndpointAddressManagerPtr m_ourAddressManager;
    IEndpointMessageHandlerRegistryPtr m_messageHandlerRegistry;
    boost::shared_ptr<EndpointTransactionManager> m_transactionManager;
    IEndpointIncomingMessageProcessorPtr m_incomingProcessor;
    // A strong hold is fine here because the factory refers to the HTTP client component only
    // weakly.
    boost::shared_ptr<Net::ITargetedHttpClientFactory> m_httpClientFactory;
    boost::shared_ptr<Net::IFileDownloaderFactory> m_fileDownloaderFactory;
    // Guards m_stopHandler alone. The pointers above are set in Initialize and not reassigned
    // afterwards, so they are read without it.
    Utility::HierarchicalMutex m_mutex;
    StopHandler m_stopHandler;
};

Endpoint::Endpoint(const EndpointNetworkConfiguration& configuration, const EndpointComponentInstallers& installers)
    : Endpoint(configuration, Net::AsyncWebSocketConnector::Create(IO::IOServiceSingleton::Instance()->GetIOService()),
               installers)
{
}

Endpoint::Endpoint(const EndpointNetworkConfiguration& configuration, const Net::IAsyncWebSocketConnectorPtr& connector,
                   const EndpointComponentInstallers& installers)
    : m_impl(boost::make_shared<Impl>())
{
    // Not part of Impl's constructor, because shared_from_this works only once make_shared has
    // returned an owner.
    m_impl->Initialize(configuration, connector, installers);
}

// Drops the endpoint's reference to Impl without stopping anything; an orderly shutdown has to be
// asked for beforehand.
Endpoint::~Endpoint() = default;

void Endpoint::StartImpl()
{
    m_impl->Start();
}

void Endpoint::AsyncStopImpl(const Chrono::steady_clock::duration& timeout, const StopHandler& handler)
{
    m_impl->AsyncStop(timeout, handler);
}

void Endpoint::StopImpl()
{
    m_impl->Stop();
}

const IEndpointMessageHandlerRegistryPtr& Endpoint::GetMessageHandlerRegistryImpl() const
{
    // The reference points into Impl, so a caller that may outlive the endpoint must copy the
    // pointer. This also goes for the event mediator and the HTTP client factory.
    return m_impl->GetMessageHandlerRegistry();
}

const IEndpointEventMediatorPtr& Endpoint::GetEventMediatorImpl() const
{
    return m_impl->GetEventMediator();
}

boost::shared_ptr<PeerToPeer::IPeerToPeerSessionRegistry> Endpoint::GetPeerToPeerSessionRegistryImpl() const
{
    return m_impl->GetPeerToPeerSessionRegistry();
}

const boost::shared_ptr<Net::ITargetedHttpClientFactory>& Endpoint::GetHttpClientFactoryImpl() const
{
    return m_impl->GetHttpClientFactory();
}

IQueuedEndpointMessageSenderPtr Endpoint::CreateQueuedMessageSenderImpl()
{
    return m_impl->CreateQueuedMessageSender();
}

} // namespace Endpoint
} // namespace Tavrin
