/*
 * Builds an ICE-TCP transport whose bytes travel over a TURN client's data connection instead of a
 * socket of its own. The channel, bound to the allocation route and the peer, lies at the bottom,
 * and the transport adds the framing above it. The route is registered with the transport manager
 * next, and the STUN agent is given the transport last.
 */
#include "Net/Ice/MakeIceTcpTransportViaTurn.h"

#include "Net/Ice/IIceTransportManager.h"
#include "Net/Ice/StunTransportProtocolIceTcpTls.h"
#include "Net/Turn/Client/TurnClientChannel.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

Stun::IStunTransportProtocolPtr MakeIceTcpTransportViaTurn(const IIceTransportManagerPtr& transportManager,
                                                           const Stun::IStunClientServerBasePtr& stunAgent,
                                                           const Turn::Client::ITurnClientPtr& turnClient,
                                                           const Stun::StunTransportId& allocationRoute,
                                                           const Stun::StunEndPoint& local,
                                                           const Stun::StunEndPoint& peer,
                                                           const IIceLocalCandidatePtr& candidate)
{
    // The same peer selects the data connection and becomes the transport's remote endpoint, so
    // the route registered below matches the stream that carries it.
    const Stun::IStunTransportProtocolPtr transport = boost::make_shared<StunTransportProtocolIceTcpTls>(
        boost::make_shared<Turn::Client::TurnClientChannel>(turnClient, allocationRoute, peer), local, peer,
        "[StunTransportIceTcpViaTurn " + local.ToString() + " " + peer.ToString() + "]");
    // Registered first, so that the route exists when the agent starts receiving.
    transportManager->RegisterTcpTransport(transport->GetLocalEndPoint(), transport->GetRemoteEndPoint(), candidate);
    stunAgent->AddTcpTransport(transport);
    return transport;
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
