#pragma once

#include "Net/Stun/StunAddress.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <utility>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {

// The local preference of each local interface address, filled once when the agent
// starts, before any gatherer runs, and only read afterwards (no lock).
// Preferences are meant to fit 13 bits.
class IceCandidatePriorityLocalPreferences
{
public:
    // The same address may be added twice; the first entry counts.
    void Add(const Stun::StunAddress& address, std::uint32_t preference);
    // Address equality includes the IPv6 scope id.
    bool Contains(const Stun::StunAddress& address) const;
    // 0 for an address that is not in the list.
    std::uint32_t GetPreference(const Stun::StunAddress& address) const;

private:
    const std::pair<Stun::StunAddress, std::uint32_t>* Find(const Stun::StunAddress& address) const;

    std::vector<std::pair<Stun::StunAddress, std::uint32_t>> m_entries;
};

typedef boost::shared_ptr<IceCandidatePriorityLocalPreferences> IceCandidatePriorityLocalPreferencesPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
