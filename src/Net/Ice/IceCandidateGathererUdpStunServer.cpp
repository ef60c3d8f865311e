/*
 * Turns each host candidate it is given into a queued Binding request, leaving the queueing and
 * the handling of answers to the STUN-server base class, which the constructor sets up for UDP.
 */
#include "Net/Ice/IceCandidateGathererUdpStunServer.h"


namespace Tavrin {
namespace Net {
namespace Ice {

IceCandidateGathererUdpStunServer::IceCandidateGathererUdpStunServer(IO::io_service& service,
                                                                     const IceRemoteServersLocator& locator)
    : IceCandidateGathererStunServerBase(service, Stun::StunProtocolType::Udp, locator, "[IceCandidateGathererUdpStun]")
{
}

void IceCandidateGathererUdpStunServer::GatherFromHostCandidate(const IceCandidateGathererContextPtr& context,
                                                                const IIceLocalCandidatePtr& hostCandidate)
{
    QueueBindingRequest(context, hostCandidate);
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
