/*
 * Lets a caller send four kinds of edge message, each through a public non-virtual method that
 * passes its arguments unchanged to a protected virtual one. For sending, an implementation
 * overrides just the protected half, so a step added to a public method holds for whatever
 * implementation is behind it. Each call pairs one message with one completion, which speaks of
 * the write alone: success does not mean that the other endpoint has answered.
 */
#pragma once

#include "Endpoint/Wire/EndpointAcknowledgementMessage.h"
#include "Endpoint/Wire/EndpointErrorMessage.h"
#include "Endpoint/Wire/EndpointRequestMessage.h"
#include "Endpoint/Wire/EndpointResultMessage.h"
#include "IO/IOService.h"

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Endpoint {

// Called once per send, never inline: success when the message was written, the
// failure otherwise.
typedef boost::function<void(const boost::system::error_code&)> EndpointSendCompletion;

// The sending side of an edge connection.
class IEndpointMessageSender : private boost::noncopyable
{
public:
    virtual ~IEndpointMessageSender() = default;

    // Hands out a reference, so the caller gets no ownership and must not use the service beyond
    // its lifetime.
    virtual IO::io_service& GetIOService() = 0;

    // Requests and notifications.
    void AsyncSendRequestMessage(const EndpointRequestMessagePtr& message, const EndpointSendCompletion& handler)
    {
        DoAsyncSendRequestMessageImpl(message, handler);
    }
    void AsyncSendAcknowledgementMessage(const EndpointAcknowledgementMessagePtr& message,
                                         const EndpointSendCompletion& handler)
    {
        DoAsyncSendAcknowledgementMessageImpl(message, handler);
    }
    void AsyncSendResultMessage(const EndpointResultMessagePtr& message, const EndpointSendCompletion& handler)
    {
        DoAsyncSendResultMessageImpl(message, handler);
    }
    void AsyncSendErrorMessage(const EndpointErrorMessagePtr& message, const EndpointSendCompletion& handler)
    {
        DoAsyncSendErrorMessageImpl(message, handler);
    }

protected:
    // Protected, so that code holding the interface goes through the public forms above. An
    // override has to keep the promise of EndpointSendCompletion, one call and never inline, even
    // when a send fails at once.
    virtual void DoAsyncSendRequestMessageImpl(const EndpointRequestMessagePtr& message,
                                               const EndpointSendCompletion& handler) = 0;
    virtual void DoAsyncSendAcknowledgementMessageImpl(const EndpointAcknowledgementMessagePtr& message,
                                                       const EndpointSendCompletion& handler) = 0;
    virtual void DoAsyncSendResultMessageImpl(const EndpointResultMessagePtr& message,
                                              const EndpointSendCompletion& handler) = 0;
    virtual void DoAsyncSendErrorMessageImpl(const EndpointErrorMessagePtr& message,
                                             const EndpointSendCompletion& handler) = 0;
};

typedef boost::shared_ptr<IEndpointMessageSender> IEndpointMessageSenderPtr;

} // namespace Endpoint
} // namespace Tavrin
