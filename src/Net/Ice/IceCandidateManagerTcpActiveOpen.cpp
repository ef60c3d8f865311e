/*
 * Converts between the id a pair was built with and the id of its live TCP connection, and chooses
 * a check by whether that connection exists. The transport manager holds all the state:
 * GetTransportId asks it for the connection's local port, and CreateCheck reaches that lookup
 * through the pair's GetMappedTransportId.
 */
#include "Net/Ice/IceCandidateManagerTcpActiveOpen.h"

#include "Net/Ice/IIceCandidatePair.h"
#include "Net/Ice/IIceTransportManager.h"
#include "Net/Ice/IceCheckContext.h"
#include "Net/Ice/IceCheckStandard.h"
#include "Net/Ice/IceCheckTcpActiveOpen.h"
#include "Net/Ice/IceTransportIdPorts.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

IIceCheckPtr IceCandidateManagerTcpActiveOpen::CreateCheck(const IceCheckContextPtr& context,
                                                           const IIceCandidatePairPtr& pair)
{
    const Stun::StunTransportId id = pair->GetMappedTransportId(context->TransportManager);
    if (id.local.GetPort() == ActiveOpenPort)
        return boost::make_shared<IceCheckTcpActiveOpen>(context, pair);
    // A pair can be checked more than once, so the route is registered only if the transport
    // manager does not know it yet.
    if (!context->TransportManager->HasLocalCandidate(id))
        context->TransportManager->RegisterTcpTransport(id.local, id.remote, pair->GetLocalCandidate());
    return boost::make_shared<IceCheckStandard>(context, pair);
}

Stun::StunTransportId IceCandidateManagerTcpActiveOpen::GetTransportId(const IIceTransportManagerPtr& transportManager,
                                                                       const Stun::StunTransportId& pairTransportId)
{
    if (pairTransportId.local.GetPort() != ActiveOpenPort)
        return pairTransportId;
    const std::uint16_t port = transportManager->GetLocalPort(pairTransportId.local.GetAddress(), pairTransportId.remote);
    // Port 0 means that no connection was found; the id then keeps port 9, which is what
    // CreateCheck tests for. With a connection from local port 50123, local port 9 becomes 50123.
    return port == 0 ? pairTransportId : WithLocalPort(pairTransportId, port);
}

Stun::StunTransportId IceCandidateManagerTcpActiveOpen::GetPairTransportId(const IIceTransportManagerPtr&,
                                                                           const Stun::StunTransportId& liveTransportId)
{
    return WithLocalPort(liveTransportId, ActiveOpenPort);
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
