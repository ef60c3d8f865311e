/*
 * Obtains relayed candidates from a TURN server and keeps their allocations and peer permissions
 * in step with the streams. TestServer tries a server with a throwaway allocation, and UseServer
 * sets the addresses that later allocations go to. Each suitable host candidate then queues two
 * allocations, one per address family, and OnAllocateCompleted turns a grant into candidates or
 * falls back to a STUN-server gatherer. Remote candidates become permissions, whether they come
 * before or after the grant. m_allocations ties each route to its relayed candidate until the
 * stream lets it go.
 */
#include "Net/Ice/IceCandidateGathererTurnServerBase.h"

#include "Net/Ice/IIceCandidatePair.h"
#include "Net/Ice/IceEventLog.h"
#include "Net/Ice/MakeIceServerCandidates.h"
#include "Net/Sockets/AddressReuse.h"
#include "Utility/Lifetime/WeakHandler.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>

namespace Tavrin {
namespace Net {
namespace Ice {

namespace {

typedef Utility::WeakHandler<IceCandidateGathererTurnServerBase> WeakSelf;

// Gives the family of a host candidate's second allocation: an IPv4 candidate also asks for an
// IPv6 relay, and an IPv6 one for an IPv4 relay.
Stun::StunAddressFamily OtherFamily(Stun::StunAddressFamily family)
{
    return family == Stun::StunAddressFamily::IPv4 ? Stun::StunAddressFamily::IPv6 : Stun::StunAddressFamily::IPv4;
}

bool Contains(const std::vector<Stun::StunAddress>& addresses, const Stun::StunAddress& address)
{
    return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

} // namespace

IceCandidateGathererTurnServerBase::IceCandidateGathererTurnServerBase(IO::io_service& service,
                                                                       Stun::StunProtocolType transport,
                                                                       const IceRemoteServersLocator& locator,
                                                                       const Utility::Utf8String& logPrefix)
    : IceCandidateGathererRemoteServerBase(service, locator, NetLockLevel(4520), logPrefix),
      m_transportType(transport), m_pendingAllocations(0)
{
}

const boost::optional<Stun::StunEndPoint>&
IceCandidateGathererTurnServerBase::GetServerFor(Stun::StunAddressFamily family) const
{
    // The result is empty when the server in use has no address of that family, and before
    // UseServer has run.
    return family == Stun::StunAddressFamily::IPv6 ? m_ipv6Server : m_ipv4Server;
}

const Stun::StunAddress& IceCandidateGathererTurnServerBase::GetServerAddressFor(
    const IIceLocalCandidatePtr& hostCandidate) const
{
    // The optional is read without a check, so the host candidate's family must have a server.
    // StartAllocations sees to that by queueing nothing for a family without one.
    return GetServerFor(hostCandidate->GetAddressFamily())->GetAddress();
}

bool IceCandidateGathererTurnServerBase::TakesPermissions(const IIceLocalCandidatePtr& relayedCandidate)
{
    // A UDP relay and a TCP relay that accepts connections let a peer in only by permission. An
    // Active TCP candidate takes in no connections, so none is asked for.
    return relayedCandidate->GetTransport() == Stun::StunProtocolType::Udp ||
           relayedCandidate->GetTcpType() != IceTcpType::Active;
}

void IceCandidateGathererTurnServerBase::TestServer(const IceCandidateGathererContextPtr& context,
                                                    const IPEndPoint& address, const ServerTestHandler& handler)
{
    const Stun::StunEndPoint server(m_transportType, address);
    // The relay asked for has the family of the server address itself: an IPv6 server address is
    // tested with an IPv6 relay. The transport is a new one, so the test touches no candidate's
    // socket.
    context->TurnClient->AllocateOnNewTransport(
        server, m_transportType,
        address.GetAddress().is_v6() ? Stun::StunAddressFamily::IPv6 : Stun::StunAddressFamily::IPv4,
        boost::bind(&IceCandidateGathererTurnServerBase::OnTestAllocateCompleted, WeakSelf(this), boost::placeholders::_1,
                    boost::placeholders::_2, IceCandidateGathererContextWeakPtr(context), handler));
}

void IceCandidateGathererTurnServerBase::OnTestAllocateCompleted(const boost::system::error_code& error,
                                                                 const boost::optional<Stun::StunTransportId>& route,
                                                                 const IceCandidateGathererContextWeakPtr& weakContext,
                                                                 const ServerTestHandler& handler)
{
    const IceCandidateGathererContextPtr context = weakContext.lock();
    if (!context)
        return;
    // The test proved the server; its allocation is no use to anyone.
    if (!error && route)
        context->TurnClient->ReleaseAllocation(*route);
    {
        // The test allocation is given back before this check, so a gatherer that was stopped
        // meanwhile leaves none behind on the server.
        Threading::ScopedLock lock(GetMutex());
        if (IsStopped())
            return;
    }
    // Called with the mutex released, so that the handler is free to take it. A failed test also
    // arrives here, with its error; after a stop, or once the context is gone, the handler is not
    // called.
    handler(context, error);
}

void IceCandidateGathererTurnServerBase::PostServerList(IO::io_service& service, const IceRemoteServersCallback& callback,
                                                        const std::vector<IceRemoteServerEndPointPtr>& servers)
{
    // Posted, not called: the inner gatherer gets its answer after its request has returned, just
    // as it would from a locator that has to resolve names.
    service.post(boost::bind(callback, servers));
}

void IceCandidateGathererTurnServerBase::UseServer(const boost::optional<IPEndPoint>& ipv4,
                                                   const boost::optional<IPEndPoint>& ipv6)
{
    // Both are cleared first, so that a family missing from this choice does not keep the server
    // of an earlier one.
    m_ipv4Server.reset();
    m_ipv6Server.reset();
    if (ipv4)
        m_ipv4Server = Stun::StunEndPoint(m_transportType, *ipv4);
    if (ipv6)
        m_ipv6Server = Stun::StunEndPoint(m_transportType, *ipv6);
    // The inner gatherer knows the server by its addresses: no resolution.
    const std::vector<IceRemoteServerEndPointPtr> servers{
        boost::make_shared<IceRemoteServerEndPoint>(m_ipv4Server, m_ipv6Server)};
    // The server list is bound by value and so outlives this call. The io_service cannot be
    // copied; it is bound by reference and has to outlive the inner gatherer that holds the
    // locator.
    m_stunServerGatherer = CreateStunServerGatherer(
        GetIoService(), boost::bind(&IceCandidateGathererTurnServerBase::PostServerList, boost::ref(GetIoService()),
                                    boost::placeholders::_1, servers));
}

bool IceCandidateGathererTurnServerBase::IsGatheringImpl()
{
    if (m_pendingAllocations > 0)
        return true;
    // With this gatherer's own allocations settled, host candidates passed on after a refusal may
    // still be at work in the inner gatherer. There is none before UseServer.
    return m_stunServerGatherer && m_stunServerGatherer->IsGathering();
}

void IceCandidateGathererTurnServerBase::OnLocalCandidatesImpl(const IceCandidateGathererContextPtr& context,
                                                               const std::vector<IIceLocalCandidatePtr>& candidates)
{
    // Only host candidates are bases: this gatherer's own candidates come back
    // through the agent, and Teredo candidates are Relayed.
    for (const IIceLocalCandidatePtr& candidate : candidates)
        if (candidate->GetType() == IceCandidateType::Host && candidate->GetTransport() == m_transportType)
            StartAllocations(context, candidate);
}

void IceCandidateGathererTurnServerBase::StartAllocations(const IceCandidateGathererContextPtr& context,
                                                          const IIceLocalCandidatePtr& hostCandidate)
{
    const Stun::StunAddressFamily family = hostCandidate->GetAddressFamily();
    // Both allocations go to the server of the candidate's own family; without one,
    // none, whatever the other family has.
    const boost::optional<Stun::StunEndPoint>& server = GetServerFor(family);
    if (!server)
        return;
    const IceCandidateGathererContextWeakPtr weakContext(context);
    // Allocating from the candidate's own port takes its UDP socket or, for TCP, a second socket
    // on the same port, which needs address reuse. Without that even the own-family allocation
    // leaves from another port.
    const bool onOwnTransport = m_transportType == Stun::StunProtocolType::Udp || Sockets::IsReuseAddressSupported();
    context->StunActivityQueue->Push(
        boost::bind(onOwnTransport ? &IceCandidateGathererTurnServerBase::AllocateOnCandidateTransport
                                   : &IceCandidateGathererTurnServerBase::AllocateFromCandidateAddress,
                    WeakSelf(this), weakContext, hostCandidate, family, *server));
    // The server stays that of the candidate's family; only the relay's family changes. An IPv4
    // UDP candidate thus queues an IPv4 relay from its own port, then an IPv6 relay from another
    // port, both at the IPv4 server.
    context->StunActivityQueue->Push(boost::bind(&IceCandidateGathererTurnServerBase::AllocateFromCandidateAddress,
                                                 WeakSelf(this), weakContext, hostCandidate, OtherFamily(family), *server));
    // Logged only as the count leaves zero, so a batch of candidates gives one line.
    if (m_pendingAllocations == 0)
        Utility::LogAt{IceLogNamespace, Utility::LogLevel::Debug}(GetLogPrefix() + " Candidate gathering started");
    // OnAllocateCompleted takes one off for each of the two. Three host candidates raise the count
    // to 6, and the sixth completion brings it back to 0.
    m_pendingAllocations += 2;
}

void IceCandidateGathererTurnServerBase::AllocateOnCandidateTransport(
    const IceCandidateGathererContextWeakPtr& weakContext, const IIceLocalCandidatePtr& hostCandidate,
    Stun::StunAddressFamily family, const Stun::StunEndPoint& server)
{
    const IceCandidateGathererContextPtr context = weakContext.lock();
    if (!context)
        return;
    // The request leaves from the candidate's own endpoint, so the mapped address in the answer is
    // that candidate's server-reflexive one.
    const Stun::StunEndPoint local(hostCandidate->GetTransport(), hostCandidate->GetEndPoint(),
                                   hostCandidate->GetPort());
    context->TurnClient->Allocate(
        Stun::StunTransportId(local, server), m_transportType, family,
        boost::bind(&IceCandidateGathererTurnServerBase::OnAllocateCompleted, WeakSelf(this), boost::placeholders::_1,
                    boost::placeholders::_2, boost::placeholders::_3, boost::placeholders::_4, weakContext,
                    hostCandidate, family));
}

// Serves two cases: the other-family allocation, and the own-family one where the candidate's port
// cannot be shared. The family argument is that of the relay; the server has the host candidate's
// family in both.
void IceCandidateGathererTurnServerBase::AllocateFromCandidateAddress(
    const IceCandidateGathererContextWeakPtr& weakContext, const IIceLocalCandidatePtr& hostCandidate,
    Stun::StunAddressFamily family, const Stun::StunEndPoint& server)
{
    const IceCandidateGathererContextPtr context = weakContext.lock();
    if (!context)
        return;
    // A new transport from another port of the candidate's address, so that the two
    // allocations of one host candidate never share a transport address.
    context->TurnClient->AllocateOnNewTransport(
        hostCandidate->GetEndPoint(), server, m_transportType, family,
        boost::bind(&IceCandidateGathererTurnServerBase::OnAllocateCompleted, WeakSelf(this), boost::placeholders::_1,
                    boost::placeholders::_2, boost::placeholders::_3, boost::placeholders::_4, weakContext,
                    hostCandidate, family));
}

// Settles one allocation. For a finished stream a grant is given back; a refusal may send the host
// candidate to the STUN-server gatherer; otherwise the grant is recorded, given its permissions
// and reported.
void IceCandidateGathererTurnServerBase::OnAllocateCompleted(
    const boost::system::error_code& error, const boost::optional<Stun::StunTransportId>& route,
    const boost::optional<Stun::StunEndPoint>& mapped, const boost::optional<Stun::StunEndPoint>& relayed,
    const IceCandidateGathererContextWeakPtr& weakContext, const IIceLocalCandidatePtr& hostCandidate,
    Stun::StunAddressFamily family)
{
    const IceCandidateGathererContextPtr context = weakContext.lock();
    if (!context)
        return;
    // Tells the host candidate's two allocations apart. The other-family one has a port of its
    // own, so its mapping is not the candidate's and it yields a relayed candidate only.
    const bool own = hostCandidate->GetAddressFamily() == family;
    // Without address reuse a TCP allocation leaves from another port than the
    // candidate's: its mapping says nothing of the candidate's own.
    const bool ownEndPoint = m_transportType == Stun::StunProtocolType::Udp || Sockets::IsReuseAddressSupported();
    // A success that lacks one of the three values counts as a refusal, since the steps below read
    // all of them.
    const bool granted = !error && route && mapped && relayed;
    std::vector<IIceLocalCandidatePtr> batch;
    {
        Threading::ScopedLock lock(GetMutex());
        // The old value is compared, so 1 means that this was the last one. The count drops ahead
        // of the early returns below, which would otherwise leave the gatherer busy for good.
        if (m_pendingAllocations-- == 1)
            Utility::LogAt{IceLogNamespace, Utility::LogLevel::Debug}(GetLogPrefix() + " Candidate gathering stopped");
        // The stream may have finished while the request was under way. A grant that comes now has
        // no user, so it goes back and no candidate is reported.
        if (IsStreamFinished(hostCandidate->GetStreamId()))
        {
            if (granted)
                context->TurnClient->ReleaseAllocation(*route);
            return;
        }
        if (!granted)
        {
            // Not logged: a server without a relay of the other family refuses that
            // one as a matter of course.
            if (own && ownEndPoint)
                GatherWithStunServer(context, hostCandidate);
            return;
        }
        // A mapping equal to the local end means that no address translation lies between, and a
        // reflexive candidate would only repeat the host one. Local port 5000 seen as port 6200
        // does give a candidate.
        if (own && ownEndPoint && *mapped != route->local)
            batch.push_back(CreateServerReflexiveCandidate(context, hostCandidate, *mapped));
        const IIceLocalCandidatePtr relayedCandidate = CreateRelayedCandidate(context, hostCandidate, *mapped, *relayed);
        // Peers known by now are permitted just below; those that come later find the allocation
        // through this map.
        m_allocations[*route] = relayedCandidate;
        if (TakesPermissions(relayedCandidate))
            PermitKnownPeers(context, *route, family);
        OnRelayedCandidateCreated(context, *route, relayedCandidate);
        batch.push_back(relayedCandidate);
    }
    // Called with the mutex released, because the agent hands these candidates back to this
    // gatherer.
    context->Completion(batch);
}

void IceCandidateGathererTurnServerBase::GatherWithStunServer(const IceCandidateGathererContextPtr& context,
                                                              const IIceLocalCandidatePtr& hostCandidate)
{
    if (!m_stunServerGatherer)
        return;
    // The insertion succeeds only for a stream not yet in the set, so the inner gatherer is
    // started at the stream's first refusal, before it gets a candidate. Later refusals only add
    // candidates.
    if (m_stunServerGathererStreams.insert(hostCandidate->GetStreamId()).second)
        m_stunServerGatherer->StartGathering(context, hostCandidate->GetStreamId(), hostCandidate->GetComponentId());
    m_stunServerGatherer->OnLocalCandidates(context, std::vector<IIceLocalCandidatePtr>{hostCandidate});
}

void IceCandidateGathererTurnServerBase::PermitKnownPeers(const IceCandidateGathererContextPtr& context,
                                                          const Stun::StunTransportId& route,
                                                          Stun::StunAddressFamily family)
{
    // The family is the relay's, not the host candidate's: an IPv6 relay obtained by an IPv4 host
    // is opened to the IPv6 peers.
    const std::vector<Stun::StunAddress>& peers =
        family == Stun::StunAddressFamily::IPv6 ? m_permittedIpv6Peers : m_permittedIpv4Peers;
    // One request covers the whole list. With no peers known yet nothing is sent, and
    // PermitNewPeers makes up for it when they arrive.
    if (!peers.empty())
        context->TurnClient->CreatePermission(route, peers,
                                              boost::bind(&IceCandidateGathererTurnServerBase::OnPermissionCreated,
                                                          WeakSelf(this), boost::placeholders::_1));
}

void IceCandidateGathererTurnServerBase::OnRemoteCandidatesImpl(const IceCandidateGathererContextPtr& context,
                                                                const std::vector<IIceCandidatePtr>& candidates)
{
    // Permissions go by address only: candidates that differ in port share one.
    std::vector<Stun::StunAddress> newIpv4;
    std::vector<Stun::StunAddress> newIpv6;
    for (const IIceCandidatePtr& candidate : candidates)
    {
        const bool ipv6 = candidate->GetAddressFamily() == Stun::StunAddressFamily::IPv6;
        // This list lasts and serves allocations granted later; the two local lists hold what the
        // present allocations have yet to be told.
        std::vector<Stun::StunAddress>& known = ipv6 ? m_permittedIpv6Peers : m_permittedIpv4Peers;
        if (Contains(known, candidate->GetEndPoint()))
            continue;
        // The list grows within the loop, so a repeat in the same batch is caught too: of two
        // candidates at one address with ports 5000 and 5002, the second is skipped.
        known.push_back(candidate->GetEndPoint());
        (ipv6 ? newIpv6 : newIpv4).push_back(candidate->GetEndPoint());
    }
    if (!newIpv4.empty())
        PermitNewPeers(context, Stun::StunAddressFamily::IPv4, newIpv4);
    if (!newIpv6.empty())
        PermitNewPeers(context, Stun::StunAddressFamily::IPv6, newIpv6);
}

void IceCandidateGathererTurnServerBase::PermitNewPeers(const IceCandidateGathererContextPtr& context,
                                                        Stun::StunAddressFamily family,
                                                        const std::vector<Stun::StunAddress>& addresses)
{
    // The peer lists are not kept per stream, so the new addresses go to matching allocations of
    // all streams.
    for (const Allocations::value_type& allocation : m_allocations)
        if (TakesPermissions(allocation.second) && allocation.second->GetAddressFamily() == family)
            context->TurnClient->CreatePermission(allocation.first, addresses,
                                                  boost::bind(&IceCandidateGathererTurnServerBase::OnPermissionCreated,
                                                              WeakSelf(this), boost::placeholders::_1));
}

// A permission that fails only means the peer's checks do not get through this relay.
void IceCandidateGathererTurnServerBase::OnPermissionCreated(const boost::system::error_code&) {}

IIceLocalCandidatePtr IceCandidateGathererTurnServerBase::CreateServerReflexiveCandidate(
    const IceCandidateGathererContextPtr& context, const IIceLocalCandidatePtr& hostCandidate,
    const Stun::StunEndPoint& mapped)
{
    return MakeIceServerReflexiveCandidate(context, hostCandidate, mapped, GetServerAddressFor(hostCandidate));
}

void IceCandidateGathererTurnServerBase::OnRelayedPairSelected(const IceCandidateGathererContextPtr&,
                                                               const IIceCandidatePairPtr&, const Stun::StunTransportId&)
{
}

// Finds the route behind each selected relayed pair and passes both to OnRelayedPairSelected. No
// allocation is released here; that is left to ReleaseUnselectedImpl.
void IceCandidateGathererTurnServerBase::OnChecksCompletedImpl(const IceCandidateGathererContextPtr& context,
                                                               std::int32_t, const std::vector<IIceCandidatePairPtr>& selected)
{
    for (const IIceCandidatePairPtr& pair : selected)
    {
        const IIceLocalCandidatePtr& local = pair->GetLocalCandidate();
        if (local->GetTransport() != m_transportType || local->GetType() != IceCandidateType::Relayed)
            continue;
        // The map is keyed by route, so the candidate is sought among the values and must be the
        // very object recorded there. A relayed candidate of another gatherer, such as a Teredo
        // one over TCP, is not found and is passed over.
        const auto allocation =
            std::find_if(m_allocations.begin(), m_allocations.end(),
                         [&](const Allocations::value_type& entry) { return entry.second == local; });
        if (allocation != m_allocations.end())
            OnRelayedPairSelected(context, pair, allocation->first);
    }
}

// Splits the stream's allocations into those a selected pair uses and the rest. With known peers
// A, B and C of one family and one of three allocations selected towards A, two are released and
// the third loses its permissions for B and C.
void IceCandidateGathererTurnServerBase::ReleaseUnselectedImpl(const IceCandidateGathererContextPtr& context,
                                                               std::int32_t streamId,
                                                               const std::vector<IIceCandidatePairPtr>& selected)
{
    std::vector<Stun::StunAddress> keep;
    std::vector<Stun::StunTransportId> release;
    // Routes are only collected here, because releasing one erases its entry from the map being
    // walked.
    for (const Allocations::value_type& allocation : m_allocations)
    {
        if (allocation.second->GetStreamId() != streamId)
            continue;
        const auto pair = std::find_if(selected.begin(), selected.end(), [&](const IIceCandidatePairPtr& p) {
            return p->GetLocalCandidate() == allocation.second;
        });
        // The address of the chosen peer is kept, so that the pair in use does not lose its
        // permission.
        if (pair != selected.end())
            keep.push_back((*pair)->GetRemoteCandidate()->GetEndPoint());
        else
            release.push_back(allocation.first);
    }
    // The released allocations leave the map first, so the removals below reach only those that
    // stay.
    ReleaseAllocations(context, release);
    // The keep list may mix both families; an address of the other family matches nothing in the
    // list it is compared with.
    RemoveUnusedPermissions(context, streamId, Stun::StunAddressFamily::IPv4, m_permittedIpv4Peers, keep);
    RemoveUnusedPermissions(context, streamId, Stun::StunAddressFamily::IPv6, m_permittedIpv6Peers, keep);
    if (m_stunServerGatherer)
        m_stunServerGatherer->ReleaseUnselected(context, streamId, selected);
}

void IceCandidateGathererTurnServerBase::RemoveUnusedPermissions(const IceCandidateGathererContextPtr& context,
                                                                 std::int32_t streamId, Stun::StunAddressFamily family,
                                                                 const std::vector<Stun::StunAddress>& peers,
                                                                 const std::vector<Stun::StunAddress>& keep)
{
    std::vector<Stun::StunAddress> stale;
    for (const Stun::StunAddress& peer : peers)
        if (!Contains(keep, peer))
            stale.push_back(peer);
    if (stale.empty())
        return;
    // The peer lists stay: a later allocation of another stream still wants them.
    for (const Allocations::value_type& allocation : m_allocations)
        if (allocation.second->GetStreamId() == streamId && allocation.second->GetAddressFamily() == family &&
            TakesPermissions(allocation.second))
            context->TurnClient->RemovePermission(allocation.first, stale);
}

void IceCandidateGathererTurnServerBase::ReleaseAllocations(const IceCandidateGathererContextPtr& context,
                                                            const std::vector<Stun::StunTransportId>& routes)
{
    for (const Stun::StunTransportId& route : routes)
    {
        // The route must not refer to a key inside the map: this line would destroy it while the
        // next still needs it. Both callers pass copies.
        m_allocations.erase(route);
        context->TurnClient->ReleaseAllocation(route);
    }
}

// A stopped stream keeps nothing, not even the allocation of a selected pair. One still under way
// is not in the map yet; OnAllocateCompleted gives it back on finding the stream finished.
void IceCandidateGathererTurnServerBase::OnStreamStoppedImpl(const IceCandidateGathererContextPtr& context,
                                                             std::int32_t streamId)
{
    std::vector<Stun::StunTransportId> release;
    for (const Allocations::value_type& allocation : m_allocations)
        if (allocation.second->GetStreamId() == streamId)
            release.push_back(allocation.first);
    // Permissions need no removal of their own, since they end with their allocation.
    ReleaseAllocations(context, release);
    if (m_stunServerGatherer)
        m_stunServerGatherer->OnStreamStopped(context, streamId);
}

void IceCandidateGathererTurnServerBase::StopImpl()
{
    // There is an inner gatherer to stop only once UseServer has set a server.
    if (m_stunServerGatherer)
        m_stunServerGatherer->Stop();
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
