/*
 * Queues one STUN Binding request for each TCP host candidate handed over by the base class, or
 * nothing at all where sockets cannot share an address.
 */
#include "Net/Ice/IceCandidateGathererTcpStunServer.h"

#include "Net/Sockets/AddressReuse.h"

namespace Tavrin {
namespace Net {
namespace Ice {

IceCandidateGathererTcpStunServer::IceCandidateGathererTcpStunServer(IO::io_service& service,
                                                                     const IceRemoteServersLocator& locator)
    : IceCandidateGathererStunServerBase(service, Stun::StunProtocolType::Tcp, locator, "[IceCandidateGathererTcpStun]")
{
}

void IceCandidateGathererTcpStunServer::GatherFromHostCandidate(const IceCandidateGathererContextPtr& context,
                                                                const IIceLocalCandidatePtr& hostCandidate)
{
    // The connection must leave from the host candidate's bound port.
    if (!Sockets::IsReuseAddressSupported())
        return;
    // From here on a second socket can be bound to the port the host candidate already holds.
    QueueBindingRequest(context, hostCandidate);
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
