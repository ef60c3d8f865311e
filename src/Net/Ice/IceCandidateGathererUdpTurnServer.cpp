/*
 * Supplies the UDP steps of gathering relayed candidates from a TURN server.
 * CreateRelayedCandidate builds the candidate from the mapped and relayed endpoints,
 * OnRelayedCandidateCreated gives it a STUN transport that sends through the TURN client, and
 * OnRelayedPairSelected binds a channel for the chosen peer. The route passed to the last two
 * names the allocation, so both must be given the route that belongs to the candidate.
 */
#include "Net/Ice/IceCandidateGathererUdpTurnServer.h"

#include "Net/Ice/IIceCandidatePair.h"
#include "Net/Ice/IIceTransportManager.h"
#include "Net/Ice/IceCandidateGathererUdpStunServer.h"
#include "Net/Ice/IceCandidateManagerUdp.h"
#include "Net/Ice/MakeIceServerCandidates.h"
#include "Net/Stun/StunTransportProtocolRawUdp.h"
#include "Net/Turn/Client/TurnClientDatagramTransmitter.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

IceCandidateGathererUdpTurnServer::IceCandidateGathererUdpTurnServer(IO::io_service& service,
                                                                     const IceRemoteServersLocator& locator)
    : IceCandidateGathererTurnServerBase(service, Stun::StunProtocolType::Udp, locator, "[IceCandidateGathererUdpTurn]"),
      m_candidateManager(boost::make_shared<IceCandidateManagerUdp>())
{
}

IIceCandidateGathererPtr IceCandidateGathererUdpTurnServer::CreateStunServerGatherer(IO::io_service& service,
                                                                                   const IceRemoteServersLocator& locator)
{
    return boost::make_shared<IceCandidateGathererUdpStunServer>(service, locator);
}

IIceLocalCandidatePtr IceCandidateGathererUdpTurnServer::CreateRelayedCandidate(
    const IceCandidateGathererContextPtr& context, const IIceLocalCandidatePtr& hostCandidate,
    const Stun::StunEndPoint& mapped, const Stun::StunEndPoint& relayed)
{
    // The server address is looked up by host candidate, so this must be the host candidate the
    // allocation was made from. One manager can serve every relayed candidate because it keeps no
    // state.
    return MakeIceRelayedCandidate(context, hostCandidate, mapped, relayed, GetServerAddressFor(hostCandidate),
                                   m_candidateManager);
}

void IceCandidateGathererUdpTurnServer::OnRelayedCandidateCreated(const IceCandidateGathererContextPtr& context,
                                                                  const Stun::StunTransportId& route,
                                                                  const IIceLocalCandidatePtr& relayedCandidate)
{
    // The relayed endpoint identifies the new transport, while the route says which allocation its
    // datagrams travel through; mixing up the two would attach the transport to the wrong address.
    const Stun::StunEndPoint relayed(relayedCandidate->GetTransport(), relayedCandidate->GetEndPoint(),
                                     relayedCandidate->GetPort());
    const Stun::IStunTransportProtocolPtr transport = boost::make_shared<Stun::StunTransportProtocolRawUdp>(
        boost::make_shared<Turn::Client::TurnClientDatagramTransmitter>(context->TurnClient, route), relayed,
        "[StunTransportRawUdpViaTurn " + relayed.ToString() + " (" + route.local.ToString() + " " +
            route.remote.ToString() + ")]");
    // Registered first, so that the route exists when the agent starts receiving.
    context->TransportManager->RegisterUdpTransport(transport->GetLocalEndPoint(), relayedCandidate);
    context->StunAgent->AddUdpTransport(transport);
}

void IceCandidateGathererUdpTurnServer::OnRelayedPairSelected(const IceCandidateGathererContextPtr& context,
                                                              const IIceCandidatePairPtr& pair,
                                                              const Stun::StunTransportId& route)
{
    // The TURN client binds only a peer of the allocation's family; no result.
    const IIceCandidatePtr& remote = pair->GetRemoteCandidate();
    // The peer's endpoint combines the local candidate's transport with the remote candidate's
    // address and port. ChannelData has a four-byte header, smaller than that of a Send
    // indication, so the binding pays off on the pair that carries the traffic.
    context->TurnClient->ChannelBind(
        route, Stun::StunEndPoint(pair->GetLocalCandidate()->GetTransport(), remote->GetEndPoint(), remote->GetPort()));
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
