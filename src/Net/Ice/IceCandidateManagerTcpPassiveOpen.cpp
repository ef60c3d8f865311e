/*
 * Mirrors the active-open manager for the accepting side: here the remote port is the one that
 * stays open until a connection exists. CreateCheck depends on GetTransportId, reached through the
 * pair, having replaced port 9 when the transport manager knows the peer's connection.
 */
#include "Net/Ice/IceCandidateManagerTcpPassiveOpen.h"

#include "Net/Ice/IIceCandidatePair.h"
#include "Net/Ice/IIceTransportManager.h"
#include "Net/Ice/IceCheckContext.h"
#include "Net/Ice/IceCheckFail.h"
#include "Net/Ice/IceCheckStandard.h"
#include "Net/Ice/IceTransportIdPorts.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

IIceCheckPtr IceCandidateManagerTcpPassiveOpen::CreateCheck(const IceCheckContextPtr& context,
                                                            const IIceCandidatePairPtr& pair)
{
    const Stun::StunTransportId id = pair->GetMappedTransportId(context->TransportManager);
    if (id.remote.GetPort() == ActiveOpenPort)
        return boost::make_shared<IceCheckFail>(context, pair);
    return boost::make_shared<IceCheckStandard>(context, pair);
}

Stun::StunTransportId IceCandidateManagerTcpPassiveOpen::GetTransportId(
    const IIceTransportManagerPtr& transportManager, const Stun::StunTransportId& pairTransportId)
{
    if (pairTransportId.remote.GetPort() != ActiveOpenPort)
        return pairTransportId;
    // The lookup takes the whole local endpoint but only the remote address, since the peer's
    // source port is not known before it connects.
    const std::uint16_t port = transportManager->GetRemotePort(pairTransportId.local, pairTransportId.remote.GetAddress());
    // Port 0 means no accepted connection; keeping port 9 then makes CreateCheck return the
    // failing check.
    return port == 0 ? pairTransportId : WithRemotePort(pairTransportId, port);
}

Stun::StunTransportId IceCandidateManagerTcpPassiveOpen::GetPairTransportId(
    const IIceTransportManagerPtr&, const Stun::StunTransportId& liveTransportId)
{
    return WithRemotePort(liveTransportId, ActiveOpenPort);
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
