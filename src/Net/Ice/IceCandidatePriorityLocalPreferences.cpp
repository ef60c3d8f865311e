/*
 * Keeps addresses and their preferences in insertion order and answers lookups by a linear scan,
 * which both public queries share.
 */
#include "Net/Ice/IceCandidatePriorityLocalPreferences.h"

namespace Tavrin {
namespace Net {
namespace Ice {

void IceCandidatePriorityLocalPreferences::Add(const Stun::StunAddress& address, std::uint32_t preference)
{
    m_entries.emplace_back(address, preference);
}

// The result points into m_entries, so it holds only until the next Add, which may move the
// storage.
const std::pair<Stun::StunAddress, std::uint32_t>* IceCandidatePriorityLocalPreferences::Find(
    const Stun::StunAddress& address) const
{
    for (const auto& entry : m_entries)
        if (entry.first == address)
            return &entry;
    return nullptr;
}

bool IceCandidatePriorityLocalPreferences::Contains(const Stun::StunAddress& address) const
{
    return Find(address) != nullptr;
}

std::uint32_t IceCandidatePriorityLocalPreferences::GetPreference(const Stun::StunAddress& address) const
{
    const auto* entry = Find(address);
    // A stored preference of 0 looks the same as a missing address; Contains tells them apart.
    return entry ? entry->second : 0;
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
