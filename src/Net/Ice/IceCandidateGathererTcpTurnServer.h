#pragma once

#include "Net/Ice/IceAcceptedConnections.h"
#include "Net/Ice/IceCandidateGathererTurnServerBase.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <map>

namespace Tavrin {
namespace Net {
namespace Ice {

// Relayed TCP candidates from TURN TCP allocations (RFC 6062). A relayed Passive or
// Simultaneous candidate accepts the connections that permitted peers offer through
// the server (ConnectionAttempt, then AcceptConnection), each becoming an ICE-TCP
// transport over its data connection, held to the limits of IceAcceptedConnections
// per relayed candidate (an acceptance on its way counts as a waiting connection);
// an Active one connects out when its check runs (its candidate manager's check).
// Host candidates whose allocation failed go to a TCP STUN-server gatherer at the
// same server.
class IceCandidateGathererTcpTurnServer : public IceCandidateGathererTurnServerBase
{
public:
    IceCandidateGathererTcpTurnServer(IO::io_service& service, const IceRemoteServersLocator& locator);

protected:
    IIceCandidateGathererPtr CreateStunServerGatherer(IO::io_service& service,
                                                      const IceRemoteServersLocator& locator) override;
    IIceLocalCandidatePtr CreateRelayedCandidate(const IceCandidateGathererContextPtr& context,
                                                 const IIceLocalCandidatePtr& hostCandidate,
                                                 const Stun::StunEndPoint& mapped,
                                                 const Stun::StunEndPoint& relayed) override;
    void OnRelayedCandidateCreated(const IceCandidateGathererContextPtr& context, const Stun::StunTransportId& route,
                                   const IIceLocalCandidatePtr& relayedCandidate) override;

private:
    struct IncomingConnections
    {
        IceAcceptedConnections connections;
        // AcceptConnection calls whose completion has not run.
        std::size_t accepting = 0;
    };

    void OnConnectionAttempt(const IceCandidateGathererContextWeakPtr& weakContext,
                             const IIceLocalCandidatePtr& relayedCandidate, const Stun::StunTransportId& route,
                             const Stun::StunEndPoint& peer, std::uint32_t connectionId);
    void OnConnectionAccepted(const IceCandidateGathererContextWeakPtr& weakContext,
                              const IIceLocalCandidatePtr& relayedCandidate, const boost::system::error_code& error,
                              const Stun::StunTransportId& route, const Stun::StunEndPoint& peer);
    void OnFirstStunMessageTimeout(const boost::system::error_code& error,
                                   const IceCandidateGathererContextWeakPtr& weakContext,
                                   const IIceLocalCandidatePtr& relayedCandidate,
                                   const boost::weak_ptr<IO::ManagedTimer>& timer);

    const IIceCandidateManagerPtr m_activeOpenCandidateManager;
    const IIceCandidateManagerPtr m_passiveOpenCandidateManager;
    std::map<IIceLocalCandidatePtr, IncomingConnections> m_incoming;
};

typedef boost::shared_ptr<IceCandidateGathererTcpTurnServer> IceCandidateGathererTcpTurnServerPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
