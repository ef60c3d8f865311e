#pragma once

#include "Endpoint/PeerToPeer/IPeerToPeerSessionMessageHandler.h"
#include "Endpoint/PeerToPeer/PeerToPeerSessionId.h"
#include "Endpoint/Wire/EndpointAddress.h"
#include "Endpoint/Wire/EndpointMessageId.h"
#include "Utility/Lifetime/WeakMethodPtr.h"

#include <boost/function.hpp>
#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

class PeerToPeerInitiateRequestResultContentRecord;

// An application's answer to an initiate request that names it, called on an I/O
// thread with the requester, the request's id and its content: the responder session
// it made, or an empty pointer to decline (the request then stays unanswered).
// Holds the application weakly; an application that is gone is as unknown.
typedef Utility::WeakMethodPtr<boost::function<IPeerToPeerSessionMessageHandlerPtr(
    const EndpointAddress& from, const EndpointMessageId& id, const PeerToPeerInitiateRequestResultContentRecord& content)>>
    PeerToPeerSessionRequestHandler;

// Where the peer-to-peer signalling of the endpoint arrives: the applications that
// accept sessions, by name, and the live sessions, by id, which it holds only weakly.
// Any thread may call it.
class IPeerToPeerSessionRegistry : private boost::noncopyable
{
public:
    virtual ~IPeerToPeerSessionRegistry() = default;

    // The handler of the application's initiate requests; replaces an earlier one of
    // the same name.
    void RegisterSessionRequestHandler(const std::string& application, const PeerToPeerSessionRequestHandler& handler)
    {
        DoRegisterSessionRequestHandler(application, handler);
    }
    // Whether a live session has the id.
    virtual bool HasSession(const PeerToPeerSessionId& id) = 0;
    // Routes the peer's later requests for the session's id to it, replacing an earlier
    // session of the same id. An initiator's creator registers it before it starts it.
    void RegisterSession(const IPeerToPeerSessionMessageHandlerPtr& session) { DoRegisterSession(session); }

protected:
    virtual void DoRegisterSessionRequestHandler(const std::string& application,
                                                 const PeerToPeerSessionRequestHandler& handler) = 0;
    virtual void DoRegisterSession(const IPeerToPeerSessionMessageHandlerPtr& session) = 0;
};

typedef boost::shared_ptr<IPeerToPeerSessionRegistry> IPeerToPeerSessionRegistryPtr;

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
