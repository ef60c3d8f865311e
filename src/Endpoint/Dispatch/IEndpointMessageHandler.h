#pragma once

#include "Endpoint/Wire/EndpointAcknowledgementMessage.h"
#include "Endpoint/Wire/EndpointErrorMessage.h"
#include "Endpoint/Wire/EndpointRequestMessage.h"
#include "Endpoint/Wire/EndpointResultMessage.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Endpoint {

// The sink of one receive: exactly one of the five operations is called for it,
// never on the stack of the AsyncReceive call and never while the caller holds its
// own mutex.
class IEndpointMessageHandler : private boost::noncopyable
{
public:
    virtual ~IEndpointMessageHandler() = default;

    // A Notification or a Request.
    void HandleRequestMessage(const EndpointRequestMessagePtr& message) { HandleRequestMessageImpl(message); }
    void HandleAcknowledgementMessage(const EndpointAcknowledgementMessagePtr& message)
    {
        HandleAcknowledgementMessageImpl(message);
    }
    void HandleResultMessage(const EndpointResultMessagePtr& message) { HandleResultMessageImpl(message); }
    void HandleErrorMessage(const EndpointErrorMessagePtr& message) { HandleErrorMessageImpl(message); }
    void HandleReceiveError(const boost::system::error_code& error) { HandleReceiveErrorImpl(error); }

protected:
    virtual void HandleRequestMessageImpl(const EndpointRequestMessagePtr& message) = 0;
    virtual void HandleAcknowledgementMessageImpl(const EndpointAcknowledgementMessagePtr& message) = 0;
    virtual void HandleResultMessageImpl(const EndpointResultMessagePtr& message) = 0;
    virtual void HandleErrorMessageImpl(const EndpointErrorMessagePtr& message) = 0;
    virtual void HandleReceiveErrorImpl(const boost::system::error_code& error) = 0;
};

typedef boost::shared_ptr<IEndpointMessageHandler> IEndpointMessageHandlerPtr;

} // namespace Endpoint
} // namespace Tavrin
