/*
 * Narrows the shared ICE-TCP host gathering to Teredo addresses; the filter reads the address
 * alone and ignores the interface behind it.
 */
#include "Net/Ice/IceCandidateGathererTcpTeredo.h"

#include "Net/Ice/IceAgent.h"

namespace Tavrin {
namespace Net {
namespace Ice {

IceCandidateGathererTcpTeredo::IceCandidateGathererTcpTeredo()
    : IceCandidateGathererTcpHostBase("[IceCandidateGathererTcpTeredo]")
{
}

bool IceCandidateGathererTcpTeredo::AcceptsAddress(const IceLocalAddress& address) const
{
    return IsTeredoAddress(address.address);
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
