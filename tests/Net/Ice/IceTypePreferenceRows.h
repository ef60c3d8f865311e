#pragma once

// The type preference rows of the agent modes as the tests expect them, and the row
// that a preference set gives for one transport.

#include "Net/Ice/IceCandidatePriorityTypePreferences.h"

namespace Tavrin {
namespace Net {
namespace Ice {
namespace Testing {

typedef IceCandidatePriorityTypePreferences::Row TypePreferenceRow;

// Host, ServerReflexive, PeerReflexive, Relayed, NatAssisted, Tunneled.
const TypePreferenceRow DefaultTypeRow{126, 100, 110, 0, 105, 75};
// The preferred transport of modes 2 and 3, and the other one.
const TypePreferenceRow PreferredTypeRow{126, 100, 110, 1, 105, 75};
const TypePreferenceRow OtherTypeRow{125, 99, 109, 0, 104, 74};

inline TypePreferenceRow RowOf(const IceCandidatePriorityTypePreferences& preferences, Stun::StunProtocolType transport)
{
    TypePreferenceRow row;
    for (std::size_t i = 0; i < row.size(); ++i)
        row[i] = preferences.GetPreference(transport, static_cast<IceCandidateType>(i));
    return row;
}

} // namespace Testing
} // namespace Ice
} // namespace Net
} // namespace Tavrin
