#pragma once

#include "Net/Ice/IIceBindingRequestFactory.h"
#include "Net/Ice/IIceCandidatePriorityCalculator.h"

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Ice {

// PRIORITY, then ICE-CONTROLLED, or ICE-CONTROLLING and USE-CANDIDATE when the pair
// is to be nominated (RFC 5245 section 7.1.2). The PRIORITY is the one a
// peer-reflexive candidate learned from the request would get, computed with the
// local preference of the interface address under the local candidate.
class IceBindingRequestFactory : public IIceBindingRequestFactory
{
public:
    IceBindingRequestFactory(const IIceCandidatePriorityCalculatorPtr& priorityCalculator, IceAgentRole role,
                             std::uint64_t tieBreaker);

    void SetRole(IceAgentRole role) override { m_role = role; }
    Stun::IStunMessagePtr CreateBindingRequest(const IIceCandidatePairPtr& pair) override;

    // The PRIORITY value of a check from the local candidate.
    std::uint32_t ComputeRequestPriority(const IIceCandidatePairPtr& pair) const;

private:
    const IIceCandidatePriorityCalculatorPtr m_priorityCalculator;
    const std::uint64_t m_tieBreaker;
    IceAgentRole m_role;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
