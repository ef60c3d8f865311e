#pragma once

#include "Endpoint/Dispatch/IEndpointMessageHandler.h"
#include "IO/IOService.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Endpoint {

// The receiving side of an edge connection: one receive at a time, each ending in one
// call of its handler (held weakly: a handler that is gone gets nothing) with the
// next message or an error. The caller receives again for the next message.
class IEndpointMessageReceiver : private boost::noncopyable
{
public:
    virtual ~IEndpointMessageReceiver() = default;

    virtual IO::io_service& GetIOService() = 0;

    void AsyncReceive(const IEndpointMessageHandlerPtr& handler) { AsyncReceiveImpl(handler); }

protected:
    virtual void AsyncReceiveImpl(const IEndpointMessageHandlerPtr& handler) = 0;
};

typedef boost::shared_ptr<IEndpointMessageReceiver> IEndpointMessageReceiverPtr;

} // namespace Endpoint
} // namespace Tavrin
