#pragma once

#include "Net/Ice/IIceCandidateManager.h"
#include "Net/Ice/IceCandidateGathererRemoteServerBase.h"
#include "Net/Stun/StunAddress.h"
#include "Net/Stun/StunAddressFamily.h"
#include "Net/Stun/StunEndPoint.h"
#include "Net/Stun/StunProtocolType.h"
#include "Net/Stun/StunTransportId.h"

#include <boost/optional/optional.hpp>

#include <cstdint>
#include <map>
#include <set>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {

// What both TURN-server gatherers share. A server passes its test when it grants an
// allocation of the gatherer's transport on a fresh transport (released at once).
// Every host candidate of that transport whose address family has a server gets two
// allocations at the server of its family, paced on the agent's STUN activity queue:
// one of its own family on its own transport address (or, for TCP without address
// reuse, from another port of its address) and one of the other family from another
// port (RFC 6156). Each allocation granted while its stream wants candidates yields
// a relayed candidate, and the own-family one also a server-reflexive candidate from
// its mapped address. When the own-family allocation fails, the host candidate goes
// to an inner STUN-server gatherer that points at the same server.
//
// The addresses of the peer's candidates become permissions on every allocation of
// their family (none on Active TCP relayed candidates, which only connect out), once
// an address. Allocations go when their stream stops or when checks completed
// without a selected pair on their candidate; Stop releases none (the agent stops its
// TURN client). The TURN credentials are the agent's business, set on the TURN
// client; this class never sees them.
//
// The concrete classes supply the inner gatherer, the candidates, and what a
// relayed candidate and a selected pair on it need. Their hooks run under the
// gatherer's mutex and must not block.
class IceCandidateGathererTurnServerBase : public IceCandidateGathererRemoteServerBase
{
protected:
    IceCandidateGathererTurnServerBase(IO::io_service& service, Stun::StunProtocolType transport,
                                       const IceRemoteServersLocator& locator, const Utility::Utf8String& logPrefix);

    bool IsGatheringImpl() override;
    void OnLocalCandidatesImpl(const IceCandidateGathererContextPtr& context,
                               const std::vector<IIceLocalCandidatePtr>& candidates) override;
    void OnRemoteCandidatesImpl(const IceCandidateGathererContextPtr& context,
                                const std::vector<IIceCandidatePtr>& candidates) override;
    void StopImpl() override;
    void OnChecksCompletedImpl(const IceCandidateGathererContextPtr& context, std::int32_t streamId,
                               const std::vector<IIceCandidatePairPtr>& selected) override;
    void ReleaseUnselectedImpl(const IceCandidateGathererContextPtr& context, std::int32_t streamId,
                               const std::vector<IIceCandidatePairPtr>& selected) override;
    void OnStreamStoppedImpl(const IceCandidateGathererContextPtr& context, std::int32_t streamId) override;
    void TestServer(const IceCandidateGathererContextPtr& context, const IPEndPoint& address,
                    const ServerTestHandler& handler) override;
    void UseServer(const boost::optional<IPEndPoint>& ipv4, const boost::optional<IPEndPoint>& ipv6) override;

    // A new STUN-server gatherer of the same transport on the locator; once.
    virtual IIceCandidateGathererPtr CreateStunServerGatherer(IO::io_service& service,
                                                              const IceRemoteServersLocator& locator) = 0;
    // A selected pair whose local candidate is the relayed candidate of the route's
    // allocation. Nothing here.
    virtual void OnRelayedPairSelected(const IceCandidateGathererContextPtr& context, const IIceCandidatePairPtr& pair,
                                       const Stun::StunTransportId& route);
    // The server-reflexive candidate of an own-family allocation's mapped endpoint:
    // here the host candidate's, as a STUN server would have found it.
    virtual IIceLocalCandidatePtr CreateServerReflexiveCandidate(const IceCandidateGathererContextPtr& context,
                                                                 const IIceLocalCandidatePtr& hostCandidate,
                                                                 const Stun::StunEndPoint& mapped);
    virtual IIceLocalCandidatePtr CreateRelayedCandidate(const IceCandidateGathererContextPtr& context,
                                                         const IIceLocalCandidatePtr& hostCandidate,
                                                         const Stun::StunEndPoint& mapped,
                                                         const Stun::StunEndPoint& relayed) = 0;
    // The relayed candidate of the route's allocation is kept and about to be
    // delivered.
    virtual void OnRelayedCandidateCreated(const IceCandidateGathererContextPtr& context,
                                           const Stun::StunTransportId& route,
                                           const IIceLocalCandidatePtr& relayedCandidate) = 0;

    Stun::StunProtocolType GetTransportType() const { return m_transportType; }
    // The address of the server the host candidate's allocations go to.
    const Stun::StunAddress& GetServerAddressFor(const IIceLocalCandidatePtr& hostCandidate) const;

private:
    typedef std::map<Stun::StunTransportId, IIceLocalCandidatePtr> Allocations;

    void StartAllocations(const IceCandidateGathererContextPtr& context, const IIceLocalCandidatePtr& hostCandidate);
    void AllocateOnCandidateTransport(const IceCandidateGathererContextWeakPtr& weakContext,
                                      const IIceLocalCandidatePtr& hostCandidate, Stun::StunAddressFamily family,
                                      const Stun::StunEndPoint& server);
    void AllocateFromCandidateAddress(const IceCandidateGathererContextWeakPtr& weakContext,
                                      const IIceLocalCandidatePtr& hostCandidate, Stun::StunAddressFamily family,
                                      const Stun::StunEndPoint& server);
    void OnAllocateCompleted(const boost::system::error_code& error, const boost::optional<Stun::StunTransportId>& route,
                             const boost::optional<Stun::StunEndPoint>& mapped,
                             const boost::optional<Stun::StunEndPoint>& relayed,
                             const IceCandidateGathererContextWeakPtr& weakContext,
                             const IIceLocalCandidatePtr& hostCandidate, Stun::StunAddressFamily family);
    // Hands a host candidate whose own-family allocation failed to the inner
    // gatherer, started first for the candidate's stream: the inner gatherer locates
    // and tests its server only once started, and until then holds what it is given.
    void GatherWithStunServer(const IceCandidateGathererContextPtr& context, const IIceLocalCandidatePtr& hostCandidate);
    void PermitKnownPeers(const IceCandidateGathererContextPtr& context, const Stun::StunTransportId& route,
                          Stun::StunAddressFamily family);
    void PermitNewPeers(const IceCandidateGathererContextPtr& context, Stun::StunAddressFamily family,
                        const std::vector<Stun::StunAddress>& addresses);
    void OnPermissionCreated(const boost::system::error_code& error);
    void ReleaseAllocations(const IceCandidateGathererContextPtr& context, const std::vector<Stun::StunTransportId>& routes);
    void RemoveUnusedPermissions(const IceCandidateGathererContextPtr& context, std::int32_t streamId,
                                 Stun::StunAddressFamily family, const std::vector<Stun::StunAddress>& peers,
                                 const std::vector<Stun::StunAddress>& keep);
    void OnTestAllocateCompleted(const boost::system::error_code& error,
                                 const boost::optional<Stun::StunTransportId>& route,
                                 const IceCandidateGathererContextWeakPtr& weakContext,
                                 const ServerTestHandler& handler);
    static void PostServerList(IO::io_service& service, const IceRemoteServersCallback& callback,
                               const std::vector<IceRemoteServerEndPointPtr>& servers);
    const boost::optional<Stun::StunEndPoint>& GetServerFor(Stun::StunAddressFamily family) const;
    // Whether the route's allocation takes permissions for peers: not an Active TCP one.
    static bool TakesPermissions(const IIceLocalCandidatePtr& relayedCandidate);

    const Stun::StunProtocolType m_transportType;
    Allocations m_allocations;
    std::vector<Stun::StunAddress> m_permittedIpv4Peers;
    std::vector<Stun::StunAddress> m_permittedIpv6Peers;
    boost::optional<Stun::StunEndPoint> m_ipv4Server;
    boost::optional<Stun::StunEndPoint> m_ipv6Server;
    IIceCandidateGathererPtr m_stunServerGatherer;
    std::set<std::int32_t> m_stunServerGathererStreams;
    std::int32_t m_pendingAllocations;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
