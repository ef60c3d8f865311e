#pragma once

#include "Net/Ice/IceCandidateGathererStunServerBase.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

// Server-reflexive UDP candidates: one Binding request per UDP host candidate, from
// the host candidate's own socket to the selected server, paced on the agent's STUN
// activity queue with the connectivity checks. A mapped address that differs from
// the host's endpoint becomes a candidate whose base is the host candidate.
class IceCandidateGathererUdpStunServer : public IceCandidateGathererStunServerBase
{
public:
    IceCandidateGathererUdpStunServer(IO::io_service& service, const IceRemoteServersLocator& locator);

protected:
    void GatherFromHostCandidate(const IceCandidateGathererContextPtr& context,
                                 const IIceLocalCandidatePtr& hostCandidate) override;
};

typedef boost::shared_ptr<IceCandidateGathererUdpStunServer> IceCandidateGathererUdpStunServerPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
