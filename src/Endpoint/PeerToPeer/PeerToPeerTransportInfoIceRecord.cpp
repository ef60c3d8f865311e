/*
 * Carries ICE credentials and a batch of candidates between typed values and protobuf bytes. Each
 * constructor fills both the members that the getters return and a message that stays with the
 * record. Size and serialization use that message alone, so a field added to the class has to be
 * set in both forms.
 */
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoIceRecord.h"

#include "Endpoint/PeerToPeer/GeneratedFiles/PeerToPeerSchemas.pb.h"
#include "Endpoint/PeerToPeer/PeerToPeerRecordMessage.h"
#include "Utility/Buffers/Serialization.h"

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

// Tests nothing: an empty user name or password is stored and written, but the parsing constructor
// refuses it on arrival.
PeerToPeerTransportInfoIceRecord::PeerToPeerTransportInfoIceRecord(
    const Utility::Utf8String& userName, const Utility::Utf8String& password, bool candidatesComplete,
    const PeerToPeerTransportIceCandidateRecordRange& candidates)
    : m_userName(userName)
    , m_password(password)
    , m_candidatesComplete(candidatesComplete)
    , m_candidates(candidates.begin(), candidates.end())
    , m_message(new ProtoBuf::PeerToPeer_Ice_TransportInfo)
{
    m_message->set_user_name(userName);
    m_message->set_password(password);
    m_message->set_candidates_complete(candidatesComplete);
    // Walks the stored copy, so the message lists the same candidates in the same order as
    // GetCandidates.
    for (const PeerToPeerTransportIceCandidateRecord& candidate : m_candidates)
        candidate.ToProtocolBuffer(*m_message->add_candidates());
}

PeerToPeerTransportInfoIceRecord::PeerToPeerTransportInfoIceRecord(Utility::ConstBufferDescriptor bytes)
    : m_candidatesComplete(false)
    , m_message(new ProtoBuf::PeerToPeer_Ice_TransportInfo)
{
    ParsePeerToPeerMessage(*m_message, bytes);
    m_userName = m_message->user_name();
    if (m_userName.empty())
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    m_password = m_message->password();
    if (m_password.empty())
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    m_candidatesComplete = m_message->candidates_complete();
    // Counts entries already parsed from the bytes, not a number that the sender merely claims.
    m_candidates.reserve(static_cast<std::size_t>(m_message->candidates_size()));
    // Each element is built by the checking constructor, so a single bad candidate throws and the
    // whole record is refused, good candidates included.
    for (const ProtoBuf::PeerToPeer_Ice_Candidate& candidate : m_message->candidates())
        m_candidates.emplace_back(candidate);
}

PeerToPeerTransportInfoIceRecord::~PeerToPeerTransportInfoIceRecord() = default;

PeerToPeerTransportIceCandidateRecordRange PeerToPeerTransportInfoIceRecord::GetCandidates() const
{
    // The range refers to m_candidates and copies nothing, so it must not be used after this
    // record is gone.
    return PeerToPeerTransportIceCandidateRecordRange(m_candidates);
}

std::size_t PeerToPeerTransportInfoIceRecord::GetSerializedSize() const
{
    return GetPeerToPeerMessageSize(*m_message);
}

void PeerToPeerTransportInfoIceRecord::SerializeImpl(void* destination, std::size_t size) const
{
    SerializePeerToPeerMessage(*m_message, destination, size);
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
