#pragma once

#include "Net/Stun/StunAddress.h"
#include "Net/Stun/StunAddressFamily.h"
#include "Net/Stun/StunEndPoint.h"
#include "Net/Stun/StunProtocolType.h"

#include <boost/core/noncopyable.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <vector>

namespace Tavrin {
namespace Net {
namespace Turn {
namespace Client {

typedef boost::function<void(const boost::system::error_code&)> TurnPlainCompletion;

// One allocation on a TURN server, named by the route its Allocate request went on.
class ITurnClientAllocation : private boost::noncopyable
{
public:
    virtual ~ITurnClientAllocation() = default;

    // UDP for a UDP relay, TCP for a TCP relay.
    virtual Stun::StunProtocolType GetTransportType() const = 0;
    // The family of the relayed address; peers of the other family are refused.
    virtual Stun::StunAddressFamily GetAddressFamily() const = 0;
    virtual const Stun::StunEndPoint& GetRelayedEndPoint() const = 0;
    // Releases the allocation on the server (a Refresh with LIFETIME 0); nothing is
    // reported.
    virtual void Close() = 0;
    // Asks the server for permissions for the peers' addresses (ports play no part).
    // The handler runs at most once, with the outcome, and never once the allocation
    // is gone.
    virtual void CreatePermission(const std::vector<Stun::StunAddress>& peers, const TurnPlainCompletion& handler) = 0;
    // Forgets the peers locally; nothing goes to the server.
    virtual void RemovePermission(const std::vector<Stun::StunAddress>& peers) = 0;
};

typedef boost::shared_ptr<ITurnClientAllocation> ITurnClientAllocationPtr;

} // namespace Client
} // namespace Turn
} // namespace Net
} // namespace Tavrin
