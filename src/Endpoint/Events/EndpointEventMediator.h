#pragma once

#include "Endpoint/Events/IEndpointEventMediator.h"
#include "IO/IOService.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace IO {
class UserIOWorkItemQueue;
}
namespace Endpoint {

// Fires the events from a serial work queue of its own through one signal per event.
// An event already queued holds its signal and still fires after the mediator has
// been released.
class EndpointEventMediator : public IEndpointEventMediator
{
public:
    // On the process's I/O service.
    EndpointEventMediator();
    explicit EndpointEventMediator(IO::io_service& service);
    ~EndpointEventMediator() override;

    void NotifyConnected(const EndpointAddress& ours, const Net::WebSocketUri& uri) override;
    void NotifyDisconnected() override;
    void NotifyConnectFailed() override;
    void NotifyTextPairEvent(const std::string& text, const std::wstring& wideText) override;
    void NotifyTextEvent(const std::string& text) override;

    void SubscribeConnected(const EndpointEventSlot<ConnectedSignature>& slot) override;
    void SubscribeDisconnected(const EndpointEventSlot<DisconnectedSignature>& slot) override;
    void SubscribeConnectFailed(const EndpointEventSlot<ConnectFailedSignature>& slot) override;
    void SubscribeTextPairEvent(const EndpointEventSlot<TextPairSignature>& slot) override;
    void SubscribeTextEvent(const EndpointEventSlot<TextSignature>& slot) override;

private:
    struct Signals;

    boost::shared_ptr<IO::UserIOWorkItemQueue> m_queue;
    boost::shared_ptr<Signals> m_signals;
};

} // namespace Endpoint
} // namespace Tavrin
