/*
 * Converts one offered content between a value that owns its bytes and its protocol buffer
 * message. One constructor serialises live objects for sending, the other copies the fields out of
 * a received message and then validates them. ToProtocolBuffer writes the stored fields back
 * without interpreting the opaque bytes.
 */
#include "Endpoint/PeerToPeer/PeerToPeerContentRecord.h"

#include "Endpoint/PeerToPeer/GeneratedFiles/PeerToPeerSchemas.pb.h"
#include "Utility/Buffers/Serialization.h"

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

// Both objects are serialised here and no reference to them is kept, so changing them later does
// not alter the record.
PeerToPeerContentRecord::PeerToPeerContentRecord(const Utility::Utf8String& name, const Utility::Utf8String& format,
                                                 const Utility::ISerializable& parameters,
                                                 const Utility::Utf8String& transportName,
                                                 const Utility::ISerializable& transportInfo)
    : m_name(name)
    , m_format(format)
    , m_parameters(Utility::SerializeToBuffer(parameters))
    , m_transportName(transportName)
    , m_transportInfo(Utility::SerializeToBuffer(transportInfo))
{
}

PeerToPeerContentRecord::PeerToPeerContentRecord(const ProtoBuf::PeerToPeer_Content& message)
    : m_name(message.name())
    , m_format(message.format())
    , m_parameters(message.parameters().data(), message.parameters().size())
    , m_transportName(message.transport_name())
    , m_transportInfo(message.transport_info().data(), message.transport_info().size())
{
    // The test is for emptiness, so a name that is present but empty fails too; throwing here
    // means no record comes into being.
    if (m_name.empty())
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    if (m_format.empty())
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    if (m_transportName.empty())
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
}

void PeerToPeerContentRecord::ToProtocolBuffer(ProtoBuf::PeerToPeer_Content& message) const
{
    // Clearing first lets a used message be passed in without old fields surviving.
    message.Clear();
    message.set_name(m_name);
    message.set_format(m_format);
    message.set_parameters(m_parameters.GetData(), m_parameters.GetSize());
    message.set_transport_name(m_transportName);
    message.set_transport_info(m_transportInfo.GetData(), m_transportInfo.GetSize());
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
