#pragma once

#include "Endpoint/PeerToPeer/PeerToPeerSchemaForward.h"
#include "Net/Ice/IceCandidateType.h"
#include "Net/Ice/IceTcpType.h"
#include "Net/Stun/StunAddress.h"
#include "Net/Stun/StunProtocolType.h"
#include "Utility/Text/StringTypes.h"

#include <boost/optional.hpp>
#include <boost/range/any_range.hpp>

#include <cstddef>
#include <cstdint>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

// One ICE candidate as the ICE transport signals it, in the system's own types. A
// copyable value inside an ICE transport information. From the wire, in this order:
// a component of 1 to 256 (absent reads 1); a foundation of 1 to 32 bytes; a type
// and a transport present; a TCP type present exactly for TCP; a priority below
// 2^31; an address that is an IP address in text form and not unspecified; a port of
// 1 to 65535; a related address and port both present or both absent, present
// exactly when the type is not Host, and then an address and port as above. The
// first broken rule throws SerializationException.
class PeerToPeerTransportIceCandidateRecord
{
public:
    static constexpr std::uint32_t MaxComponent() { return 256; }
    static constexpr std::size_t MaxFoundationSize() { return 32; }
    static constexpr std::uint64_t PriorityLimit() { return 0x80000000u; }

    // The host form: no related address. Checks nothing.
    PeerToPeerTransportIceCandidateRecord(std::uint32_t component, const Utility::Utf8String& foundation,
                                          Net::Ice::IceCandidateType type, Net::Stun::StunProtocolType transport,
                                          const boost::optional<Net::Ice::IceTcpType>& tcpType, std::uint64_t priority,
                                          const Net::Stun::StunAddress& address, std::uint32_t port);
    // The full form, with the related address and port. Checks nothing.
    PeerToPeerTransportIceCandidateRecord(std::uint32_t component, const Utility::Utf8String& foundation,
                                          Net::Ice::IceCandidateType type, Net::Stun::StunProtocolType transport,
                                          const boost::optional<Net::Ice::IceTcpType>& tcpType, std::uint64_t priority,
                                          const Net::Stun::StunAddress& address, std::uint32_t port,
                                          const Net::Stun::StunAddress& relatedAddress, std::uint32_t relatedPort);
    explicit PeerToPeerTransportIceCandidateRecord(const ProtoBuf::PeerToPeer_Ice_Candidate& message);

    std::uint32_t GetComponent() const { return m_component; }
    const Utility::Utf8String& GetFoundation() const { return m_foundation; }
    Net::Ice::IceCandidateType GetType() const { return m_type; }
    Net::Stun::StunProtocolType GetTransport() const { return m_transport; }
    bool HasTcpType() const { return static_cast<bool>(m_tcpType); }
    // Only for a candidate that has one (its transport is TCP).
    Net::Ice::IceTcpType GetTcpType() const { return m_tcpType.value(); }
    std::uint64_t GetPriority() const { return m_priority; }
    const Net::Stun::StunAddress& GetAddress() const { return m_address; }
    std::uint32_t GetPort() const { return m_port; }
    bool HasRelatedAddress() const { return static_cast<bool>(m_relatedAddress); }
    // Only for a candidate that has them (its type is not Host).
    const Net::Stun::StunAddress& GetRelatedAddress() const { return m_relatedAddress.value(); }
    std::uint32_t GetRelatedPort() const { return m_relatedPort.value(); }

    // Clears the message and writes the candidate into it: the TCP type only when
    // there is one, the related address and port only when there are.
    void ToProtocolBuffer(ProtoBuf::PeerToPeer_Ice_Candidate& message) const;

private:
    std::uint32_t m_component;
    Utility::Utf8String m_foundation;
    Net::Ice::IceCandidateType m_type;
    Net::Stun::StunProtocolType m_transport;
    boost::optional<Net::Ice::IceTcpType> m_tcpType;
    std::uint64_t m_priority;
    Net::Stun::StunAddress m_address;
    std::uint32_t m_port;
    boost::optional<Net::Stun::StunAddress> m_relatedAddress;
    boost::optional<std::uint32_t> m_relatedPort;
};

typedef boost::any_range<const PeerToPeerTransportIceCandidateRecord, boost::forward_traversal_tag,
                         const PeerToPeerTransportIceCandidateRecord&, std::ptrdiff_t>
    PeerToPeerTransportIceCandidateRecordRange;

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
