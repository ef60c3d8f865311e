/*
 * Narrows the shared UDP gathering to interface addresses typed as host, and gives the base the
 * name that prefixes its log lines.
 */
#include "Net/Ice/IceCandidateGathererUdpHost.h"

#include "Net/Ice/IceAgent.h"

namespace Tavrin {
namespace Net {
namespace Ice {

IceCandidateGathererUdpHost::IceCandidateGathererUdpHost() : IceCandidateGathererUdpHostBase("[IceCandidateGathererUdpHost]") {}

bool IceCandidateGathererUdpHost::AcceptsAddress(const IceLocalAddress& address) const
{
    return address.type == IceCandidateType::Host;
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
