#pragma once
#include "Endpoint/PeerToPeer/IPeerToPeerTransportFactory.h"
#include "Net/WebSocket/IAsyncWebSocketConnector.h"
#include "Net/WebSocket/WebSocketUri.h"
#include "Utility/Text/StringTypes.h"

#include <boost/function.hpp>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

// Makes edge relay transports ("Relay") for one relay URI, proxy choice and endpoint id.
class PeerToPeerTransportFactoryEdgeRelay : public IPeerToPeerTransportFactory
{
public:
    // Gives each transport its connector (tests); the default form gives each one an
    // AsyncWebSocketConnector of its own.
    typedef boost::function<Net::IAsyncWebSocketConnectorPtr(IO::io_service&)> ConnectorMaker;

    PeerToPeerTransportFactoryEdgeRelay(const Net::WebSocketUri& relayUri, bool discoverProxy,
                                        const Utility::Utf8String& endpointId);
    PeerToPeerTransportFactoryEdgeRelay(const Net::WebSocketUri& relayUri, bool discoverProxy,
                                        const Utility::Utf8String& endpointId, const ConnectorMaker& makeConnector);

private:
    Utility::Utf8String GetNameImpl() const override;
    Utility::Utf8String GetDisplayNameImpl() const override;
    IPeerToPeerTransportPtr CreateImpl(IO::io_service& service, PeerToPeerSessionRole role) override;

    const Net::WebSocketUri m_relayUri;
    const bool m_discoverProxy;
    const Utility::Utf8String m_endpointId;
    const ConnectorMaker m_makeConnector;
};

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
