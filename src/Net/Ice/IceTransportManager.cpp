/*
 * Keeps the table of transports that local candidates own, with the route that connects each one
 * to the STUN client. UDP records are keyed by the local end point, TCP records by the whole local
 * and remote pair, and lookups follow the same split. Registering creates a route or hands an
 * existing one to a new candidate; unregistering and the two release methods drop records, and
 * with them the manager's share of the route. One mutex guards both maps, and calls into candidate
 * pairs must be made before it is taken.
 */
#include "Net/Ice/IceTransportManager.h"

#include "Net/Ice/IIceCandidatePair.h"
#include "Utility/Threading/LockLevel.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/make_shared.hpp>

#include <algorithm>

namespace Tavrin {
namespace Net {
namespace Ice {

namespace {

// Erases the records of the stream that keep returns false for; records of other
// streams stay.
template <class Map, class Keep>
void EraseStreamRecords(Map& records, std::int32_t streamId, Keep keep)
{
    for (typename Map::iterator it = records.begin(); it != records.end();)
    {
        // A record must hold a non-null candidate, as it is dereferenced here for its stream.
        // Erasing returns the next iterator, so the loop steps forward itself only over records
        // that stay.
        if (it->second.candidate->GetStreamId() == streamId && !keep(it->first))
            it = records.erase(it);
        else
            ++it;
    }
}

// A known transport keeps its route (and the route's options) and takes the new
// candidate. A new route registers itself as it is made: one that throws leaves no
// record behind.
template <class Map, class MakeRoute>
void Register(Map& records, const typename Map::key_type& key, const IIceLocalCandidatePtr& candidate,
              MakeRoute makeRoute)
{
    const typename Map::iterator found = records.find(key);
    if (found != records.end())
    {
        // makeRoute is not called here, so registering the same key twice does not register a
        // second route with the STUN client.
        found->second.candidate = candidate;
        return;
    }
    typename Map::mapped_type record;
    record.route = makeRoute();
    record.candidate = candidate;
    records.emplace(key, record);
}

} // namespace

IceTransportManager::IceTransportManager(const Stun::IStunClientPtr& stunClient)
    : m_mutex(TAVRIN_SOURCE_LOCATION, NetLockLevel(4400))
    , m_stunClient(stunClient)
{
}

// The record maps are declared after m_stunClient and are therefore destroyed before it, so the
// routes are released while the manager still holds the client.
IceTransportManager::~IceTransportManager() = default;

Stun::StunRouteOptions IceTransportManager::GetRouteOptions(const IIceLocalCandidatePtr& candidate)
{
    Stun::StunRouteOptions options;
    // A host or server-reflexive candidate gives true, a relayed one false. The candidate must not
    // be null.
    options.createTransport = candidate->GetPreferenceType() != IceCandidateType::Relayed;
    options.requireFingerprint = true;
    return options;
}

// The returned pointer points into a map record and is good only while the mutex stays held;
// callers copy the candidate before they unlock.
const IIceLocalCandidatePtr* IceTransportManager::FindCandidate(const Stun::StunTransportId& transportId) const
{
    switch (transportId.GetProtocolType())
    {
    case Stun::StunProtocolType::Udp:
    {
        // One UDP socket talks to many remotes, so the remote end of the id plays no part: ids
        // with the same local end and different remotes find the same record.
        const UdpRecords::const_iterator it = m_udpRecords.find(transportId.local);
        return it == m_udpRecords.end() ? nullptr : &it->second.candidate;
    }
    case Stun::StunProtocolType::Tcp:
    {
        // A TCP connection belongs to one remote, so both ends must match.
        const TcpRecords::const_iterator it = m_tcpRecords.find(transportId);
        return it == m_tcpRecords.end() ? nullptr : &it->second.candidate;
    }
    }
    return nullptr;
}

bool IceTransportManager::HasLocalCandidate(const Stun::StunTransportId& transportId) const
{
    Threading::ScopedLock lock(m_mutex);
    return FindCandidate(transportId) != nullptr;
}

IIceLocalCandidatePtr IceTransportManager::GetLocalCandidate(const Stun::StunTransportId& transportId) const
{
    Threading::ScopedLock lock(m_mutex);
    const IIceLocalCandidatePtr* candidate = FindCandidate(transportId);
    // The shared pointer is copied under the lock, so the candidate stays alive for the caller
    // even if its record is erased right afterwards.
    return candidate ? *candidate : IIceLocalCandidatePtr();
}

// Finds the real local port of a TCP connection when just the local address is known, as with an
// actively opening end. A connection from port 50000 to the given remote yields 50000; with
// several matches the first in map order wins, and 0 means there is none.
std::uint16_t IceTransportManager::GetLocalPort(const Stun::StunAddress& localAddress,
                                                const Stun::StunEndPoint& remote) const
{
    Threading::ScopedLock lock(m_mutex);
    for (const TcpRecords::value_type& record : m_tcpRecords)
    {
        if (record.first.local.GetAddress() == localAddress && record.first.remote == remote)
            return record.first.local.GetPort();
    }
    return 0;
}

// The mirror of GetLocalPort: the local end must match in full, the remote one by address alone,
// and 0 again means no such connection.
std::uint16_t IceTransportManager::GetRemotePort(const Stun::StunEndPoint& local,
                                                 const Stun::StunAddress& remoteAddress) const
{
    Threading::ScopedLock lock(m_mutex);
    for (const TcpRecords::value_type& record : m_tcpRecords)
    {
        if (record.first.local == local && record.first.remote.GetAddress() == remoteAddress)
            return record.first.remote.GetPort();
    }
    return 0;
}

void IceTransportManager::RegisterUdpTransport(const Stun::StunEndPoint& local, const IIceLocalCandidatePtr& candidate)
{
    Threading::ScopedLock lock(m_mutex);
    // The lambda captures by reference, which is sound because Register calls it before returning,
    // if at all. The route is made with the mutex held, so two threads cannot both create one for
    // the same end point.
    Register(m_udpRecords, local, candidate, [this, &local, &candidate] {
        return boost::make_shared<Stun::StunHalfRoute>(m_stunClient, local, GetRouteOptions(candidate));
    });
}

void IceTransportManager::RegisterTcpTransport(const Stun::StunEndPoint& local, const Stun::StunEndPoint& remote,
                                               const IIceLocalCandidatePtr& candidate)
{
    const Stun::StunTransportId transportId(local, remote);
    Threading::ScopedLock lock(m_mutex);
    Register(m_tcpRecords, transportId, candidate, [this, &transportId, &candidate] {
        return boost::make_shared<Stun::StunFullRoute>(m_stunClient, transportId, GetRouteOptions(candidate));
    });
}

void IceTransportManager::UnregisterUdpTransport(const Stun::StunEndPoint& local)
{
    Threading::ScopedLock lock(m_mutex);
    // An unknown end point is no error: erase then does nothing. A route that someone has fetched
    // lives on until that holder lets go.
    m_udpRecords.erase(local);
}

void IceTransportManager::UnregisterTcpTransport(const Stun::StunEndPoint& local, const Stun::StunEndPoint& remote)
{
    const Stun::StunTransportId transportId(local, remote);
    Threading::ScopedLock lock(m_mutex);
    m_tcpRecords.erase(transportId);
}

// Drops the stream's transports that none of the selected pairs uses. With an empty selection this
// removes the same records as ReleaseStream.
void IceTransportManager::ReleaseUnselected(std::int32_t streamId, const std::vector<IIceCandidatePairPtr>& selected)
{
    // The pairs' candidate managers come back into GetLocalPort and GetRemotePort.
    const IIceTransportManagerPtr self = shared_from_this();
    std::vector<Stun::StunTransportId> kept;
    kept.reserve(selected.size());
    // The mapped ids are collected before the mutex is taken, because GetLocalPort and
    // GetRemotePort lock it themselves.
    for (const IIceCandidatePairPtr& pair : selected)
        kept.push_back(pair->GetMappedTransportId(self));

    Threading::ScopedLock lock(m_mutex);
    EraseStreamRecords(m_udpRecords, streamId, [&kept](const Stun::StunEndPoint& local) {
        // The local end decides for UDP, so two selected pairs on one socket keep its single
        // record.
        return std::any_of(kept.begin(), kept.end(),
                           [&local](const Stun::StunTransportId& id) { return id.local == local; });
    });
    EraseStreamRecords(m_tcpRecords, streamId, [&kept](const Stun::StunTransportId& transportId) {
        // For TCP the whole mapped id must match: another connection from the same local address
        // to a different remote is dropped.
        return std::find(kept.begin(), kept.end(), transportId) != kept.end();
    });
}

void IceTransportManager::ReleaseStream(std::int32_t streamId)
{
    Threading::ScopedLock lock(m_mutex);
    // Generic, because the two maps have different key types; answering false for each key drops
    // all records of the stream.
    const auto none = [](const auto&) { return false; };
    EraseStreamRecords(m_udpRecords, streamId, none);
    EraseStreamRecords(m_tcpRecords, streamId, none);
}

// Looks in the UDP records whatever the protocol of the id and returns null when nothing matches.
// The caller shares the route, so it can outlast its record.
Stun::StunHalfRoutePtr IceTransportManager::GetHalfRoute(const Stun::StunTransportId& transportId) const
{
    Threading::ScopedLock lock(m_mutex);
    const UdpRecords::const_iterator it = m_udpRecords.find(transportId.local);
    return it == m_udpRecords.end() ? Stun::StunHalfRoutePtr() : it->second.route;
}

Stun::StunFullRoutePtr IceTransportManager::GetFullRoute(const Stun::StunTransportId& transportId) const
{
    Threading::ScopedLock lock(m_mutex);
    const TcpRecords::const_iterator it = m_tcpRecords.find(transportId);
    return it == m_tcpRecords.end() ? Stun::StunFullRoutePtr() : it->second.route;
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
