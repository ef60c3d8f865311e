#pragma once

#include "Net/Stun/IStunAttributeSerializerFactory.h"
#include "Net/Stun/IStunClientServerBase.h"
#include "Net/Stun/IStunMessage.h"
#include "Net/Stun/StunEndPoint.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Stun/StunMessageMethod.h"
#include "Net/Stun/StunTransportId.h"

#include <boost/function.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

// Returns the response, or null when the answer comes later through SendResponse.
typedef boost::function<IStunMessagePtr(const StunTransportId&, const IStunMessagePtr&)> StunServerRequestHandler;
typedef boost::function<void(const StunTransportId&, const IStunMessagePtr&)> StunServerIndicationHandler;
// remote is empty when the whole transport failed.
typedef boost::function<void(const StunEndPoint& local, const boost::optional<StunEndPoint>& remote,
                             StunFailureCode code)>
    StunServerFailureHandler;

// The server side of a STUN stack: answers requests and takes indications through
// handlers registered per method. Register every handler before traffic can arrive;
// they are read without a lock.
class IStunServer : public virtual IStunClientServerBase
{
public:
    ~IStunServer() override = default;

    // value is the method's authentication mode (0 none, 1 short-term, 2 long-term).
    virtual void AddRequestHandler(StunMessageMethod method, std::uint32_t value,
                                   const StunServerRequestHandler& handler) = 0;
    virtual void AddIndicationHandler(StunMessageMethod method, std::uint32_t value,
                                      const StunServerIndicationHandler& handler) = 0;
    virtual void AddIndicationMethod(StunMessageMethod method, std::uint32_t value) = 0;
    virtual void AddAttribute(const IStunAttributeSerializerFactoryPtr& factory) = 0;
    virtual void SetFailureHandler(const StunServerFailureHandler& handler) = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // Runs on the caller's thread, through every layer down to the transport.
    virtual void SendIndication(const StunTransportId& transportId, const IStunMessagePtr& indication) = 0;
    // Answers a request whose handler returned null. Only the request's transaction
    // id is used; a request that is not pending (answered, expired, never seen) gets
    // nothing, so no request is ever answered twice.
    virtual void SendResponse(const IStunMessagePtr& request, const IStunMessagePtr& response) = 0;
};

typedef boost::shared_ptr<IStunServer> IStunServerPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
