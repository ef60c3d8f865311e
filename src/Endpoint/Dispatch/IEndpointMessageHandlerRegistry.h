#pragma once

#include "Endpoint/Wire/EndpointAcknowledgementMessage.h"
#include "Endpoint/Wire/EndpointErrorMessage.h"
#include "Endpoint/Dispatch/EndpointHandlerTypes.h"
#include "Endpoint/Wire/EndpointRequestMessage.h"
#include "Endpoint/Wire/EndpointResultMessage.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Tavrin {
namespace Endpoint {

// Which code answers an arrived message. Requests and notifications go by (topic,
// subtopic), then topic, then the default registration, each with a predicate on the
// sender; acknowledgements, results and errors have one handler each. The Get
// operations return a callable (empty when none applies) that keeps the handler's
// owner alive while it exists; the registry itself never calls a handler.
class IEndpointMessageHandlerRegistry : private boost::noncopyable
{
public:
    typedef EndpointRequestHandler::Function RequestFunction;
    typedef EndpointAcknowledgementHandler::Function AcknowledgementFunction;
    typedef EndpointResultHandler::Function ResultFunction;
    typedef EndpointErrorHandler::Function ErrorFunction;

    virtual ~IEndpointMessageHandlerRegistry() = default;

    RequestFunction GetRequestHandler(const EndpointRequestMessagePtr& request) { return GetRequestHandlerImpl(request); }
    AcknowledgementFunction GetAcknowledgementHandler(const EndpointAcknowledgementMessagePtr& message)
    {
        return GetAcknowledgementHandlerImpl(message);
    }
    ResultFunction GetResultHandler(const EndpointResultMessagePtr& message) { return GetResultHandlerImpl(message); }
    ErrorFunction GetErrorHandler(const EndpointErrorMessagePtr& message) { return GetErrorHandlerImpl(message); }

    void SetRequestHandler(const EndpointRequestHandler& handler);
    void SetRequestHandler(const EndpointSenderPredicate& predicate, const EndpointRequestHandler& handler);
    void SetRequestHandler(const std::string& topic, const EndpointRequestHandler& handler);
    void SetRequestHandler(const std::string& topic, const EndpointSenderPredicate& predicate,
                           const EndpointRequestHandler& handler);
    void SetRequestHandler(const std::string& topic, const std::string& subtopic, const EndpointRequestHandler& handler);
    // A literal subtopic would convert to a predicate as well as to a text.
    void SetRequestHandler(const std::string& topic, const char* subtopic, const EndpointRequestHandler& handler)
    {
        SetRequestHandler(topic, std::string(subtopic), handler);
    }
    void SetRequestHandler(const std::string& topic, const std::string& subtopic,
                           const EndpointSenderPredicate& predicate, const EndpointRequestHandler& handler);
    void SetAcknowledgementHandler(const EndpointAcknowledgementHandler& handler) { SetAcknowledgementHandlerImpl(handler); }
    void SetResultHandler(const EndpointResultHandler& handler) { SetResultHandlerImpl(handler); }
    void SetErrorHandler(const EndpointErrorHandler& handler) { SetErrorHandlerImpl(handler); }

    // The predicate of registrations made without one.
    static bool AcceptAllSenders(const EndpointAddress& sender, const boost::shared_ptr<IOurEndpointAddressManager>&);

protected:
    // Which of the three tables a request registration goes to.
    enum class Level
    {
        Default,
        Topic,
        Pair,
    };

    virtual RequestFunction GetRequestHandlerImpl(const EndpointRequestMessagePtr& request) = 0;
    virtual AcknowledgementFunction GetAcknowledgementHandlerImpl(const EndpointAcknowledgementMessagePtr& message) = 0;
    virtual ResultFunction GetResultHandlerImpl(const EndpointResultMessagePtr& message) = 0;
    virtual ErrorFunction GetErrorHandlerImpl(const EndpointErrorMessagePtr& message) = 0;
    virtual void SetRequestHandlerImpl(Level level, const std::string& topic, const std::string& subtopic,
                                       const EndpointSenderPredicate& predicate,
                                       const EndpointRequestHandler& handler) = 0;
    virtual void SetAcknowledgementHandlerImpl(const EndpointAcknowledgementHandler& handler) = 0;
    virtual void SetResultHandlerImpl(const EndpointResultHandler& handler) = 0;
    virtual void SetErrorHandlerImpl(const EndpointErrorHandler& handler) = 0;
};

typedef boost::shared_ptr<IEndpointMessageHandlerRegistry> IEndpointMessageHandlerRegistryPtr;

} // namespace Endpoint
} // namespace Tavrin
