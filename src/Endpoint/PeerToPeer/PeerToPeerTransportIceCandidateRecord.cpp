/*
 * Converts one ICE candidate between its protobuf message and a typed value that does not depend
 * on that message afterwards. Reading takes place wholly in a constructor, which tests the fields
 * in turn and throws at the first bad one, so a caller never gets a half-checked record from the
 * wire. The constructors for local values store what they are given, and writing copies the fields
 * back without testing them again.
 */
#include "Endpoint/PeerToPeer/PeerToPeerTransportIceCandidateRecord.h"

#include "Endpoint/PeerToPeer/GeneratedFiles/PeerToPeerSchemas.pb.h"
#include "Net/Interfaces/IPAddressText.h"
#include "Utility/Buffers/Serialization.h"

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

namespace {

typedef ProtoBuf::PeerToPeer_Ice_Candidate Candidate;

// Ports are handled as 32-bit numbers here, so one that does not fit 16 bits can arrive and has to
// be refused, not cut down.
const std::uint32_t kMaxPort = 65535;

// A peer's address text: an IP address, never a name to resolve, never unspecified.
Net::Stun::StunAddress ReadAddress(const std::string& text)
{
    // Bad text is reported through error, which lets a malformed address end in the same exception
    // as the other broken rules.
    boost::system::error_code error;
    const boost::asio::ip::address address = Net::TryIPAddressFromString(text, error);
    if (error)
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    if (address.is_unspecified())
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    return Net::Stun::StunAddress(address);
}

std::uint32_t ReadPort(std::uint32_t port)
{
    // 1 and 65535 pass; 0 and 65536 throw.
    if (port == 0 || port > kMaxPort)
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    return port;
}

} // namespace

// Leaves the related address and port empty, which ToProtocolBuffer takes as the sign to omit both
// fields.
PeerToPeerTransportIceCandidateRecord::PeerToPeerTransportIceCandidateRecord(
    std::uint32_t component, const Utility::Utf8String& foundation, Net::Ice::IceCandidateType type,
    Net::Stun::StunProtocolType transport, const boost::optional<Net::Ice::IceTcpType>& tcpType,
    std::uint64_t priority, const Net::Stun::StunAddress& address, std::uint32_t port)
    : m_component(component)
    , m_foundation(foundation)
    , m_type(type)
    , m_transport(transport)
    , m_tcpType(tcpType)
    , m_priority(priority)
    , m_address(address)
    , m_port(port)
{
}

// A delegating constructor can have no other member initializers, so the related pair is assigned
// in the body.
PeerToPeerTransportIceCandidateRecord::PeerToPeerTransportIceCandidateRecord(
    std::uint32_t component, const Utility::Utf8String& foundation, Net::Ice::IceCandidateType type,
    Net::Stun::StunProtocolType transport, const boost::optional<Net::Ice::IceTcpType>& tcpType,
    std::uint64_t priority, const Net::Stun::StunAddress& address, std::uint32_t port,
    const Net::Stun::StunAddress& relatedAddress, std::uint32_t relatedPort)
    : PeerToPeerTransportIceCandidateRecord(component, foundation, type, transport, tcpType, priority, address, port)
{
    m_relatedAddress = relatedAddress;
    m_relatedPort = relatedPort;
}

// Type, transport and port start from placeholders that the body overwrites as it reaches each
// field. The TCP type and the related pair stay empty unless the message has them.
PeerToPeerTransportIceCandidateRecord::PeerToPeerTransportIceCandidateRecord(const Candidate& message)
    : m_component(message.component())
    , m_foundation(message.foundation())
    , m_type(Net::Ice::IceCandidateType::Host)
    , m_transport(Net::Stun::StunProtocolType::Udp)
    , m_priority(message.priority())
    , m_port(0)
{
    if (m_component < 1 || m_component > MaxComponent())
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    if (m_foundation.empty() || m_foundation.size() > MaxFoundationSize())
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    // An absent enum field reads as its default, which would pass for a real choice, so presence
    // is tested before the value is used.
    if (!message.has_type())
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    // The plain cast relies on the wire and IceCandidateType using the same numbers, so a new type
    // needs the same number in both.
    m_type = static_cast<Net::Ice::IceCandidateType>(message.type());
    if (!message.has_transport())
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    // The wire numbers the protocols the other way round.
    m_transport = message.transport() == ProtoBuf::PeerToPeer_Ice_Candidate_Transport_Tcp
                      ? Net::Stun::StunProtocolType::Tcp
                      : Net::Stun::StunProtocolType::Udp;
    // One comparison of two booleans refuses both TCP without a TCP type and UDP with one.
    if (message.has_tcp_type() != (m_transport == Net::Stun::StunProtocolType::Tcp))
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    if (message.has_tcp_type())
        m_tcpType = static_cast<Net::Ice::IceTcpType>(message.tcp_type());
    // 2147483647 passes and 2147483648 throws, so a priority read here also fits the 32 bits that
    // ToProtocolBuffer writes.
    if (m_priority >= PriorityLimit())
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    m_address = ReadAddress(message.address());
    m_port = ReadPort(message.port());
    // Once the two are known to agree, the tests below need to look at the address alone.
    if (message.has_related_address() != message.has_related_port())
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    if (message.has_related_address() != (m_type != Net::Ice::IceCandidateType::Host))
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    if (message.has_related_address())
    {
        m_relatedAddress = ReadAddress(message.related_address());
        m_relatedPort = ReadPort(message.related_port());
    }
}

void PeerToPeerTransportIceCandidateRecord::ToProtocolBuffer(Candidate& message) const
{
    // The fields set under a condition below would otherwise survive from the earlier content of a
    // reused message.
    message.Clear();
    message.set_component(m_component);
    message.set_foundation(m_foundation);
    message.set_type(static_cast<ProtoBuf::PeerToPeer_Ice_Candidate_Type>(m_type));
    message.set_transport(m_transport == Net::Stun::StunProtocolType::Tcp
                              ? ProtoBuf::PeerToPeer_Ice_Candidate_Transport_Tcp
                              : ProtoBuf::PeerToPeer_Ice_Candidate_Transport_Udp);
    // Keeps the low 32 bits only. A locally built record must stay below PriorityLimit(): 2^32 + 5
    // would go out as 5.
    message.set_priority(static_cast<std::uint32_t>(m_priority));
    message.set_address(m_address.ToString());
    message.set_port(m_port);
    if (m_tcpType)
        message.set_tcp_type(static_cast<ProtoBuf::PeerToPeer_Ice_Candidate_TcpType>(*m_tcpType));
    if (m_relatedAddress)
    {
        message.set_related_address(m_relatedAddress->ToString());
        // The constructors set the related address and port together or not at all, so the
        // fallback to 0 is not reached.
        message.set_related_port(m_relatedPort.value_or(0));
    }
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
