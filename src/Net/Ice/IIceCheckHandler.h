/*
 * Interface through which a connectivity check's result reaches the code that judges it. An
 * answered check arrives as a success or an error response, together with the request and both
 * transports; a check whose request failed arrives without messages.
 */
#pragma once

#include "Net/Ice/IIceCheck.h"
#include "Net/Stun/IStunMessage.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Stun/StunTransportId.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

// The receiver of every check's outcome: the agent, through a queue that posts
// each call on the agent's work queue.
class IIceCheckHandler : private boost::noncopyable
{
public:
    virtual ~IIceCheckHandler() = default;

    // The two transport ids come separately because RFC 5245 accepts a success only when the
    // response's path mirrors the request's.
    virtual void OnCheckSucceeded(const IIceCheckPtr& check, const Stun::StunTransportId& requestTransportId,
                                  const Stun::IStunMessagePtr& request,
                                  const Stun::StunTransportId& responseTransportId,
                                  const Stun::IStunMessagePtr& response) = 0;
    // For a 487 role conflict, the request shows which role the check had claimed.
    virtual void OnCheckErrorResponse(const IIceCheckPtr& check, const Stun::StunTransportId& requestTransportId,
                                      const Stun::IStunMessagePtr& request,
                                      const Stun::StunTransportId& responseTransportId,
                                      const Stun::IStunMessagePtr& response) = 0;
    virtual void OnCheckFailed(const IIceCheckPtr& check) = 0;
    // Names a transport, not a check; the OnCheckFailed that follows identifies the pair.
    virtual void OnTransportFailure(const Stun::StunTransportId& transportId, Stun::StunFailureCode failureCode) = 0;
};

typedef boost::shared_ptr<IIceCheckHandler> IIceCheckHandlerPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
