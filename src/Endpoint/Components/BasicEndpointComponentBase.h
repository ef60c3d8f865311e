#pragma once

#include "Endpoint/Wire/EndpointAddress.h"
#include "Endpoint/Components/IEndpointComponent.h"
#include "Net/WebSocket/WebSocketUri.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>

namespace Tavrin {
namespace Net {
class IHttpClient;
class ITargetedHttpClientFactory;
class IFileDownloaderFactory;
} // namespace Net
namespace Endpoint {

class ITransactionalEndpointMessageSender;
class IOurEndpointAddressManager;
namespace PeerToPeer {
class IPeerToPeerSessionRegistry;
}

// The wiring every component shares: caches the facilities it uses, follows the
// connection events for as long as the component lives, keeps the connected state
// and the URI of the latest connection (read and written under a lock of its own,
// since components read it from any thread), and calls the hooks.
class BasicEndpointComponentBase : public IEndpointComponent
{
public:
    ~BasicEndpointComponentBase() override;

    void Start() override;
    void Stop() override;

protected:
    BasicEndpointComponentBase();

    using IEndpointComponent::Initialize;
    void Initialize(const IEndpointFacilities& facilities, const boost::shared_ptr<void>& self);

    bool IsConnected() const { return m_connected.load(); }
    EndpointAddress GetOurAddress() const;
    boost::optional<Net::WebSocketUri> GetChannelServiceUri() const;
    // A new plain client of the endpoint's HTTP client factory on each call.
    boost::shared_ptr<Net::IHttpClient> CreateHttpClient() const;

    const boost::shared_ptr<ITransactionalEndpointMessageSender>& GetTransactionalMessageSender() const
    {
        return m_sender;
    }
    const boost::shared_ptr<Net::ITargetedHttpClientFactory>& GetHttpClientFactory() const
    {
        return m_httpClientFactory;
    }
    const boost::shared_ptr<Net::IFileDownloaderFactory>& GetFileDownloaderFactory() const
    {
        return m_fileDownloaderFactory;
    }
    // The endpoint's peer-to-peer session registry, empty when it has none. Held
    // weakly: the registry is itself a component.
    boost::shared_ptr<PeerToPeer::IPeerToPeerSessionRegistry> GetPeerToPeerSessionRegistry() const
    {
        return m_sessionRegistry.lock();
    }

private:
    void HandleConnected(const EndpointAddress& ours, const Net::WebSocketUri& uri);
    void HandleDisconnected();
    void HandleConnectFailed();

    std::atomic<bool> m_connected;
    mutable Utility::HierarchicalMutex m_uriMutex;
    boost::optional<Net::WebSocketUri> m_channelServiceUri;
    boost::shared_ptr<ITransactionalEndpointMessageSender> m_sender;
    boost::shared_ptr<IOurEndpointAddressManager> m_ourAddressManager;
    boost::weak_ptr<PeerToPeer::IPeerToPeerSessionRegistry> m_sessionRegistry;
    boost::shared_ptr<Net::ITargetedHttpClientFactory> m_httpClientFactory;
    boost::shared_ptr<Net::IFileDownloaderFactory> m_fileDownloaderFactory;
};

} // namespace Endpoint
} // namespace Tavrin
