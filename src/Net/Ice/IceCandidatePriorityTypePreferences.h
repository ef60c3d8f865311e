#pragma once

#include "Net/Ice/IceCandidateType.h"
#include "Net/Stun/StunProtocolType.h"

#include <boost/shared_ptr.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <utility>

namespace Tavrin {
namespace Net {
namespace Ice {

class IceCandidatePriorityTypePreferences;
typedef boost::shared_ptr<const IceCandidatePriorityTypePreferences> IceCandidatePriorityTypePreferencesPtr;

// The type preference of each candidate type, per transport: twelve entries (both
// transports, types 0 to 5), immutable once made, so it may be read from any thread.
class IceCandidatePriorityTypePreferences
{
public:
    // One preference per type, Host to Tunneled.
    typedef std::array<std::uint32_t, 6> Row;

    // Host 126, ServerReflexive 100, PeerReflexive 110, Relayed 0, NatAssisted 105,
    // Tunneled 75.
    static const Row DefaultRow;

    static IceCandidatePriorityTypePreferencesPtr Create(const Row& udp, const Row& tcp);
    // The row given for one transport, the default row for the other.
    static IceCandidatePriorityTypePreferencesPtr CreateUdp(const Row& udp);
    static IceCandidatePriorityTypePreferencesPtr CreateTcp(const Row& tcp);
    // The set of an agent mode: 0 UDP only, 1 TCP only, 2 both with UDP preferred, 3
    // both with TCP preferred; empty for any other mode. The preferred transport
    // keeps the default row with Relayed raised to 1, the other takes every value
    // one lower, so that each type of the preferred transport outranks the same
    // type of the other.
    static IceCandidatePriorityTypePreferencesPtr CreateForMode(std::int32_t mode);

    IceCandidatePriorityTypePreferences(const Row& udp, const Row& tcp);

    // 0 for a key that is not in the table (a type above 5).
    std::uint32_t GetPreference(Stun::StunProtocolType transport, IceCandidateType type) const;

private:
    std::map<std::pair<Stun::StunProtocolType, IceCandidateType>, std::uint32_t> m_preferences;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
