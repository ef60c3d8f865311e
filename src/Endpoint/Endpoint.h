#pragma once

#include "Endpoint/Wire/EndpointNetworkConfiguration.h"
#include "Endpoint/IEndpoint.h"
#include "Net/WebSocket/IAsyncWebSocketConnector.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

#include <vector>

namespace Tavrin {
namespace Endpoint {

class IEndpointComponentRegistry;

// Adds a component of a subsystem above the endpoint (the peer-to-peer session
// registry, the download manager) to the endpoint's components, under the interface
// by which it is found. The endpoint's creator hands the installers in, so that the
// endpoint never names those subsystems.
typedef boost::function<void(IEndpointComponentRegistry& components, const EndpointNetworkConfiguration& configuration)>
    EndpointComponentInstaller;
typedef std::vector<EndpointComponentInstaller> EndpointComponentInstallers;

// The edge endpoint, built complete and idle from its configuration: connection
// manager, event mediator, our address, handler registry, sending queue, transaction
// manager, incoming processor and components, wired in that order. Lives under a
// shared pointer (boost::make_shared).
class Endpoint : public IEndpoint
{
public:
    // The edge connections are opened over WebSocket (TLS for wss URIs) by a
    // connector of the endpoint's own. The installers run once each, in order, while
    // the components are added.
    explicit Endpoint(const EndpointNetworkConfiguration& configuration,
                      const EndpointComponentInstallers& installers = EndpointComponentInstallers());
    // The same, with the given connector opening the edge connections.
    Endpoint(const EndpointNetworkConfiguration& configuration, const Net::IAsyncWebSocketConnectorPtr& connector,
             const EndpointComponentInstallers& installers = EndpointComponentInstallers());
    ~Endpoint() override;

private:
    class Impl;

    void StartImpl() override;
    void AsyncStopImpl(const Chrono::steady_clock::duration& timeout, const StopHandler& handler) override;
    void StopImpl() override;
    const IEndpointMessageHandlerRegistryPtr& GetMessageHandlerRegistryImpl() const override;
    const IEndpointEventMediatorPtr& GetEventMediatorImpl() const override;
    boost::shared_ptr<PeerToPeer::IPeerToPeerSessionRegistry> GetPeerToPeerSessionRegistryImpl() const override;
    const boost::shared_ptr<Net::ITargetedHttpClientFactory>& GetHttpClientFactoryImpl() const override;
    IQueuedEndpointMessageSenderPtr CreateQueuedMessageSenderImpl() override;

    boost::shared_ptr<Impl> m_impl;
};

} // namespace Endpoint
} // namespace Tavrin
