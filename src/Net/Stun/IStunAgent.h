#pragma once

#include "Net/Stun/IStunClient.h"
#include "Net/Stun/IStunServer.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

// A client and a server on the same transports: it sends requests and indications
// like a client, and answers the requests of its peers. Routes, transports and
// application data are the client's; register everything before Start.
class IStunAgent : public IStunClient
{
public:
    ~IStunAgent() override = default;

    // The method becomes a request method of both sides: the client may send it, and
    // the server answers it through handler (null from handler: the answer comes later
    // through SendResponse). value is the method's authentication mode.
    virtual void AddRequestHandler(StunMessageMethod method, std::uint32_t value,
                                   const StunServerRequestHandler& handler) = 0;
    // Transport failures seen by the server side.
    virtual void SetFailureHandler(const StunServerFailureHandler& handler) = 0;
    // Answers a request whose handler returned null; see IStunServer::SendResponse.
    virtual void SendResponse(const IStunMessagePtr& request, const IStunMessagePtr& response) = 0;
};

typedef boost::shared_ptr<IStunAgent> IStunAgentPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
