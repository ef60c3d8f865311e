#pragma once

#include "Net/Ice/IIceCandidatePair.h"
#include "Net/Stun/StunChannelApplicationData.h"

namespace Tavrin {
namespace Net {
namespace Ice {

// The pair a completed component runs over, with the registration of its transport
// as a carrier of application data; releasing the last reference ends it.
struct IceSelectedPair
{
    IIceCandidatePairPtr pair;
    Stun::StunChannelApplicationDataPtr applicationData;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
