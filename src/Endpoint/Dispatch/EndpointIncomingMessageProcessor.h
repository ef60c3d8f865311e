#pragma once

#include "Endpoint/Dispatch/IEndpointIncomingMessageProcessor.h"
#include "Endpoint/Dispatch/IEndpointMessageHandler.h"
#include "Endpoint/Dispatch/IEndpointMessageHandlerRegistry.h"
#include "Endpoint/Dispatch/IEndpointMessageReceiver.h"
#include "Endpoint/Dispatch/ITransactionalEndpointMessageSender.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>

namespace Tavrin {
namespace Endpoint {

// Keeps one receive outstanding on the receiver and hands each message to the
// registry's handler. For a request or notification it answers on the protocol
// level: the acknowledgement asked for goes out before the handler runs; no handler
// is answered with "Service unavailable", and a handler that throws (whatever it
// throws) is logged and answered with "Bad request", when the sender waits for an
// answer. Receiving always goes on.
class EndpointIncomingMessageProcessor : public IEndpointIncomingMessageProcessor,
                                         public IEndpointMessageHandler,
                                         public boost::enable_shared_from_this<EndpointIncomingMessageProcessor>
{
public:
    static boost::shared_ptr<EndpointIncomingMessageProcessor> Create(
        const IEndpointMessageReceiverPtr& receiver, const ITransactionalEndpointMessageSenderPtr& sender,
        const IEndpointMessageHandlerRegistryPtr& registry);
    ~EndpointIncomingMessageProcessor() override;

    void Start() override;
    void Stop() override;

private:
    EndpointIncomingMessageProcessor(const IEndpointMessageReceiverPtr& receiver,
                                     const ITransactionalEndpointMessageSenderPtr& sender,
                                     const IEndpointMessageHandlerRegistryPtr& registry);

    void HandleRequestMessageImpl(const EndpointRequestMessagePtr& message) override;
    void HandleAcknowledgementMessageImpl(const EndpointAcknowledgementMessagePtr& message) override;
    void HandleResultMessageImpl(const EndpointResultMessagePtr& message) override;
    void HandleErrorMessageImpl(const EndpointErrorMessagePtr& message) override;
    void HandleReceiveErrorImpl(const boost::system::error_code& error) override;

    // Under the mutex: posts a receive when started and none is pending.
    void StartReceive();
    void BeginCompletion();
    void EndCompletion();
    void Dispatch(const EndpointRequestMessagePtr& message);
    void OnSent(const EndpointMessageId& id, const boost::system::error_code& error);
    EndpointSendHandler SendHandler();

    const IEndpointMessageReceiverPtr m_receiver;
    const ITransactionalEndpointMessageSenderPtr m_sender;
    const IEndpointMessageHandlerRegistryPtr m_registry;
    Utility::HierarchicalMutex m_mutex;
    bool m_started;
    bool m_receivePending;
};

} // namespace Endpoint
} // namespace Tavrin
