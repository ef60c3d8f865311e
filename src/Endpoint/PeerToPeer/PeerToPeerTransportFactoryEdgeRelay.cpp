/*
 * Makes relay transports from settings fixed at construction: each CreateImpl call asks the stored
 * maker for a connector and passes it, with the relay URI, proxy choice and endpoint id, to a new
 * transport.
 */
#include "Endpoint/PeerToPeer/PeerToPeerTransportFactoryEdgeRelay.h"

#include "Endpoint/PeerToPeer/PeerToPeerTransportEdgeRelay.h"
#include "Net/WebSocket/AsyncWebSocketConnector.h"

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

namespace {

Net::IAsyncWebSocketConnectorPtr MakeAsyncConnector(IO::io_service& service)
{
    return Net::AsyncWebSocketConnector::Create(service);
}

} // namespace

// Delegates with MakeAsyncConnector as the maker, so m_makeConnector is set by both constructors
// in the same way and CreateImpl needs no branch for a default.
PeerToPeerTransportFactoryEdgeRelay::PeerToPeerTransportFactoryEdgeRelay(const Net::WebSocketUri& relayUri,
                                                                         bool discoverProxy,
                                                                         const Utility::Utf8String& endpointId)
    : PeerToPeerTransportFactoryEdgeRelay(relayUri, discoverProxy, endpointId, &MakeAsyncConnector)
{
}

PeerToPeerTransportFactoryEdgeRelay::PeerToPeerTransportFactoryEdgeRelay(const Net::WebSocketUri& relayUri,
                                                                         bool discoverProxy,
                                                                         const Utility::Utf8String& endpointId,
                                                                         const ConnectorMaker& makeConnector)
    : m_relayUri(relayUri), m_discoverProxy(discoverProxy), m_endpointId(endpointId), m_makeConnector(makeConnector)
{
}

Utility::Utf8String PeerToPeerTransportFactoryEdgeRelay::GetNameImpl() const
{
    return "Relay";
}

Utility::Utf8String PeerToPeerTransportFactoryEdgeRelay::GetDisplayNameImpl() const
{
    return "Relay";
}

IPeerToPeerTransportPtr PeerToPeerTransportFactoryEdgeRelay::CreateImpl(IO::io_service& service,
                                                                        PeerToPeerSessionRole role)
{
    // The maker runs on every call and gets the same service as the transport, so two calls ask
    // for two connectors. An empty maker is not noticed in the constructor: boost::function throws
    // bad_function_call here, at the first transport.
    return PeerToPeerTransportEdgeRelay::Create(service, role, m_relayUri, m_discoverProxy, m_endpointId,
                                                m_makeConnector(service));
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
