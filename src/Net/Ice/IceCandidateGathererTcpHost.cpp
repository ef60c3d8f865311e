/*
 * Limits the shared TCP host gathering to interface addresses of type Host and gives the base
 * class its log name.
 */
#include "Net/Ice/IceCandidateGathererTcpHost.h"

namespace Tavrin {
namespace Net {
namespace Ice {

IceCandidateGathererTcpHost::IceCandidateGathererTcpHost() : IceCandidateGathererTcpHostBase("[IceCandidateGathererTcpHost]") {}

bool IceCandidateGathererTcpHost::AcceptsAddress(const IceLocalAddress& address) const
{
    return address.type == IceCandidateType::Host;
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
