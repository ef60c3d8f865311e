#pragma once

#include "Net/Ice/IIceCandidatePairFwd.h"
#include "Net/Ice/IIceLocalCandidate.h"
#include "Net/Ice/IIceTransportManagerFwd.h"
#include "Net/Stun/StunAddress.h"
#include "Net/Stun/StunEndPoint.h"
#include "Net/Stun/StunFullRoute.h"
#include "Net/Stun/StunHalfRoute.h"
#include "Net/Stun/StunTransportId.h"

#include <boost/noncopyable.hpp>

#include <cstdint>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {

// The agent's registry of the STUN transports that belong to its local candidates:
// a UDP socket is named by its local endpoint, a TCP connection by both its ends.
// Each registered transport has one route that makes the shared STUN transport
// manager deliver its STUN traffic to the agent's STUN stack; the route lives as
// long as the record and whoever fetched it.
//
// A lookup by transport id goes by the id's protocol: a UDP id finds the record of
// its local endpoint whatever its remote, a TCP id the record of the whole id.
// Nothing reports an error: what is not found is false, empty or port 0. Every
// operation may be called from any thread, also while the caller holds the agent's
// or a gatherer's mutex.
class IIceTransportManager : private boost::noncopyable
{
public:
    virtual ~IIceTransportManager() = default;

    virtual bool HasLocalCandidate(const Stun::StunTransportId& transportId) const = 0;
    virtual IIceLocalCandidatePtr GetLocalCandidate(const Stun::StunTransportId& transportId) const = 0;
    // The local port of the first TCP record, in transport id order, from that local
    // address to that remote; 0 when none (resolves the port 9 of an active open).
    virtual std::uint16_t GetLocalPort(const Stun::StunAddress& localAddress,
                                       const Stun::StunEndPoint& remote) const = 0;
    // The remote port of the first TCP record, in transport id order, from that local
    // endpoint to that remote address; 0 when none (a passive open's port 9).
    virtual std::uint16_t GetRemotePort(const Stun::StunEndPoint& local,
                                        const Stun::StunAddress& remoteAddress) const = 0;
    // Records the candidate as the owner of the transport. A transport registered
    // before keeps its route (and the route's options) and takes the new candidate.
    virtual void RegisterUdpTransport(const Stun::StunEndPoint& local, const IIceLocalCandidatePtr& candidate) = 0;
    virtual void RegisterTcpTransport(const Stun::StunEndPoint& local, const Stun::StunEndPoint& remote,
                                      const IIceLocalCandidatePtr& candidate) = 0;
    virtual void UnregisterUdpTransport(const Stun::StunEndPoint& local) = 0;
    virtual void UnregisterTcpTransport(const Stun::StunEndPoint& local, const Stun::StunEndPoint& remote) = 0;
    // Drops every record of the stream except those that carry a selected pair: the
    // UDP records at the local endpoint of a pair's mapped transport id and the TCP
    // records of a pair's mapped transport id. The pairs' ids are asked for before
    // the manager's lock is taken (their candidate managers call back in).
    virtual void ReleaseUnselected(std::int32_t streamId, const std::vector<IIceCandidatePairPtr>& selected) = 0;
    // Drops every record of the stream.
    virtual void ReleaseStream(std::int32_t streamId) = 0;
    virtual Stun::StunHalfRoutePtr GetHalfRoute(const Stun::StunTransportId& transportId) const = 0;
    virtual Stun::StunFullRoutePtr GetFullRoute(const Stun::StunTransportId& transportId) const = 0;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
