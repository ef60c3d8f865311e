/*
 * Turns one inner transport's record into its protocol buffer message and back. Checking happens
 * on the way in from a message only: the message constructor throws rather than yield a record
 * with an empty name or an index out of range, while ToProtocolBuffer writes the fields as they
 * stand.
 */
#include "Endpoint/PeerToPeer/PeerToPeerTransportMultipleConnectionConnectionRecord.h"

#include "Endpoint/PeerToPeer/GeneratedFiles/PeerToPeerSchemas.pb.h"
#include "Utility/Buffers/Serialization.h"

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

PeerToPeerTransportMultipleConnectionConnectionRecord::PeerToPeerTransportMultipleConnectionConnectionRecord(
    const Utility::Utf8String& transportName, std::int32_t index, Utility::ConstBufferDescriptor transportInfo)
    : m_transportName(transportName)
    , m_index(index)
    , m_transportInfo(transportInfo.data, transportInfo.size)
{
}

PeerToPeerTransportMultipleConnectionConnectionRecord::PeerToPeerTransportMultipleConnectionConnectionRecord(
    const ProtoBuf::PeerToPeer_MultipleConnection_Connection& message)
    : m_transportName(message.transport_name())
    , m_index(0)
    , m_transportInfo(message.transport_info().data(), message.transport_info().size())
{
    // Tested on the copied member, so a message that leaves the name unset fails just as one that
    // sets it empty.
    if (m_transportName.empty())
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    // Compared while still unsigned: 7 passes and 8 throws, and 4294967295 throws too, where a
    // cast made first would turn it into -1 and slip under the limit.
    if (message.index() >= static_cast<std::uint32_t>(MaxConnections()))
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    m_index = static_cast<std::int32_t>(message.index());
}

void PeerToPeerTransportMultipleConnectionConnectionRecord::ToProtocolBuffer(
    ProtoBuf::PeerToPeer_MultipleConnection_Connection& message) const
{
    message.Clear();
    message.set_transport_name(m_transportName);
    message.set_index(static_cast<std::uint32_t>(m_index));
    message.set_transport_info(m_transportInfo.GetData(), m_transportInfo.GetSize());
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
