#pragma once

#include "Net/Ice/IIceLocalCandidate.h"
#include "Net/Ice/IIceTransportManagerFwd.h"
#include "Net/Stun/IStunClientServerBase.h"
#include "Net/Stun/IStunTransportProtocol.h"
#include "Net/Turn/Client/ITurnClient.h"

namespace Tavrin {
namespace Net {
namespace Ice {

// Makes an ICE-TCP transport over the data connection of a TURN TCP allocation to
// one peer (a TurnClientChannel on (allocation route, peer)), named
// "[StunTransportIceTcpViaTurn local peer]" with local the relayed endpoint,
// registers it for the candidate with the ICE transport manager as (local, peer),
// and hands it to the STUN agent, which receives on it from then on. Returns the
// transport. The data connection must exist already (Connect or AcceptConnection
// of the TURN client has completed).
Stun::IStunTransportProtocolPtr MakeIceTcpTransportViaTurn(const IIceTransportManagerPtr& transportManager,
                                                           const Stun::IStunClientServerBasePtr& stunAgent,
                                                           const Turn::Client::ITurnClientPtr& turnClient,
                                                           const Stun::StunTransportId& allocationRoute,
                                                           const Stun::StunEndPoint& local,
                                                           const Stun::StunEndPoint& peer,
                                                           const IIceLocalCandidatePtr& candidate);

} // namespace Ice
} // namespace Net
} // namespace Tavrin
