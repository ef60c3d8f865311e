#pragma once

#include "Net/Ice/IIceCandidateManager.h"
#include "Net/Ice/IIceLocalCandidate.h"
#include "Net/Ice/IceCandidateGathererContext.h"
#include "Net/Stun/StunAddress.h"
#include "Net/Stun/StunEndPoint.h"

namespace Tavrin {
namespace Net {
namespace Ice {

// The candidates a server makes of a host candidate, with the context's foundation
// manager and priority calculator; a TCP host candidate's TCP type goes into the
// foundation and the priority, and the new candidate takes it.

// Server-reflexive at mapped: foundation from the host's address and the server's,
// priority from the host's address; stream, component, transport, related address
// and candidate manager are the host's.
IIceLocalCandidatePtr MakeIceServerReflexiveCandidate(const IceCandidateGathererContextPtr& context,
                                                      const IIceLocalCandidatePtr& hostCandidate,
                                                      const Stun::StunEndPoint& mapped,
                                                      const Stun::StunAddress& serverAddress);

// Relayed at relayed, its related address the mapped one: its own base, so the
// foundation comes from the relayed address and the server's, while the priority's
// local preference is the host address's.
IIceLocalCandidatePtr MakeIceRelayedCandidate(const IceCandidateGathererContextPtr& context,
                                              const IIceLocalCandidatePtr& hostCandidate,
                                              const Stun::StunEndPoint& mapped, const Stun::StunEndPoint& relayed,
                                              const Stun::StunAddress& serverAddress,
                                              const IIceCandidateManagerPtr& candidateManager);

} // namespace Ice
} // namespace Net
} // namespace Tavrin
