/*
 * Derives server-reflexive and relayed candidates from a host candidate and what a STUN or TURN
 * server reported. Both makers take the foundation and the priority from the context's shared
 * helpers, then build an IceLocalCandidate that refers to the host candidate. The host's TCP type,
 * when it has one, selects the TCP variant of both calculations.
 */
#include "Net/Ice/MakeIceServerCandidates.h"

#include "Net/Ice/IceLocalCandidate.h"

#include <boost/make_shared.hpp>

#include <string>

namespace Tavrin {
namespace Net {
namespace Ice {

namespace {

// Candidates share a foundation when type, base and server agree, which is how ICE groups them, so
// the caller must pass the base that fits the type.
std::string Foundation(const IceCandidateGathererContextPtr& context, IceCandidateType type,
                       const boost::optional<IceTcpType>& tcpType, const Stun::StunAddress& base,
                       const Stun::StunAddress& server)
{
    return tcpType ? context->FoundationManager->GetFoundation(type, *tcpType, base, server)
                   : context->FoundationManager->GetFoundation(type, base, server);
}

// Component and end point come from the host candidate even for a relayed one; the type passed in
// is what sets the derived candidate's priority apart from the host's.
std::uint32_t Priority(const IceCandidateGathererContextPtr& context, const IIceLocalCandidatePtr& hostCandidate,
                       IceCandidateType type)
{
    const std::uint32_t component = static_cast<std::uint32_t>(hostCandidate->GetComponentId());
    const boost::optional<IceTcpType> tcpType = hostCandidate->GetTcpType();
    return tcpType ? context->PriorityCalculator->ComputeTcpPriority(component, type, hostCandidate->GetEndPoint(),
                                                                     *tcpType)
                   : context->PriorityCalculator->ComputeUdpPriority(component, type, hostCandidate->GetEndPoint());
}

} // namespace

IIceLocalCandidatePtr MakeIceServerReflexiveCandidate(const IceCandidateGathererContextPtr& context,
                                                      const IIceLocalCandidatePtr& hostCandidate,
                                                      const Stun::StunEndPoint& mapped,
                                                      const Stun::StunAddress& serverAddress)
{
    const IceCandidateType type = IceCandidateType::ServerReflexive;
    // The base of a reflexive candidate is the host's own end point, since its packets leave from
    // there; the mapped address is merely how the server saw them.
    return boost::make_shared<IceLocalCandidate>(
        hostCandidate,
        Foundation(context, type, hostCandidate->GetTcpType(), hostCandidate->GetEndPoint(), serverAddress), type, type,
        Priority(context, hostCandidate, type), mapped.GetAddress(), mapped.GetPort());
}

IIceLocalCandidatePtr MakeIceRelayedCandidate(const IceCandidateGathererContextPtr& context,
                                              const IIceLocalCandidatePtr& hostCandidate,
                                              const Stun::StunEndPoint& mapped, const Stun::StunEndPoint& relayed,
                                              const Stun::StunAddress& serverAddress,
                                              const IIceCandidateManagerPtr& candidateManager)
{
    const IceCandidateType type = IceCandidateType::Relayed;
    // A relayed candidate is its own base, so the foundation uses the relayed address and not the
    // host's. The mapped end point goes in as well, because ICE gives it as the related address of
    // a relayed candidate.
    return boost::make_shared<IceLocalCandidate>(
        hostCandidate, Foundation(context, type, hostCandidate->GetTcpType(), relayed.GetAddress(), serverAddress), type,
        type, Priority(context, hostCandidate, type), relayed.GetAddress(), relayed.GetPort(), mapped.GetAddress(),
        mapped.GetPort(), candidateManager);
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
