/*
 * Stores the service pointers given at construction and returns a copy of one from each getter. A
 * copy shares ownership, so a service obtained here can outlive the bundle. Pointers are not
 * checked, so an empty one reaches the components as it is.
 */
#include "Endpoint/Components/EndpointFacilities.h"

namespace Tavrin {
namespace Endpoint {

// BasicEndpointComponentBase tests only the component registry for null during its initialisation;
// it dereferences the event mediator directly, so that one must be set.
EndpointFacilities::EndpointFacilities(
    const boost::shared_ptr<IEndpointEventMediator>& eventMediator,
    const boost::shared_ptr<IEndpointMessageHandlerRegistry>& handlerRegistry,
    const boost::shared_ptr<ITransactionalEndpointMessageSender>& transactionalSender,
    const boost::shared_ptr<IOurEndpointAddressManager>& ourAddressManager,
    const boost::shared_ptr<IEndpointComponentRegistry>& componentRegistry,
    const boost::shared_ptr<Net::ITargetedHttpClientFactory>& httpClientFactory,
    const boost::shared_ptr<Net::IFileDownloaderFactory>& fileDownloaderFactory)
    : m_eventMediator(eventMediator)
    , m_handlerRegistry(handlerRegistry)
    , m_transactionalSender(transactionalSender)
    , m_ourAddressManager(ourAddressManager)
    , m_componentRegistry(componentRegistry)
    , m_httpClientFactory(httpClientFactory)
    , m_fileDownloaderFactory(fileDownloaderFactory)
{
}

// Releases only the bundle's own shares; services that components have copied live on.
EndpointFacilities::~EndpointFacilities() = default;

boost::shared_ptr<IEndpointEventMediator> EndpointFacilities::GetEventMediatorImpl() const
{
    return m_eventMediator;
}

boost::shared_ptr<IEndpointMessageHandlerRegistry> EndpointFacilities::GetMessageHandlerRegistryImpl() const
{
    return m_handlerRegistry;
}

boost::shared_ptr<ITransactionalEndpointMessageSender> EndpointFacilities::GetTransactionalMessageSenderImpl() const
{
    return m_transactionalSender;
}

boost::shared_ptr<IOurEndpointAddressManager> EndpointFacilities::GetOurEndpointAddressManagerImpl() const
{
    return m_ourAddressManager;
}

// This registry owns the components being initialised. A component that stored the returned
// pointer would form an ownership cycle with it, and neither would be freed.
boost::shared_ptr<IEndpointComponentRegistry> EndpointFacilities::GetComponentRegistryImpl() const
{
    return m_componentRegistry;
}

boost::shared_ptr<Net::ITargetedHttpClientFactory> EndpointFacilities::GetHttpClientFactoryImpl() const
{
    return m_httpClientFactory;
}

// What comes back is a factory for downloaders, which BasicEndpointComponentBase caches as its
// file downloader factory.
boost::shared_ptr<Net::IFileDownloaderFactory> EndpointFacilities::GetHttpFileDownloadManagerImpl() const
{
    return m_fileDownloaderFactory;
}

} // namespace Endpoint
} // namespace Tavrin
