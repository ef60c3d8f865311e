#pragma once

#include "Endpoint/Dispatch/IEndpointMessageReceiver.h"
#include "Endpoint/Dispatch/IEndpointMessageSender.h"
#include "IO/Channels/ChannelHandlers.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Endpoint {

// One live connection to the edge service: an edge-message receiver and sender over
// one message channel, with the channel's shut-down, close and abort.
class IEndpointConnection : public IEndpointMessageReceiver, public IEndpointMessageSender
{
public:
    IO::io_service& GetIOService() override = 0;

    // Shuts down the sending side; the handler gets the channel's result, unless the
    // connection is gone by then.
    void AsyncShutdown(const IO::Channels::SimpleHandler& handler) { AsyncShutdownImpl(handler); }
    void Close() { CloseImpl(); }
    void Abort() { AbortImpl(); }

protected:
    virtual void AsyncShutdownImpl(const IO::Channels::SimpleHandler& handler) = 0;
    virtual void CloseImpl() = 0;
    virtual void AbortImpl() = 0;
};

typedef boost::shared_ptr<IEndpointConnection> IEndpointConnectionPtr;

} // namespace Endpoint
} // namespace Tavrin
