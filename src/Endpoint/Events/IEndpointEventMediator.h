#pragma once

#include "Endpoint/Wire/EndpointAddress.h"
#include "Endpoint/Events/EndpointEventSlot.h"
#include "Net/WebSocket/WebSocketUri.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Tavrin {
namespace Endpoint {

// The endpoint's connection events. Raising only queues the event with copies of its
// arguments, so any thread may raise, also while holding its own locks; subscribers
// are called later on an I/O thread, one event at a time, in the order raised, each
// event's slots in subscription order. A slot may raise further events (queued
// behind). Subscriptions last as long as the mediator or until a tracked object of
// the slot expires.
class IEndpointEventMediator : private boost::noncopyable
{
public:
    typedef void ConnectedSignature(const EndpointAddress& ours, const Net::WebSocketUri& uri);
    typedef void DisconnectedSignature();
    typedef void ConnectFailedSignature();
    typedef void TextPairSignature(const std::string& text, const std::wstring& wideText);
    typedef void TextSignature(const std::string& text);

    virtual ~IEndpointEventMediator() = default;

    // The edge connection is up: ours is the address the edge service knows this
    // endpoint by, uri the edge URI connected to.
    virtual void NotifyConnected(const EndpointAddress& ours, const Net::WebSocketUri& uri) = 0;
    virtual void NotifyDisconnected() = 0;
    // A connect attempt failed on every edge URI once.
    virtual void NotifyConnectFailed() = 0;
    virtual void NotifyTextPairEvent(const std::string& text, const std::wstring& wideText) = 0;
    virtual void NotifyTextEvent(const std::string& text) = 0;

    virtual void SubscribeConnected(const EndpointEventSlot<ConnectedSignature>& slot) = 0;
    virtual void SubscribeDisconnected(const EndpointEventSlot<DisconnectedSignature>& slot) = 0;
    virtual void SubscribeConnectFailed(const EndpointEventSlot<ConnectFailedSignature>& slot) = 0;
    virtual void SubscribeTextPairEvent(const EndpointEventSlot<TextPairSignature>& slot) = 0;
    virtual void SubscribeTextEvent(const EndpointEventSlot<TextSignature>& slot) = 0;
};

typedef boost::shared_ptr<IEndpointEventMediator> IEndpointEventMediatorPtr;

} // namespace Endpoint
} // namespace Tavrin
