#pragma once

#include "Net/Ice/IIceCandidatePriorityCalculator.h"
#include "Net/Ice/IceCandidatePriorityLocalPreferences.h"
#include "Net/Ice/IceCandidatePriorityTypePreferences.h"

namespace Tavrin {
namespace Net {
namespace Ice {

// priority = type preference << 24 | local part << 8 | (256 - component), the parts
// joined with OR. UDP stretches the 13-bit local preference over 16 bits; TCP puts
// the direction preference in the local part's top three bits.
class IceCandidatePriorityCalculator : public IIceCandidatePriorityCalculator
{
public:
    IceCandidatePriorityCalculator(const IceCandidatePriorityTypePreferencesPtr& typePreferences,
                                   const IceCandidatePriorityLocalPreferencesPtr& localPreferences);

    bool HasLocalPreference(const Stun::StunAddress& address) const override;
    std::uint32_t ComputeUdpPriority(std::uint32_t componentId, IceCandidateType type,
                                     const Stun::StunAddress& address) const override;
    std::uint32_t ComputeTcpPriority(std::uint32_t componentId, IceCandidateType type,
                                     const Stun::StunAddress& address, IceTcpType tcpType) const override;

    // The RFC 6544 direction bits of the 16-bit local part: 0 for a type above 5 or
    // a TCP type outside 0 to 2.
    static std::uint32_t GetDirectionPreference(IceCandidateType type, IceTcpType tcpType);

private:
    const IceCandidatePriorityTypePreferencesPtr m_typePreferences;
    const IceCandidatePriorityLocalPreferencesPtr m_localPreferences;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
