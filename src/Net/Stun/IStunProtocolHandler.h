#pragma once

#include "Net/Stun/IStunMessage.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Stun/StunTransportId.h"

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// What the encode/decode layer hands the client side and the server side.
class IStunProtocolHandler : private boost::noncopyable
{
public:
    virtual ~IStunProtocolHandler() = default;

    // A message routed to this side, with the transport it arrived on.
    virtual void OnStunMessage(const StunTransportId& transportId, const IStunMessagePtr& message) = 0;
    // A send on the transport whose local end is local broke the whole transport.
    virtual void OnTransportFailed(const StunEndPoint& local, StunFailureCode code) = 0;
    // A send failed because the remote refused or reset.
    virtual void OnRemoteFailed(const StunEndPoint& local, const StunEndPoint& remote, StunFailureCode code) = 0;
};

typedef boost::shared_ptr<IStunProtocolHandler> IStunProtocolHandlerPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
