/*
 * Declares the candidate whose identity is fixed at construction while its rating and origin may
 * change later. SetPriority and Update are the two ways to change it, and both also drop the
 * cached text that ToString fills.
 */
#pragma once

#include "Net/Ice/IIceCandidate.h"

namespace Tavrin {
namespace Net {
namespace Ice {

// The virtual base lets a derived class that also implements another interface built virtually on
// IIceCandidate end up with a single IIceCandidate part.
class IceCandidate : public virtual IIceCandidate
{
public:
    // The related address and port are taken for every type; nothing here checks them against the
    // type.
    IceCandidate(std::int32_t streamId, std::int32_t componentId, const std::string& foundation,
                 Stun::StunProtocolType transport, IceCandidateType type, const boost::optional<IceTcpType>& tcpType,
                 std::uint32_t priority, const Stun::StunAddress& address, std::uint16_t port,
                 const Stun::StunAddress& relatedAddress, std::uint16_t relatedPort);

    std::int32_t GetStreamId() const override { return m_streamId; }
    std::int32_t GetComponentId() const override { return m_componentId; }
    const std::string& GetFoundation() const override { return m_foundation; }
    IceCandidateType GetType() const override { return m_type; }
    boost::optional<IceTcpType> GetTcpType() const override;
    std::uint32_t GetPriority() const override { return m_priority; }
    Stun::StunAddressFamily GetAddressFamily() const override;
    Stun::StunProtocolType GetTransport() const override { return m_transport; }
    const Stun::StunAddress& GetEndPoint() const override { return m_address; }
    std::uint16_t GetPort() const override { return m_port; }
    const Stun::StunAddress& GetRelatedEndPoint() const override { return m_relatedAddress; }
    std::uint16_t GetRelatedPort() const override { return m_relatedPort; }
    const Stun::StunAddress& GetBaseEndPoint() const override;
    const std::string& ToString() const override;
    void SetPriority(std::uint32_t priority) override;
    void Update(const std::string& foundation, IceCandidateType type, std::uint32_t priority,
                const Stun::StunAddress& relatedAddress, std::uint16_t relatedPort) override;

    // The text form from the foundation on; a pair's text shows its candidates
    // without the transport, which the pair names once.
    static void AppendDescription(const IIceCandidate& candidate, bool withTransport, std::string& text);

private:
    // The const members can be read without regard to Update; the others may differ between two
    // calls.
    const std::int32_t m_streamId;
    const std::int32_t m_componentId;
    std::string m_foundation;
    const Stun::StunProtocolType m_transport;
    IceCandidateType m_type;
    const boost::optional<IceTcpType> m_tcpType;
    std::uint32_t m_priority;
    const Stun::StunAddress m_address;
    const std::uint16_t m_port;
    // Serves as the base address of a reflexive candidate, so Update sets it together with the
    // type to keep GetBaseEndPoint consistent.
    Stun::StunAddress m_relatedAddress;
    std::uint16_t m_relatedPort;
    // The cached result of ToString, empty until it is asked for; mutable because that call is
    // const.
    mutable std::string m_text;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
