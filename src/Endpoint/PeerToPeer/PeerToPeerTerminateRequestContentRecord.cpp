/*
 * Keeps the terminate content in two forms: the plain id and reason that the getters return, and
 * the protobuf message that is measured and serialized. One constructor fills the message from the
 * values, the other parses bytes into the message and reads the values back.
 */
#include "Endpoint/PeerToPeer/PeerToPeerTerminateRequestContentRecord.h"

#include "Endpoint/PeerToPeer/GeneratedFiles/PeerToPeerSchemas.pb.h"
#include "Endpoint/PeerToPeer/PeerToPeerRecordMessage.h"

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

PeerToPeerTerminateRequestContentRecord::PeerToPeerTerminateRequestContentRecord(const PeerToPeerSessionId& sessionId,
                                                                                 PeerToPeerTerminationReason reason)
    : m_sessionId(sessionId)
    , m_reason(reason)
    , m_message(new ProtoBuf::PeerToPeer_TerminateRequestContent)
{
    m_message->set_session_id(sessionId.GetData(), PeerToPeerSessionId::GetSize());
    // The cast carries the number over unchanged, so the schema's Reason values must match
    // PeerToPeerTerminationReason: Rejected goes out as 13.
    m_message->set_reason(static_cast<ProtoBuf::PeerToPeer_TerminateRequestContent_Reason>(reason));
}

PeerToPeerTerminateRequestContentRecord::PeerToPeerTerminateRequestContentRecord(Utility::ConstBufferDescriptor bytes)
    : m_reason(PeerToPeerTerminationReason::Success)
    , m_message(new ProtoBuf::PeerToPeer_TerminateRequestContent)
{
    // Parsing comes first because the id and the reason are read out of the parsed message; until
    // then m_reason holds Success.
    ParsePeerToPeerMessage(*m_message, bytes);
    m_sessionId = ReadPeerToPeerSessionId(m_message->session_id());
    // The runtime drops a value the enumeration does not declare: the field then
    // reads as its default, Success.
    m_reason = static_cast<PeerToPeerTerminationReason>(m_message->reason());
}

PeerToPeerTerminateRequestContentRecord::~PeerToPeerTerminateRequestContentRecord() = default;

std::size_t PeerToPeerTerminateRequestContentRecord::GetSerializedSize() const
{
    return GetPeerToPeerMessageSize(*m_message);
}

void PeerToPeerTerminateRequestContentRecord::SerializeImpl(void* destination, std::size_t size) const
{
    SerializePeerToPeerMessage(*m_message, destination, size);
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
