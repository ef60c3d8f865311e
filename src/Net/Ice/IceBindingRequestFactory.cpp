/*
 * Builds the STUN Binding request for a connectivity check on a candidate pair.
 * CreateBindingRequest has ComputeRequestPriority derive the PRIORITY value from the pair's local
 * candidate, then adds the attribute of the current role, with the same tie-breaker in either
 * role. SetRole affects the requests built after it.
 */
#include "Net/Ice/IceBindingRequestFactory.h"

#include "Net/Ice/IIceCandidatePair.h"
#include "Net/Stun/StunAttributeSerializerIceControlled.h"
#include "Net/Stun/StunAttributeSerializerIceControlling.h"
#include "Net/Stun/StunAttributeSerializerPriority.h"
#include "Net/Stun/StunAttributeSerializerUseCandidate.h"
#include "Net/Stun/StunMessage.h"

namespace Tavrin {
namespace Net {
namespace Ice {

IceBindingRequestFactory::IceBindingRequestFactory(const IIceCandidatePriorityCalculatorPtr& priorityCalculator,
                                                   IceAgentRole role, std::uint64_t tieBreaker)
    : m_priorityCalculator(priorityCalculator), m_tieBreaker(tieBreaker), m_role(role)
{
}

std::uint32_t IceBindingRequestFactory::ComputeRequestPriority(const IIceCandidatePairPtr& pair) const
{
    const IIceLocalCandidatePtr& local = pair->GetLocalCandidate();
    const std::uint32_t componentId = static_cast<std::uint32_t>(local->GetComponentId());
    // A relayed candidate's root is the host candidate under its allocation.
    const IIceLocalCandidatePtr root = local->GetRootCandidate();
    switch (local->GetTransport())
    {
    case Stun::StunProtocolType::Udp:
        // The type passed is peer-reflexive whatever the local candidate's own type is, and the
        // address is the root's, so a check from a relayed candidate is ranked by the interface
        // below it and not by the relay address.
        return m_priorityCalculator->ComputeUdpPriority(componentId, IceCandidateType::PeerReflexive,
                                                        root->GetEndPoint());
    case Stun::StunProtocolType::Tcp:
    {
        const boost::optional<IceTcpType> tcpType = local->GetTcpType();
        // A TCP candidate that reports no TCP type is passed on as -1 and not skipped, so the
        // calculator has to take that value too.
        return m_priorityCalculator->ComputeTcpPriority(componentId, IceCandidateType::PeerReflexive,
                                                        root->GetEndPoint(),
                                                        tcpType ? *tcpType : static_cast<IceTcpType>(-1));
    }
    default:
        // For another transport the calculator is not asked, and the request still carries a
        // PRIORITY, of 0.
        return 0;
    }
}

Stun::IStunMessagePtr IceBindingRequestFactory::CreateBindingRequest(const IIceCandidatePairPtr& pair)
{
    const std::uint32_t priority = ComputeRequestPriority(pair);
    const Stun::IStunMessagePtr request =
        Stun::CreateStunMessage(Stun::StunMessageClass::Request, Stun::StunMessageMethod::Binding);
    StunAttributeSerializerPriority& priorityAttribute = *StunAttributeSerializerPriority::Instance();
    priorityAttribute.SetValue(priority);
    request->AddAttribute(priorityAttribute);
    if (m_role != IceAgentRole::Controlling)
    {
        StunAttributeSerializerIceControlled& controlled = *StunAttributeSerializerIceControlled::Instance();
        controlled.SetValue(m_tieBreaker);
        request->AddAttribute(controlled);
    }
    else
    {
        StunAttributeSerializerIceControlling& controlling = *StunAttributeSerializerIceControlling::Instance();
        controlling.SetValue(m_tieBreaker);
        request->AddAttribute(controlling);
        // The nomination flag is looked at only while controlling; a pair flagged for nomination
        // sends no USE-CANDIDATE after a switch to the controlled role.
        if (pair->IsUseCandidate())
            request->AddAttribute(*StunAttributeSerializerUseCandidate::Instance());
    }
    return request;
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
