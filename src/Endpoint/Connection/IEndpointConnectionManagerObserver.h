#pragma once

#include "Endpoint/Wire/EndpointAddress.h"
#include "Net/WebSocket/WebSocketUri.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Endpoint {

// What the connection manager tells the endpoint about its edge connection. Each
// notification is made with the manager's mutex held: an observer must not call back
// into the manager synchronously (the endpoint's observer posts to its mediator).
class IEndpointConnectionManagerObserver : private boost::noncopyable
{
public:
    virtual ~IEndpointConnectionManagerObserver() = default;

    // Connected through uri; ours is the endpoint's own edge address.
    virtual void OnConnected(const EndpointAddress& ours, const Net::WebSocketUri& uri) = 0;
    // A connection that was established has ended (lost or stopped).
    virtual void OnDisconnected() = 0;
    // Every URI of the list failed in turn; the manager waits, then starts over.
    virtual void OnConnectFailed() = 0;
};

typedef boost::shared_ptr<IEndpointConnectionManagerObserver> IEndpointConnectionManagerObserverPtr;

} // namespace Endpoint
} // namespace Tavrin
