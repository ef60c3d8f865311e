#pragma once

#include "Net/Ice/IIceLocalCandidate.h"
#include "Net/Ice/IceCandidate.h"

#include <boost/enable_shared_from_this.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

// Owned through a shared pointer only: GetBaseCandidate and GetRootCandidate hand
// out the candidate itself and throw boost::bad_weak_ptr otherwise.
class IceLocalCandidate : public IceCandidate,
                          public IIceLocalCandidate,
                          public boost::enable_shared_from_this<IceLocalCandidate>
{
public:
    // Made on a local socket: the related address and port are its own.
    IceLocalCandidate(std::int32_t streamId, std::int32_t componentId, const std::string& foundation,
                      Stun::StunProtocolType transport, IceCandidateType type, IceCandidateType preferenceType,
                      const boost::optional<IceTcpType>& tcpType, std::uint32_t priority,
                      const Stun::StunAddress& address, std::uint16_t port,
                      const IIceCandidateManagerPtr& candidateManager);
    // Reflexive, derived from base: stream, component, transport, TCP type and
    // manager are the base's, the related address and port the base's address.
    IceLocalCandidate(const IIceLocalCandidatePtr& base, const std::string& foundation, IceCandidateType type,
                      IceCandidateType preferenceType, std::uint32_t priority, const Stun::StunAddress& address,
                      std::uint16_t port);
    // Relayed, derived from base: stream, component, transport and TCP type are the
    // base's; the related address and port and the manager are the ones given.
    IceLocalCandidate(const IIceLocalCandidatePtr& base, const std::string& foundation, IceCandidateType type,
                      IceCandidateType preferenceType, std::uint32_t priority, const Stun::StunAddress& address,
                      std::uint16_t port, const Stun::StunAddress& relatedAddress, std::uint16_t relatedPort,
                      const IIceCandidateManagerPtr& candidateManager);

    IceCandidateType GetPreferenceType() const override { return m_preferenceType; }
    IIceLocalCandidatePtr GetBaseCandidate() const override;
    IIceLocalCandidatePtr GetRootCandidate() const override;
    const IIceCandidateManagerPtr& GetCandidateManager() const override { return m_candidateManager; }

private:
    IIceLocalCandidatePtr Self() const;

    const IceCandidateType m_preferenceType;
    const IIceLocalCandidatePtr m_base;
    const IIceCandidateManagerPtr m_candidateManager;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
