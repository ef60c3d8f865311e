#pragma once

#include "Net/Ice/IceCandidateGathererRemoteServerBase.h"
#include "Net/Stun/StunEndPoint.h"
#include "Net/Stun/StunFullRoute.h"
#include "Net/Stun/StunProtocolType.h"

#include <boost/optional/optional.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {
struct StunRequestResult;
}

namespace Ice {

// What every STUN-server gatherer shares: a server passes its test when a Binding
// request over a transport of its own is answered with a success response (whatever
// it carries); the selected server's addresses are kept as STUN endpoints of the
// gatherer's transport; and each Host candidate of that transport whose address
// family has a server goes to GatherFromHostCandidate.
class IceCandidateGathererStunServerBase : public IceCandidateGathererRemoteServerBase
{
protected:
    IceCandidateGathererStunServerBase(IO::io_service& service, Stun::StunProtocolType protocol,
                                       const IceRemoteServersLocator& locator, const Utility::Utf8String& logPrefix);

    void OnLocalCandidatesImpl(const IceCandidateGathererContextPtr& context,
                               const std::vector<IIceLocalCandidatePtr>& candidates) override;
    void TestServer(const IceCandidateGathererContextPtr& context, const IPEndPoint& address,
                    const ServerTestHandler& handler) override;
    void UseServer(const boost::optional<IPEndPoint>& ipv4, const boost::optional<IPEndPoint>& ipv6) override;
    // Under the mutex, for each eligible host candidate; must not block.
    virtual void GatherFromHostCandidate(const IceCandidateGathererContextPtr& context,
                                         const IIceLocalCandidatePtr& hostCandidate) = 0;

    // Pushes one Binding request from the host candidate's own endpoint to the
    // selected server onto the agent's STUN activity queue; its answer goes to
    // a server-reflexive candidate when the mapped endpoint differs from the host's:
    // for TCP with the host's TCP type, both with the host's candidate manager.
    // Under the mutex.
    void QueueBindingRequest(const IceCandidateGathererContextPtr& context, const IIceLocalCandidatePtr& hostCandidate);
    // While requests queued or sent have answers not handled yet.
    bool IsGatheringImpl() override;
    Stun::StunProtocolType GetProtocol() const { return m_protocol; }
    // The selected server of the host candidate's family (IPv6 for anything not
    // IPv4); set before any host candidate is handed over.
    const boost::optional<Stun::StunEndPoint>& GetServerFor(const IIceLocalCandidatePtr& hostCandidate) const;

private:
    void OnTestTransportReady(const boost::system::error_code& error, const Stun::IStunTransportProtocolPtr& transport,
                              const Stun::StunEndPoint& server, const IceCandidateGathererContextWeakPtr& weakContext,
                              const ServerTestHandler& handler);
    void OnTestResponse(const Stun::StunRequestResult& result, const Stun::StunFullRoutePtr& route,
                        const IceCandidateGathererContextWeakPtr& weakContext, const ServerTestHandler& handler);
    void SendBindingRequest(const IceCandidateGathererContextWeakPtr& weakContext,
                            const IIceLocalCandidatePtr& hostCandidate);
    void OnBindingResponse(const Stun::StunRequestResult& result, const IceCandidateGathererContextWeakPtr& weakContext,
                           const IIceLocalCandidatePtr& hostCandidate, const Stun::StunFullRoutePtr& route);

    const Stun::StunProtocolType m_protocol;
    std::int32_t m_pending;
    boost::optional<Stun::StunEndPoint> m_ipv4Server;
    boost::optional<Stun::StunEndPoint> m_ipv6Server;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
