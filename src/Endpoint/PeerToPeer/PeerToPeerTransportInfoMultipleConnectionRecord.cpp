/*
 * Carries a segment size, an initial sequence number and a list of connections between typed
 * values and protobuf bytes. Both constructors leave the same state behind: plain members for the
 * getters and a filled message for size and serialization. Nothing changes either form afterwards,
 * so the bytes written match what the getters report.
 */
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoMultipleConnectionRecord.h"

#include "Endpoint/PeerToPeer/GeneratedFiles/PeerToPeerSchemas.pb.h"
#include "Endpoint/PeerToPeer/PeerToPeerRecordMessage.h"
#include "Utility/Buffers/Serialization.h"

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

// Does not test the numbers. A caller must pass neither as 0, because the parsing constructor at
// the other end throws on it.
PeerToPeerTransportInfoMultipleConnectionRecord::PeerToPeerTransportInfoMultipleConnectionRecord(
    std::uint32_t maxSegmentSize, std::uint32_t initialSequence,
    const PeerToPeerTransportMultipleConnectionConnectionRecordRange& connections)
    : m_maxSegmentSize(maxSegmentSize)
    , m_initialSequence(initialSequence)
    , m_connections(connections.begin(), connections.end())
    , m_message(new ProtoBuf::PeerToPeer_MultipleConnection_TransportInfo)
{
    m_message->set_max_segment_size(maxSegmentSize);
    m_message->set_initial_sequence(initialSequence);
    // add_connections appends an empty entry that the message owns, and the connection then writes
    // itself into it.
    for (const PeerToPeerTransportMultipleConnectionConnectionRecord& connection : m_connections)
        connection.ToProtocolBuffer(*m_message->add_connections());
}

PeerToPeerTransportInfoMultipleConnectionRecord::PeerToPeerTransportInfoMultipleConnectionRecord(
    Utility::ConstBufferDescriptor bytes)
    : m_maxSegmentSize(0)
    , m_initialSequence(0)
    , m_message(new ProtoBuf::PeerToPeer_MultipleConnection_TransportInfo)
{
    // The zeros set above are only placeholders; the real values can be read once the bytes have
    // been parsed.
    ParsePeerToPeerMessage(*m_message, bytes);
    m_maxSegmentSize = m_message->max_segment_size();
    if (m_maxSegmentSize == 0)
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    m_initialSequence = m_message->initial_sequence();
    if (m_initialSequence == 0)
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    // Reserving the parsed count up front spares the vector from moving its records as it grows.
    m_connections.reserve(static_cast<std::size_t>(m_message->connections_size()));
    // An exception from one connection leaves the constructor, so no record with a partial list
    // comes into being.
    for (const ProtoBuf::PeerToPeer_MultipleConnection_Connection& connection : m_message->connections())
        m_connections.emplace_back(connection);
}

PeerToPeerTransportInfoMultipleConnectionRecord::~PeerToPeerTransportInfoMultipleConnectionRecord() = default;

PeerToPeerTransportMultipleConnectionConnectionRecordRange
PeerToPeerTransportInfoMultipleConnectionRecord::GetConnections() const
{
    // A view of the stored vector, valid only while this record lives.
    return PeerToPeerTransportMultipleConnectionConnectionRecordRange(m_connections);
}

std::size_t PeerToPeerTransportInfoMultipleConnectionRecord::GetSerializedSize() const
{
    return GetPeerToPeerMessageSize(*m_message);
}

void PeerToPeerTransportInfoMultipleConnectionRecord::SerializeImpl(void* destination, std::size_t size) const
{
    SerializePeerToPeerMessage(*m_message, destination, size);
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
