/*
 * Turns two table lookups, one by transport and candidate type and one by address, into a single
 * 32-bit number in which a larger value wins. The type part decides first, then the local part,
 * then the component id. Both tables are held through const pointers and are only read here, so a
 * result depends on nothing but the arguments and the tables.
 */
#include "Net/Ice/IceCandidatePriorityCalculator.h"

namespace Tavrin {
namespace Net {
namespace Ice {

IceCandidatePriorityCalculator::IceCandidatePriorityCalculator(
    const IceCandidatePriorityTypePreferencesPtr& typePreferences,
    const IceCandidatePriorityLocalPreferencesPtr& localPreferences)
    : m_typePreferences(typePreferences), m_localPreferences(localPreferences)
{
}

bool IceCandidatePriorityCalculator::HasLocalPreference(const Stun::StunAddress& address) const
{
    return m_localPreferences->Contains(address);
}

std::uint32_t IceCandidatePriorityCalculator::ComputeUdpPriority(std::uint32_t componentId, IceCandidateType type,
                                                                 const Stun::StunAddress& address) const
{
    // A type or address the tables lack scores 0 and does not fail, so the candidate still gets a
    // priority, only a low one.
    const std::uint32_t typePreference = m_typePreferences->GetPreference(Stun::StunProtocolType::Udp, type);
    const std::uint32_t local = m_localPreferences->GetPreference(address);
    // 13 bits stretched over 16: 8191 gives 65535.
    const std::uint32_t scaled = static_cast<std::uint32_t>(local / 8191.0 * 65535.0);
    // Host at 126, local preference 8191 and component 1 give 0x7EFFFFFF. A component id must lie
    // in 1 to 256 to fit the low byte as 255 to 0.
    return (typePreference << 24) | (scaled << 8) | (256 - componentId);
}

std::uint32_t IceCandidatePriorityCalculator::GetDirectionPreference(IceCandidateType type, IceTcpType tcpType)
{
    // RFC 6544 section 4.2: active first for host-like candidates, simultaneous-open
    // first for reflexive ones; passive in the middle for both.
    switch (type)
    {
    case IceCandidateType::Host:
    case IceCandidateType::Relayed:
    case IceCandidateType::Tunneled:
        switch (tcpType)
        {
        case IceTcpType::Active:
            return 0xC000;
        case IceTcpType::Passive:
            return 0x8000;
        case IceTcpType::Simultaneous:
            return 0x4000;
        default:
            return 0;
        }
    case IceCandidateType::ServerReflexive:
    case IceCandidateType::PeerReflexive:
    case IceCandidateType::NatAssisted:
        switch (tcpType)
        {
        case IceTcpType::Active:
            return 0x4000;
        case IceTcpType::Passive:
            return 0x8000;
        case IceTcpType::Simultaneous:
            return 0xC000;
        default:
            return 0;
        }
    default:
        return 0;
    }
}

std::uint32_t IceCandidatePriorityCalculator::ComputeTcpPriority(std::uint32_t componentId, IceCandidateType type,
                                                                 const Stun::StunAddress& address,
                                                                 IceTcpType tcpType) const
{
    const std::uint32_t typePreference = m_typePreferences->GetPreference(Stun::StunProtocolType::Tcp, type);
    const std::uint32_t local = m_localPreferences->GetPreference(address);
    // The OR needs a local preference of at most 8191, or it would run into the direction bits. An
    // active host with type preference 126, local preference 5 and component 1 gets 0xC005 as its
    // local part and 0x7EC005FF in all.
    return (typePreference << 24) | ((local | GetDirectionPreference(type, tcpType)) << 8) | (256 - componentId);
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
