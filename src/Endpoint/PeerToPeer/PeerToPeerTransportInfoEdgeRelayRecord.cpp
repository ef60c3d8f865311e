/*
 * Holds a relay id and a relay URI both as strings, for the getters, and as a protobuf message,
 * for size and serialization; each constructor fills both forms, and they stay in step because
 * nothing changes either one later.
 */
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoEdgeRelayRecord.h"

#include "Endpoint/PeerToPeer/GeneratedFiles/PeerToPeerSchemas.pb.h"
#include "Endpoint/PeerToPeer/PeerToPeerRecordMessage.h"

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

PeerToPeerTransportInfoEdgeRelayRecord::PeerToPeerTransportInfoEdgeRelayRecord(const Utility::Utf8String& relayId,
                                                                               const Utility::Utf8String& relayUri)
    : m_relayId(relayId)
    , m_relayUri(relayUri)
    , m_message(new ProtoBuf::PeerToPeer_EdgeRelay_TransportInfo)
{
    m_message->set_relay_id(relayId);
    m_message->set_relay_uri(relayUri);
}

PeerToPeerTransportInfoEdgeRelayRecord::PeerToPeerTransportInfoEdgeRelayRecord(Utility::ConstBufferDescriptor bytes)
    : m_message(new ProtoBuf::PeerToPeer_EdgeRelay_TransportInfo)
{
    // Has to come first, as both strings are then read out of the parsed message.
    ParsePeerToPeerMessage(*m_message, bytes);
    m_relayId = m_message->relay_id();
    m_relayUri = m_message->relay_uri();
}

// Defined here because the unique_ptr needs the complete message type to delete it, and the
// generated header is included here.
PeerToPeerTransportInfoEdgeRelayRecord::~PeerToPeerTransportInfoEdgeRelayRecord() = default;

std::size_t PeerToPeerTransportInfoEdgeRelayRecord::GetSerializedSize() const
{
    return GetPeerToPeerMessageSize(*m_message);
}

void PeerToPeerTransportInfoEdgeRelayRecord::SerializeImpl(void* destination, std::size_t size) const
{
    SerializePeerToPeerMessage(*m_message, destination, size);
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
