#pragma once

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Endpoint {

// Dispatches every arrived edge message to its registered handler, one at a time in
// arrival order.
class IEndpointIncomingMessageProcessor : private boost::noncopyable
{
public:
    virtual ~IEndpointIncomingMessageProcessor() = default;
    // Begins receiving; a second Start keeps the one receive outstanding.
    virtual void Start() = 0;
    // Stops posting receives; a receive outstanding still has its message dispatched.
    virtual void Stop() = 0;
};

typedef boost::shared_ptr<IEndpointIncomingMessageProcessor> IEndpointIncomingMessageProcessorPtr;

} // namespace Endpoint
} // namespace Tavrin
