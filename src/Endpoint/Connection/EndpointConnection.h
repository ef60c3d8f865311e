#pragma once

#include "Endpoint/Connection/EndpointMessageReceiver.h"
#include "Endpoint/Dispatch/EndpointMessageSender.h"
#include "Endpoint/Connection/IEndpointConnection.h"
#include "IO/Channels/IMessageChannel.h"
#include "IO/Channels/ManagedMessageChannel.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Endpoint {

// The frame reader and writer over one owned message channel. Completions hold the
// connection, its reader and its writer weakly: once the last holder lets the
// connection go, operations still outstanding complete on the channel but call
// nothing, and the channel is aborted when the last of them has run.
class EndpointConnection : public IEndpointConnection, public boost::enable_shared_from_this<EndpointConnection>
{
public:
    static boost::shared_ptr<EndpointConnection> Create(const IO::Channels::IMessageChannelPtr& channel);
    ~EndpointConnection() override;

    IO::io_service& GetIOService() override { return m_service; }

private:
    explicit EndpointConnection(const IO::Channels::IMessageChannelPtr& channel);

    void AsyncReceiveImpl(const IEndpointMessageHandlerPtr& handler) override;
    void AsyncShutdownImpl(const IO::Channels::SimpleHandler& handler) override;
    void CloseImpl() override;
    void AbortImpl() override;
    void DoAsyncSendRequestMessageImpl(const EndpointRequestMessagePtr& message,
                                       const EndpointSendCompletion& handler) override;
    void DoAsyncSendAcknowledgementMessageImpl(const EndpointAcknowledgementMessagePtr& message,
                                               const EndpointSendCompletion& handler) override;
    void DoAsyncSendResultMessageImpl(const EndpointResultMessagePtr& message,
                                      const EndpointSendCompletion& handler) override;
    void DoAsyncSendErrorMessageImpl(const EndpointErrorMessagePtr& message,
                                     const EndpointSendCompletion& handler) override;

    IO::io_service& m_service;
    Utility::HierarchicalMutex m_mutex;
    IO::Channels::ManagedMessageChannelPtr m_channel;
    EndpointMessageReceiverPtr m_receiver;
    EndpointMessageSenderPtr m_sender;
};

typedef boost::shared_ptr<EndpointConnection> EndpointConnectionPtr;

} // namespace Endpoint
} // namespace Tavrin
