#pragma once

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

class PeerToPeerTransportEdgeRelay;
class PeerToPeerTransportIce;
class PeerToPeerTransportMultipleConnection;

// Double dispatch over the three transport classes (IPeerToPeerTransport::Accept):
// how a session turns a connected transport into its byte stream and describes it.
class IPeerToPeerTransportVisitor
{
public:
    virtual ~IPeerToPeerTransportVisitor() = default;

    virtual void VisitEdgeRelay(int content, int component, PeerToPeerTransportEdgeRelay& transport) = 0;
    virtual void VisitIce(int content, int component, PeerToPeerTransportIce& transport) = 0;
    virtual void VisitMultipleConnection(int content, int component, PeerToPeerTransportMultipleConnection& transport) = 0;
};

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
