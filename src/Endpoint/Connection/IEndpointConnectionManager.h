#pragma once

#include "Endpoint/Dispatch/IEndpointMessageReceiver.h"
#include "Endpoint/Dispatch/IEndpointMessageSender.h"

#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Endpoint {

// Keeps the endpoint connected to the edge service and is its one sender and receiver
// of edge messages. Start and each Stop are called once.
class IEndpointConnectionManager : public IEndpointMessageReceiver, public IEndpointMessageSender
{
public:
    IO::io_service& GetIOService() override = 0;

    // Starts connecting to the first URI; does nothing once stopped.
    void Start() { StartImpl(); }
    // Orderly stop: sends in flight complete first, then the connection is closed
    // with a close frame and aborted once that is out; the handler is then posted to
    // the manager's I/O service (never run inside this call). An immediate stop in
    // the meantime aborts at once and posts it too.
    void Stop(const boost::function<void()>& handler) { StopImpl(handler); }
    // Immediate stop, without a completion.
    void Stop() { StopImpl(); }

protected:
    virtual void StartImpl() = 0;
    virtual void StopImpl(const boost::function<void()>& handler) = 0;
    virtual void StopImpl() = 0;
};

typedef boost::shared_ptr<IEndpointConnectionManager> IEndpointConnectionManagerPtr;

} // namespace Endpoint
} // namespace Tavrin
