/*
 * Holds an initiate content twice, as plain fields for the getters and as the protocol buffer
 * message that is serialised. The sending constructor fills the message from the fields, and the
 * receiving one parses the message first and fills the fields from it. Size and bytes are both
 * taken from that message, so a new field has to be set in both forms.
 */
#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"

#include "Endpoint/PeerToPeer/GeneratedFiles/PeerToPeerSchemas.pb.h"
#include "Endpoint/PeerToPeer/PeerToPeerRecordMessage.h"
#include "Utility/Buffers/Serialization.h"

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

PeerToPeerInitiateRequestResultContentRecord::PeerToPeerInitiateRequestResultContentRecord(
    const Utility::Utf8String& applicationName, const Utility::ISerializable& applicationContent,
    const PeerToPeerSessionId& sessionId, const PeerToPeerContentRecordRange& contents)
    : m_applicationName(applicationName)
    , m_applicationContent(Utility::SerializeToBuffer(applicationContent))
    , m_sessionId(sessionId)
    , m_contents(contents.begin(), contents.end())
    , m_message(new ProtoBuf::PeerToPeer_InitiateRequestResultContent)
{
    m_message->set_application_name(applicationName);
    m_message->set_application_content(m_applicationContent.GetData(), m_applicationContent.GetSize());
    m_message->set_session_id(sessionId.GetData(), PeerToPeerSessionId::GetSize());
    // Reads the stored copies, not the caller's range, which is walked only once; add_contents
    // appends, so the order on the wire is the order given.
    for (const PeerToPeerContentRecord& content : m_contents)
        content.ToProtocolBuffer(*m_message->add_contents());
}

PeerToPeerInitiateRequestResultContentRecord::PeerToPeerInitiateRequestResultContentRecord(
    Utility::ConstBufferDescriptor bytes)
    : m_message(new ProtoBuf::PeerToPeer_InitiateRequestResultContent)
{
    // Must come first, since every field below is read from the parsed message.
    ParsePeerToPeerMessage(*m_message, bytes);
    m_applicationName = m_message->application_name();
    if (m_applicationName.empty())
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    m_applicationContent =
        Utility::SimpleBuffer(m_message->application_content().data(), m_message->application_content().size());
    m_sessionId = ReadPeerToPeerSessionId(m_message->session_id());
    m_contents.reserve(static_cast<std::size_t>(m_message->contents_size()));
    // Each element validates itself, so of three contents a second one with an empty format makes
    // the whole request throw.
    for (const ProtoBuf::PeerToPeer_Content& content : m_message->contents())
        m_contents.emplace_back(content);
    if (m_contents.empty())
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
}

PeerToPeerInitiateRequestResultContentRecord::~PeerToPeerInitiateRequestResultContentRecord() = default;

// The range refers to m_contents without copying it, so it must not be used after the record is
// gone.
PeerToPeerContentRecordRange PeerToPeerInitiateRequestResultContentRecord::GetContents() const
{
    return PeerToPeerContentRecordRange(m_contents);
}

// The message is not changed after construction, so this size still holds when SerializeImpl
// writes.
std::size_t PeerToPeerInitiateRequestResultContentRecord::GetSerializedSize() const
{
    return GetPeerToPeerMessageSize(*m_message);
}

void PeerToPeerInitiateRequestResultContentRecord::SerializeImpl(void* destination, std::size_t size) const
{
    SerializePeerToPeerMessage(*m_message, destination, size);
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
