/*
 * Builds a lookup table keyed by transport and candidate type from two rows of numbers, one for
 * UDP and one for TCP. The factory methods differ only in the rows they pick, and all of them end
 * in Create. After construction the table is only searched.
 */
#include "Net/Ice/IceCandidatePriorityTypePreferences.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

const IceCandidatePriorityTypePreferences::Row IceCandidatePriorityTypePreferences::DefaultRow = {126, 100, 110, 0,
                                                                                                  105, 75};

namespace {

const IceCandidatePriorityTypePreferences::Row PreferredRow = {126, 100, 110, 1, 105, 75};
// Each value is one below PreferredRow. Relayed is 1 there so that it can still drop to 0 here, as
// an unsigned 0 has nothing below it.
const IceCandidatePriorityTypePreferences::Row OtherRow = {125, 99, 109, 0, 104, 74};

} // namespace

IceCandidatePriorityTypePreferences::IceCandidatePriorityTypePreferences(const Row& udp, const Row& tcp)
{
    for (std::size_t i = 0; i < udp.size(); ++i)
    {
        // The position in the row is the numeric value of the type, so the rows must keep the
        // order of the enum: index 3 is Relayed.
        const IceCandidateType type = static_cast<IceCandidateType>(i);
        m_preferences[std::make_pair(Stun::StunProtocolType::Udp, type)] = udp[i];
        m_preferences[std::make_pair(Stun::StunProtocolType::Tcp, type)] = tcp[i];
    }
}

IceCandidatePriorityTypePreferencesPtr IceCandidatePriorityTypePreferences::Create(const Row& udp, const Row& tcp)
{
    return boost::make_shared<const IceCandidatePriorityTypePreferences>(udp, tcp);
}

IceCandidatePriorityTypePreferencesPtr IceCandidatePriorityTypePreferences::CreateUdp(const Row& udp)
{
    return Create(udp, DefaultRow);
}

IceCandidatePriorityTypePreferencesPtr IceCandidatePriorityTypePreferences::CreateTcp(const Row& tcp)
{
    return Create(DefaultRow, tcp);
}

IceCandidatePriorityTypePreferencesPtr IceCandidatePriorityTypePreferences::CreateForMode(std::int32_t mode)
{
    switch (mode)
    {
    case 0:
        // Modes 0 and 1 fill both transports with the default row and so yield equal tables.
        return CreateUdp(DefaultRow);
    case 1:
        return CreateTcp(DefaultRow);
    case 2:
        return Create(PreferredRow, OtherRow);
    case 3:
        return Create(OtherRow, PreferredRow);
    default:
        // The empty pointer marks an unknown mode; test for it before handing the result to the
        // calculator, which dereferences it.
        return IceCandidatePriorityTypePreferencesPtr();
    }
}

std::uint32_t IceCandidatePriorityTypePreferences::GetPreference(Stun::StunProtocolType transport,
                                                                 IceCandidateType type) const
{
    const auto found = m_preferences.find(std::make_pair(transport, type));
    return found == m_preferences.end() ? 0 : found->second;
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
