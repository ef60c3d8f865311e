/*
 * Holds the data of one ICE candidate and renders it as text for display. ToString builds the text
 * on first use from the stream, the component and AppendDescription, and keeps it in m_text.
 * Whatever changes a field shown there has to clear m_text, as SetPriority and Update do, or the
 * old text would be returned.
 */
#include "Net/Ice/IceCandidate.h"

#include <cstdio>

namespace Tavrin {
namespace Net {
namespace Ice {

IceCandidate::IceCandidate(std::int32_t streamId, std::int32_t componentId, const std::string& foundation,
                           Stun::StunProtocolType transport, IceCandidateType type,
                           const boost::optional<IceTcpType>& tcpType, std::uint32_t priority,
                           const Stun::StunAddress& address, std::uint16_t port,
                           const Stun::StunAddress& relatedAddress, std::uint16_t relatedPort)
    : m_streamId(streamId), m_componentId(componentId), m_foundation(foundation), m_transport(transport),
      m_type(type), m_tcpType(tcpType), m_priority(priority), m_address(address), m_port(port),
      m_relatedAddress(relatedAddress), m_relatedPort(relatedPort)
{
}

boost::optional<IceTcpType> IceCandidate::GetTcpType() const
{
    // A UDP candidate has no TCP type, whatever its maker passed.
    if (m_transport != Stun::StunProtocolType::Tcp)
        return boost::none;
    return m_tcpType;
}

Stun::StunAddressFamily IceCandidate::GetAddressFamily() const
{
    return m_address.IsIPv6() ? Stun::StunAddressFamily::IPv6 : Stun::StunAddressFamily::IPv4;
}

const Stun::StunAddress& IceCandidate::GetBaseEndPoint() const
{
    // Reflexive candidates are sent from the address they were learned through, which is held as
    // the related address; host and relayed candidates are their own base.
    if (m_type == IceCandidateType::ServerReflexive || m_type == IceCandidateType::PeerReflexive)
        return m_relatedAddress;
    return m_address;
}

void IceCandidate::AppendDescription(const IIceCandidate& candidate, bool withTransport, std::string& text)
{
    text += candidate.GetFoundation();
    if (withTransport)
        text += candidate.GetTransport() == Stun::StunProtocolType::Udp ? " UDP " : " TCP ";
    else
        text += ' ';
    text += CandidateTypeToString(candidate.GetType());
    if (candidate.GetTransport() == Stun::StunProtocolType::Tcp)
    {
        const boost::optional<IceTcpType> tcpType = candidate.GetTcpType();
        text += ' ';
        text += tcpType ? TcpTypeToString(*tcpType) : TcpTypeToString(static_cast<IceTcpType>(-1));
    }
    // Two spaces, eight hex digits and the terminator take 11 of the 16 bytes. A priority of
    // 2130706431 is printed as 7EFFFFFF, and small values are padded with zeros to the same width.
    char priority[16];
    std::snprintf(priority, sizeof priority, " %08X ", static_cast<unsigned>(candidate.GetPriority()));
    text += priority;
    text += candidate.GetEndPoint().ToString();
    text += ' ';
    text += std::to_string(candidate.GetPort());
    // A host candidate's related address is left out of the text even if one was passed in.
    if (candidate.GetType() != IceCandidateType::Host)
    {
        text += ' ';
        text += candidate.GetRelatedEndPoint().ToString();
        text += ' ';
        text += std::to_string(candidate.GetRelatedPort());
    }
}

const std::string& IceCandidate::ToString() const
{
    // An empty string can mark "not built" because a finished text holds at least the two ids and
    // spaces. The call is const but writes the cache, so threads sharing a candidate need a lock
    // of their own. The returned reference is to the cache, which SetPriority and Update empty.
    if (m_text.empty())
    {
        std::string text = std::to_string(m_streamId);
        text += ' ';
        text += std::to_string(m_componentId);
        text += ' ';
        AppendDescription(*this, true, text);
        m_text.swap(text);
    }
    return m_text;
}

void IceCandidate::SetPriority(std::uint32_t priority)
{
    m_priority = priority;
    m_text.clear();
}

// Replaces what may be learned later about a candidate. Its ids, transport, TCP type, address and
// port are const members and stay as constructed.
void IceCandidate::Update(const std::string& foundation, IceCandidateType type, std::uint32_t priority,
                          const Stun::StunAddress& relatedAddress, std::uint16_t relatedPort)
{
    m_foundation = foundation;
    m_type = type;
    m_priority = priority;
    m_relatedAddress = relatedAddress;
    m_relatedPort = relatedPort;
    m_text.clear();
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
