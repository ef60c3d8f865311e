/*
 * Gives each UDP pair a standard check and passes transport ids through unchanged in both
 * directions, so it never consults the transport manager.
 */
#include "Net/Ice/IceCandidateManagerUdp.h"

#include "Net/Ice/IceCheckStandard.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

IIceCheckPtr IceCandidateManagerUdp::CreateCheck(const IceCheckContextPtr& context, const IIceCandidatePairPtr& pair)
{
    // UDP has no connection to open first, so the same check suits a pair's first attempt and
    // later ones.
    return boost::make_shared<IceCheckStandard>(context, pair);
}

Stun::StunTransportId IceCandidateManagerUdp::GetTransportId(const IIceTransportManagerPtr&,
                                                             const Stun::StunTransportId& pairTransportId)
{
    return pairTransportId;
}

Stun::StunTransportId IceCandidateManagerUdp::GetPairTransportId(const IIceTransportManagerPtr&,
                                                                 const Stun::StunTransportId& liveTransportId)
{
    return liveTransportId;
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
