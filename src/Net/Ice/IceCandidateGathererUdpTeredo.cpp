/*
 * Narrows the UDP host gatherer to the local addresses that IsTeredoAddress accepts, looking at
 * the address alone and not at its interface.
 */
#include "Net/Ice/IceCandidateGathererUdpTeredo.h"

#include "Net/Ice/IceAgent.h"

namespace Tavrin {
namespace Net {
namespace Ice {

IceCandidateGathererUdpTeredo::IceCandidateGathererUdpTeredo() : IceCandidateGathererUdpHostBase("[IceCandidateGathererUdpTeredo]") {}

bool IceCandidateGathererUdpTeredo::AcceptsAddress(const IceLocalAddress& address) const
{
    return IsTeredoAddress(address.address);
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
