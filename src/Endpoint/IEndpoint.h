#pragma once

#include "Endpoint/Events/IEndpointEventMediator.h"
#include "Endpoint/Dispatch/IEndpointMessageHandlerRegistry.h"
#include "Endpoint/Dispatch/IQueuedEndpointMessageSender.h"
#include "IO/Chrono.h"

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Net {
class ITargetedHttpClientFactory;
} // namespace Net
namespace Endpoint {
namespace PeerToPeer {
class IPeerToPeerSessionRegistry;
} // namespace PeerToPeer

// The edge endpoint as the rest of the system sees it. Built complete but idle;
// Start begins connecting and receiving; it is stopped once and never restarted.
class IEndpoint : private boost::noncopyable
{
public:
    typedef boost::function<void(const boost::system::error_code&)> StopHandler;

    virtual ~IEndpoint() = default;

    void Start() { StartImpl(); }
    // Stops the components, then the edge connection; the handler runs once, on an I/O
    // thread: success when the connection has stopped within the time-out, ETIMEDOUT
    // (generic category) when the time-out came first.
    void AsyncStop(const Chrono::steady_clock::duration& timeout, const StopHandler& handler)
    {
        AsyncStopImpl(timeout, handler);
    }
    // Stops receiving and aborts the edge connection at once; no component hook runs.
    void Stop() { StopImpl(); }

    const IEndpointMessageHandlerRegistryPtr& GetMessageHandlerRegistry() const
    {
        return GetMessageHandlerRegistryImpl();
    }
    const IEndpointEventMediatorPtr& GetEventMediator() const { return GetEventMediatorImpl(); }
    boost::shared_ptr<PeerToPeer::IPeerToPeerSessionRegistry> GetPeerToPeerSessionRegistry() const
    {
        return GetPeerToPeerSessionRegistryImpl();
    }
    const boost::shared_ptr<Net::ITargetedHttpClientFactory>& GetHttpClientFactory() const
    {
        return GetHttpClientFactoryImpl();
    }
    // A sending queue of its own for each caller, over the one transaction manager.
    IQueuedEndpointMessageSenderPtr CreateQueuedMessageSender() { return CreateQueuedMessageSenderImpl(); }

private:
    virtual void StartImpl() = 0;
    virtual void AsyncStopImpl(const Chrono::steady_clock::duration& timeout, const StopHandler& handler) = 0;
    virtual void StopImpl() = 0;
    virtual const IEndpointMessageHandlerRegistryPtr& GetMessageHandlerRegistryImpl() const = 0;
    virtual const IEndpointEventMediatorPtr& GetEventMediatorImpl() const = 0;
    virtual boost::shared_ptr<PeerToPeer::IPeerToPeerSessionRegistry> GetPeerToPeerSessionRegistryImpl() const = 0;
    virtual const boost::shared_ptr<Net::ITargetedHttpClientFactory>& GetHttpClientFactoryImpl() const = 0;
    virtual IQueuedEndpointMessageSenderPtr CreateQueuedMessageSenderImpl() = 0;
};

typedef boost::shared_ptr<IEndpoint> IEndpointPtr;

} // namespace Endpoint
} // namespace Tavrin
