/*
 * Addresses one transport's information to a session and a named content, and converts the three
 * to and from protobuf bytes. The transport information stays an opaque block of bytes, so this
 * record works for any transport whose information can be serialized. Members and message are
 * filled together in the constructors; size and serialization then rely on the message.
 */
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoRequestContentRecord.h"

#include "Endpoint/PeerToPeer/GeneratedFiles/PeerToPeerSchemas.pb.h"
#include "Endpoint/PeerToPeer/PeerToPeerRecordMessage.h"
#include "Utility/Buffers/Serialization.h"

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

// Serializes the transport information at once, so the record holds its bytes and not a reference
// to the object passed in.
PeerToPeerTransportInfoRequestContentRecord::PeerToPeerTransportInfoRequestContentRecord(
    const PeerToPeerSessionId& sessionId, const Utility::Utf8String& contentName,
    const Utility::ISerializable& transportInfo)
    : m_sessionId(sessionId)
    , m_contentName(contentName)
    , m_transportInfo(Utility::SerializeToBuffer(transportInfo))
    , m_message(new ProtoBuf::PeerToPeer_TransportInfoRequestContent)
{
    // The session id goes out as raw bytes, with its length fixed by GetSize().
    m_message->set_session_id(sessionId.GetData(), PeerToPeerSessionId::GetSize());
    m_message->set_content_name(contentName);
    m_message->set_transport_info(m_transportInfo.GetData(), m_transportInfo.GetSize());
}

PeerToPeerTransportInfoRequestContentRecord::PeerToPeerTransportInfoRequestContentRecord(
    Utility::ConstBufferDescriptor bytes)
    : m_message(new ProtoBuf::PeerToPeer_TransportInfoRequestContent)
{
    ParsePeerToPeerMessage(*m_message, bytes);
    m_sessionId = ReadPeerToPeerSessionId(m_message->session_id());
    m_contentName = m_message->content_name();
    // Only the receiving side makes this test; the other constructor would store and send an empty
    // name.
    if (m_contentName.empty())
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    // The bytes are neither parsed nor tested for being empty; whoever reads them has to do that.
    m_transportInfo = Utility::SimpleBuffer(m_message->transport_info().data(), m_message->transport_info().size());
}

PeerToPeerTransportInfoRequestContentRecord::~PeerToPeerTransportInfoRequestContentRecord() = default;

std::size_t PeerToPeerTransportInfoRequestContentRecord::GetSerializedSize() const
{
    return GetPeerToPeerMessageSize(*m_message);
}

void PeerToPeerTransportInfoRequestContentRecord::SerializeImpl(void* destination, std::size_t size) const
{
    SerializePeerToPeerMessage(*m_message, destination, size);
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
