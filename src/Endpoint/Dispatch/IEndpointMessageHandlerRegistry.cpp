/*
 * The overloads for setting a request handler all end in SetRequestHandlerImpl, after filling in
 * what the caller left out. The level tells the implementation which of topic and subtopic were
 * given, and a missing predicate becomes one that accepts every sender.
 */
#include "Endpoint/Dispatch/IEndpointMessageHandlerRegistry.h"

namespace Tavrin {
namespace Endpoint {

// Its parameters match what a sender predicate is called with and are ignored, so overloads
// without a predicate need no special case in the implementation.
bool IEndpointMessageHandlerRegistry::AcceptAllSenders(const EndpointAddress&,
                                                       const boost::shared_ptr<IOurEndpointAddressManager>&)
{
    return true;
}

void IEndpointMessageHandlerRegistry::SetRequestHandler(const EndpointRequestHandler& handler)
{
    SetRequestHandlerImpl(Level::Default, std::string(), std::string(), &AcceptAllSenders, handler);
}

void IEndpointMessageHandlerRegistry::SetRequestHandler(const EndpointSenderPredicate& predicate,
                                                        const EndpointRequestHandler& handler)
{
    SetRequestHandlerImpl(Level::Default, std::string(), std::string(), predicate, handler);
}

void IEndpointMessageHandlerRegistry::SetRequestHandler(const std::string& topic, const EndpointRequestHandler& handler)
{
    // The level is passed explicitly, so the implementation need not infer from the strings that
    // only the topic counts.
    SetRequestHandlerImpl(Level::Topic, topic, std::string(), &AcceptAllSenders, handler);
}

void IEndpointMessageHandlerRegistry::SetRequestHandler(const std::string& topic,
                                                        const EndpointSenderPredicate& predicate,
                                                        const EndpointRequestHandler& handler)
{
    SetRequestHandlerImpl(Level::Topic, topic, std::string(), predicate, handler);
}

void IEndpointMessageHandlerRegistry::SetRequestHandler(const std::string& topic, const std::string& subtopic,
                                                        const EndpointRequestHandler& handler)
{
    // Both strings count at this level, so the handler is registered for the combination and not
    // for the topic alone.
    SetRequestHandlerImpl(Level::Pair, topic, subtopic, &AcceptAllSenders, handler);
}

void IEndpointMessageHandlerRegistry::SetRequestHandler(const std::string& topic, const std::string& subtopic,
                                                        const EndpointSenderPredicate& predicate,
                                                        const EndpointRequestHandler& handler)
{
    SetRequestHandlerImpl(Level::Pair, topic, subtopic, predicate, handler);
}

} // namespace Endpoint
} // namespace Tavrin
