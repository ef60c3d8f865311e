#pragma once

#include "Net/Ice/IIceTransportManager.h"
#include "Net/Ice/IceTransportRecord.h"
#include "Net/Stun/IStunClient.h"
#include "Net/Stun/StunRouteOptions.h"
#include "Utility/Threading/HierarchicalMutex.h"

#include <boost/enable_shared_from_this.hpp>

#include <map>

namespace Tavrin {
namespace Net {
namespace Ice {

// Routes are registered through the STUN client given (the agent's STUN agent), so
// the traffic of every registered transport reaches the ICE STUN stack. Made with
// boost::make_shared: ReleaseUnselected hands the pairs a shared pointer to it.
class IceTransportManager : public IIceTransportManager, public boost::enable_shared_from_this<IceTransportManager>
{
public:
    explicit IceTransportManager(const Stun::IStunClientPtr& stunClient);
    ~IceTransportManager() override;

    // A relayed candidate's transport lives in the TURN client, which the STUN
    // transport manager cannot open again; every check needs a FINGERPRINT.
    static Stun::StunRouteOptions GetRouteOptions(const IIceLocalCandidatePtr& candidate);

    bool HasLocalCandidate(const Stun::StunTransportId& transportId) const override;
    IIceLocalCandidatePtr GetLocalCandidate(const Stun::StunTransportId& transportId) const override;
    std::uint16_t GetLocalPort(const Stun::StunAddress& localAddress, const Stun::StunEndPoint& remote) const override;
    std::uint16_t GetRemotePort(const Stun::StunEndPoint& local, const Stun::StunAddress& remoteAddress) const override;
    void RegisterUdpTransport(const Stun::StunEndPoint& local, const IIceLocalCandidatePtr& candidate) override;
    void RegisterTcpTransport(const Stun::StunEndPoint& local, const Stun::StunEndPoint& remote,
                              const IIceLocalCandidatePtr& candidate) override;
    void UnregisterUdpTransport(const Stun::StunEndPoint& local) override;
    void UnregisterTcpTransport(const Stun::StunEndPoint& local, const Stun::StunEndPoint& remote) override;
    void ReleaseUnselected(std::int32_t streamId, const std::vector<IIceCandidatePairPtr>& selected) override;
    void ReleaseStream(std::int32_t streamId) override;
    Stun::StunHalfRoutePtr GetHalfRoute(const Stun::StunTransportId& transportId) const override;
    Stun::StunFullRoutePtr GetFullRoute(const Stun::StunTransportId& transportId) const override;

private:
    typedef IceTransportRecord<Stun::StunHalfRoutePtr> UdpRecord;
    typedef IceTransportRecord<Stun::StunFullRoutePtr> TcpRecord;
    typedef std::map<Stun::StunEndPoint, UdpRecord> UdpRecords;
    typedef std::map<Stun::StunTransportId, TcpRecord> TcpRecords;

    // The candidate of the record a lookup by id finds, or null; under the mutex.
    const IIceLocalCandidatePtr* FindCandidate(const Stun::StunTransportId& transportId) const;

    // Level 40,004,400: making and dropping routes locks the STUN client and the
    // STUN transport manager, which lie lower.
    mutable Utility::HierarchicalMutex m_mutex;
    const Stun::IStunClientPtr m_stunClient;
    UdpRecords m_udpRecords;
    TcpRecords m_tcpRecords;
};

typedef boost::shared_ptr<IceTransportManager> IceTransportManagerPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
