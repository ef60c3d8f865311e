#pragma once

#include "Net/Ice/IceCandidateGathererTurnServerBase.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

// Relayed UDP candidates from TURN UDP allocations. Each relayed candidate gets a
// STUN transport whose datagrams travel through its allocation (Send indications or
// ChannelData), registered with the agent's transport manager and STUN agent, which
// own it from then on; a selected pair on it gets a channel bound to its peer. The
// relayed candidates share one UDP candidate manager. Host candidates whose
// allocation failed go to a UDP STUN-server gatherer at the same server.
class IceCandidateGathererUdpTurnServer : public IceCandidateGathererTurnServerBase
{
public:
    IceCandidateGathererUdpTurnServer(IO::io_service& service, const IceRemoteServersLocator& locator);

protected:
    IIceCandidateGathererPtr CreateStunServerGatherer(IO::io_service& service,
                                                      const IceRemoteServersLocator& locator) override;
    void OnRelayedPairSelected(const IceCandidateGathererContextPtr& context, const IIceCandidatePairPtr& pair,
                               const Stun::StunTransportId& route) override;
    IIceLocalCandidatePtr CreateRelayedCandidate(const IceCandidateGathererContextPtr& context,
                                                 const IIceLocalCandidatePtr& hostCandidate,
                                                 const Stun::StunEndPoint& mapped,
                                                 const Stun::StunEndPoint& relayed) override;
    void OnRelayedCandidateCreated(const IceCandidateGathererContextPtr& context, const Stun::StunTransportId& route,
                                   const IIceLocalCandidatePtr& relayedCandidate) override;

private:
    const IIceCandidateManagerPtr m_candidateManager;
};

typedef boost::shared_ptr<IceCandidateGathererUdpTurnServer> IceCandidateGathererUdpTurnServerPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
