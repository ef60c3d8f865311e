#pragma once

#include "Net/Ice/IceCandidateGathererStunServerBase.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

// Server-reflexive ICE-TCP candidates: for every TCP host candidate, a connection
// from that candidate's own address and port to the selected server (the port is
// shared through address reuse; without it there are no such candidates), one plain
// STUN Binding request over it, paced on the agent's STUN activity queue. A mapped
// endpoint that differs from the host's becomes a candidate with the host's TCP type
// and candidate manager.
class IceCandidateGathererTcpStunServer : public IceCandidateGathererStunServerBase
{
public:
    IceCandidateGathererTcpStunServer(IO::io_service& service, const IceRemoteServersLocator& locator);

protected:
    void GatherFromHostCandidate(const IceCandidateGathererContextPtr& context,
                                 const IIceLocalCandidatePtr& hostCandidate) override;
};

typedef boost::shared_ptr<IceCandidateGathererTcpStunServer> IceCandidateGathererTcpStunServerPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
