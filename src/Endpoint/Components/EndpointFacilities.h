/*
 * Implements the bundle from which components take their shared services during initialisation.
 * Callers go through the public getters of IEndpointFacilities, which forward to the private
 * overrides here, and each override reads one member. The constructor is the only place where the
 * members are set, so the bundle does not change once built.
 */
#pragma once

#include "Endpoint/Components/IEndpointFacilities.h"

namespace Tavrin {
namespace Endpoint {

// Holds the seven services in the order of IEndpointFacilities and hands out copies.
class EndpointFacilities : public IEndpointFacilities
{
public:
    // Takes its own share of each service, so the caller may release its pointers once the
    // constructor returns.
    EndpointFacilities(const boost::shared_ptr<IEndpointEventMediator>& eventMediator,
                       const boost::shared_ptr<IEndpointMessageHandlerRegistry>& handlerRegistry,
                       const boost::shared_ptr<ITransactionalEndpointMessageSender>& transactionalSender,
                       const boost::shared_ptr<IOurEndpointAddressManager>& ourAddressManager,
                       const boost::shared_ptr<IEndpointComponentRegistry>& componentRegistry,
                       const boost::shared_ptr<Net::ITargetedHttpClientFactory>& httpClientFactory,
                       const boost::shared_ptr<Net::IFileDownloaderFactory>& fileDownloaderFactory);
    ~EndpointFacilities() override;

private:
    // Private because callers reach the overrides through the base class; virtual dispatch is not
    // affected by the access level. A new service needs a pure virtual and a public getter there,
    // and an override, a member and a constructor parameter here.
    boost::shared_ptr<IEndpointEventMediator> GetEventMediatorImpl() const override;
    boost::shared_ptr<IEndpointMessageHandlerRegistry> GetMessageHandlerRegistryImpl() const override;
    boost::shared_ptr<ITransactionalEndpointMessageSender> GetTransactionalMessageSenderImpl() const override;
    boost::shared_ptr<IOurEndpointAddressManager> GetOurEndpointAddressManagerImpl() const override;
    boost::shared_ptr<IEndpointComponentRegistry> GetComponentRegistryImpl() const override;
    boost::shared_ptr<Net::ITargetedHttpClientFactory> GetHttpClientFactoryImpl() const override;
    boost::shared_ptr<Net::IFileDownloaderFactory> GetHttpFileDownloadManagerImpl() const override;

    // The pointers are const, the services are not: components subscribe to the mediator through a
    // copy. As no member is reassigned, getters may run concurrently without a lock.
    const boost::shared_ptr<IEndpointEventMediator> m_eventMediator;
    const boost::shared_ptr<IEndpointMessageHandlerRegistry> m_handlerRegistry;
    const boost::shared_ptr<ITransactionalEndpointMessageSender> m_transactionalSender;
    const boost::shared_ptr<IOurEndpointAddressManager> m_ourAddressManager;
    const boost::shared_ptr<IEndpointComponentRegistry> m_componentRegistry;
    const boost::shared_ptr<Net::ITargetedHttpClientFactory> m_httpClientFactory;
    const boost::shared_ptr<Net::IFileDownloaderFactory> m_fileDownloaderFactory;
};

} // namespace Endpoint
} // namespace Tavrin
