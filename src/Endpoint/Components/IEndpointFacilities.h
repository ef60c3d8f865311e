#pragma once

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
class ITargetedHttpClientFactory;
class IFileDownloaderFactory;
} // namespace Net
namespace Endpoint {

class IEndpointEventMediator;
class IEndpointMessageHandlerRegistry;
class ITransactionalEndpointMessageSender;
class IOurEndpointAddressManager;
class IEndpointComponentRegistry;

// The services handed to every endpoint component while the endpoint is built. The
// bundle itself lives only for the length of the components' initialisation: a
// component keeps copies of the pointers it needs, never the bundle.
class IEndpointFacilities : private boost::noncopyable
{
public:
    virtual ~IEndpointFacilities() = default;

    boost::shared_ptr<IEndpointEventMediator> GetEventMediator() const { return GetEventMediatorImpl(); }
    boost::shared_ptr<IEndpointMessageHandlerRegistry> GetMessageHandlerRegistry() const
    {
        return GetMessageHandlerRegistryImpl();
    }
    boost::shared_ptr<ITransactionalEndpointMessageSender> GetTransactionalMessageSender() const
    {
        return GetTransactionalMessageSenderImpl();
    }
    boost::shared_ptr<IOurEndpointAddressManager> GetOurEndpointAddressManager() const
    {
        return GetOurEndpointAddressManagerImpl();
    }
    boost::shared_ptr<IEndpointComponentRegistry> GetComponentRegistry() const { return GetComponentRegistryImpl(); }
    boost::shared_ptr<Net::ITargetedHttpClientFactory> GetHttpClientFactory() const
    {
        return GetHttpClientFactoryImpl();
    }
    // The file downloader factory over the peer-assisted download component.
    boost::shared_ptr<Net::IFileDownloaderFactory> GetHttpFileDownloadManager() const
    {
        return GetHttpFileDownloadManagerImpl();
    }

protected:
    virtual boost::shared_ptr<IEndpointEventMediator> GetEventMediatorImpl() const = 0;
    virtual boost::shared_ptr<IEndpointMessageHandlerRegistry> GetMessageHandlerRegistryImpl() const = 0;
    virtual boost::shared_ptr<ITransactionalEndpointMessageSender> GetTransactionalMessageSenderImpl() const = 0;
    virtual boost::shared_ptr<IOurEndpointAddressManager> GetOurEndpointAddressManagerImpl() const = 0;
    virtual boost::shared_ptr<IEndpointComponentRegistry> GetComponentRegistryImpl() const = 0;
    virtual boost::shared_ptr<Net::ITargetedHttpClientFactory> GetHttpClientFactoryImpl() const = 0;
    virtual boost::shared_ptr<Net::IFileDownloaderFactory> GetHttpFileDownloadManagerImpl() const = 0;
};

} // namespace Endpoint
} // namespace Tavrin
