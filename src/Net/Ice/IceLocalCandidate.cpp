/*
 * Implements local candidates, either made on a socket or derived from another candidate, and the
 * walk from a derived one back to its origin. A derived candidate keeps a shared pointer to its
 * base, so the chain below it stays alive. GetBaseCandidate and GetRootCandidate follow that chain
 * by recursion and differ in where they stop.
 */
#include "Net/Ice/IceLocalCandidate.h"

#include "Net/Ice/IIceCandidateManager.h"

namespace Tavrin {
namespace Net {
namespace Ice {

namespace {

// A base on a transport other than TCP gives no TCP type, whatever its own GetTcpType would
// return.
boost::optional<IceTcpType> TcpTypeOf(const IIceLocalCandidatePtr& base)
{
    return base->GetTransport() == Stun::StunProtocolType::Tcp ? base->GetTcpType() : boost::none;
}

} // namespace

// m_base stays null here, which makes the candidate its own base and its own root.
IceLocalCandidate::IceLocalCandidate(std::int32_t streamId, std::int32_t componentId, const std::string& foundation,
                                     Stun::StunProtocolType transport, IceCandidateType type,
                                     IceCandidateType preferenceType, const boost::optional<IceTcpType>& tcpType,
                                     std::uint32_t priority, const Stun::StunAddress& address, std::uint16_t port,
                                     const IIceCandidateManagerPtr& candidateManager)
    : IceCandidate(streamId, componentId, foundation, transport, type, tcpType, priority, address, port, address,
                   port),
      m_preferenceType(preferenceType), m_candidateManager(candidateManager)
{
}

// The base is read in the initialiser list, so it must not be null.
IceLocalCandidate::IceLocalCandidate(const IIceLocalCandidatePtr& base, const std::string& foundation,
                                     IceCandidateType type, IceCandidateType preferenceType, std::uint32_t priority,
                                     const Stun::StunAddress& address, std::uint16_t port)
    : IceCandidate(base->GetStreamId(), base->GetComponentId(), foundation, base->GetTransport(), type,
                   TcpTypeOf(base), priority, address, port, base->GetEndPoint(), base->GetPort()),
      m_preferenceType(preferenceType), m_base(base), m_candidateManager(base->GetCandidateManager())
{
}

IceLocalCandidate::IceLocalCandidate(const IIceLocalCandidatePtr& base, const std::string& foundation,
                                     IceCandidateType type, IceCandidateType preferenceType, std::uint32_t priority,
                                     const Stun::StunAddress& address, std::uint16_t port,
                                     const Stun::StunAddress& relatedAddress, std::uint16_t relatedPort,
                                     const IIceCandidateManagerPtr& candidateManager)
    : IceCandidate(base->GetStreamId(), base->GetComponentId(), foundation, base->GetTransport(), type,
                   TcpTypeOf(base), priority, address, port, relatedAddress, relatedPort),
      m_preferenceType(preferenceType), m_base(base), m_candidateManager(candidateManager)
{
}

// In a const method shared_from_this yields a pointer to const; the cast gives back the mutable
// interface, through which a caller can, for instance, raise the priority.
IIceLocalCandidatePtr IceLocalCandidate::Self() const
{
    // Throws boost::bad_weak_ptr when no shared pointer owns the candidate.
    return boost::const_pointer_cast<IceLocalCandidate>(shared_from_this());
}

IIceLocalCandidatePtr IceLocalCandidate::GetBaseCandidate() const
{
    const IceCandidateType type = GetType();
    // Only reflexive candidates pass the question on, so a relayed one is its own base although it
    // has m_base set. For a peer-reflexive candidate on a relayed one on a host one, this returns
    // the relayed one and GetRootCandidate the host one.
    if (m_base && (type == IceCandidateType::ServerReflexive || type == IceCandidateType::PeerReflexive))
        return m_base->GetBaseCandidate();
    return Self();
}

IIceLocalCandidatePtr IceLocalCandidate::GetRootCandidate() const
{
    if (m_base)
        return m_base->GetRootCandidate();
    return Self();
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
