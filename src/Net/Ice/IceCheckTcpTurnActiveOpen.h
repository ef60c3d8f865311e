#pragma once

#include "Net/Ice/IceCheckOpeningBase.h"
#include "Net/Stun/StunEndPoint.h"
#include "Net/Stun/StunTransportId.h"

#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

// The check of an active relayed TCP candidate that has no data connection to the
// peer yet: it finds the TURN TCP allocation of the candidate's relayed endpoint,
// has the TURN client Connect to the peer through it (RFC 6062), wraps the new data
// connection in an ICE-TCP transport registered for the pair's local candidate, and
// then runs a standard check over it. A missing allocation or a failed Connect is
// reported at once as a failed check. Results of a check the pair no longer runs
// are left to the agent to drop.
class IceCheckTcpTurnActiveOpen : public IceCheckOpeningBase
{
public:
    IceCheckTcpTurnActiveOpen(const IceCheckContextPtr& context, const IIceCandidatePairPtr& pair);

    void Start() override;

private:
    void OnConnected(const boost::system::error_code& error, const Stun::StunTransportId& route,
                     const Stun::StunEndPoint& peer);
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
