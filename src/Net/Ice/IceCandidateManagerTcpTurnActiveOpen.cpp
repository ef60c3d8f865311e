/*
 * Chooses the check for relayed TCP pairs by whether their route is already registered with the
 * transport manager. Since the id mapping changes nothing in either direction, that registration
 * is the one sign of an existing connection, where the active-open manager for host candidates
 * reads it from the port.
 */
#include "Net/Ice/IceCandidateManagerTcpTurnActiveOpen.h"

#include "Net/Ice/IIceCandidatePair.h"
#include "Net/Ice/IIceTransportManager.h"
#include "Net/Ice/IceCheckContext.h"
#include "Net/Ice/IceCheckStandard.h"
#include "Net/Ice/IceCheckTcpTurnActiveOpen.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

IIceCheckPtr IceCandidateManagerTcpTurnActiveOpen::CreateCheck(const IceCheckContextPtr& context,
                                                               const IIceCandidatePairPtr& pair)
{
    const Stun::StunTransportId id = pair->GetMappedTransportId(context->TransportManager);
    // The mapped id equals the pair's own id, so the data connection has to be registered under
    // exactly that id, or the next check would ask to connect again.
    if (context->TransportManager->HasLocalCandidate(id))
        return boost::make_shared<IceCheckStandard>(context, pair);
    return boost::make_shared<IceCheckTcpTurnActiveOpen>(context, pair);
}

Stun::StunTransportId IceCandidateManagerTcpTurnActiveOpen::GetTransportId(const IIceTransportManagerPtr&,
                                                                           const Stun::StunTransportId& pairTransportId)
{
    return pairTransportId;
}

Stun::StunTransportId IceCandidateManagerTcpTurnActiveOpen::GetPairTransportId(
    const IIceTransportManagerPtr&, const Stun::StunTransportId& liveTransportId)
{
    return liveTransportId;
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
