#pragma once

#include "Endpoint/PeerToPeer/PeerToPeerSessionId.h"
#include "Endpoint/Wire/EndpointAddress.h"
#include "Endpoint/Wire/EndpointMessageId.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

class PeerToPeerInitiateRequestResultContentRecord;
class PeerToPeerTransportInfoRequestContentRecord;
class PeerToPeerTerminateRequestContentRecord;

// The signalling sink of one session as the session registry sees it: the registry
// hands it the peer's requests for the session's id, on the I/O thread that delivered
// them, holding no lock.
class IPeerToPeerSessionMessageHandler : private boost::noncopyable
{
public:
    virtual ~IPeerToPeerSessionMessageHandler() = default;

    // Fixed at construction; take no lock.
    PeerToPeerSessionId GetId() const { return DoGetId(); }
    EndpointAddress GetPeerAddress() const { return DoGetPeerAddress(); }

    // The peer's "initiate:1" (id is the request's, which the session answers).
    void HandleInitiateRequest(const EndpointMessageId& id, const PeerToPeerInitiateRequestResultContentRecord& content)
    {
        DoHandleInitiateRequest(id, content);
    }
    // The peer's "transport-info:1"; nothing is answered.
    void HandleTransportInfoRequest(const EndpointMessageId& id,
                                    const PeerToPeerTransportInfoRequestContentRecord& content)
    {
        DoHandleTransportInfoRequest(id, content);
    }
    // The peer's "terminate:1"; nothing is answered.
    void HandleTerminateRequest(const EndpointMessageId& id, const PeerToPeerTerminateRequestContentRecord& content)
    {
        DoHandleTerminateRequest(id, content);
    }

protected:
    virtual PeerToPeerSessionId DoGetId() const = 0;
    virtual EndpointAddress DoGetPeerAddress() const = 0;
    virtual void DoHandleInitiateRequest(const EndpointMessageId& id,
                                         const PeerToPeerInitiateRequestResultContentRecord& content) = 0;
    virtual void DoHandleTransportInfoRequest(const EndpointMessageId& id,
                                              const PeerToPeerTransportInfoRequestContentRecord& content) = 0;
    virtual void DoHandleTerminateRequest(const EndpointMessageId& id,
                                          const PeerToPeerTerminateRequestContentRecord& content) = 0;
};

typedef boost::shared_ptr<IPeerToPeerSessionMessageHandler> IPeerToPeerSessionMessageHandlerPtr;

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
