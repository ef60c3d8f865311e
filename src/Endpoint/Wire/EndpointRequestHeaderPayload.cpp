/*
 * Keeps the topic and subtopic of a request in one owned protobuf record, filled by Assign from
 * texts or by Parse from bytes, and read by the getters and the serialisation. The checks sit in
 * Parse alone, so what Assign stores is taken as given.
 */
#include "Endpoint/Wire/EndpointRequestHeaderPayload.h"

#include "Endpoint/GeneratedFiles/EndpointSchemas.pb.h"
#include "Utility/Exceptions/TracedException.h"

#include <cstdint>

namespace Tavrin {
namespace Endpoint {

EndpointRequestHeaderPayload::EndpointRequestHeaderPayload()
    : m_header(new Edge::Endpoint::ProtocolBuffer::Payloads_Request_Header)
{
}

EndpointRequestHeaderPayload::EndpointRequestHeaderPayload(const std::string& topic, const std::string& subtopic)
    : EndpointRequestHeaderPayload()
{
    Assign(topic, subtopic);
}

EndpointRequestHeaderPayload::EndpointRequestHeaderPayload(const Utility::ConstBufferDescriptor& buffer,
                                                           std::size_t offset, std::size_t size)
    : EndpointRequestHeaderPayload()
{
    Parse(buffer, offset, size);
}

// Empty texts are accepted here, but Parse on the receiving side refuses them, so the caller has
// to supply both.
void EndpointRequestHeaderPayload::Assign(const std::string& topic, const std::string& subtopic)
{
    // Assigned in place, the texts keep the room they already have.
    m_header->mutable_topic()->assign(topic);
    m_header->mutable_subtopic()->assign(subtopic);
}

void EndpointRequestHeaderPayload::Parse(const Utility::ConstBufferDescriptor& buffer, std::size_t offset,
                                         std::size_t size)
{
    // The offset test comes first so that the subtraction cannot wrap; the INT32_MAX limit keeps
    // the cast to int below exact.
    if (offset > buffer.size || buffer.size - offset < size || size > static_cast<std::size_t>(INT32_MAX))
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
    if (!m_header->ParseFromArray(buffer.data + offset, static_cast<int>(size)))
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
    // The record is already overwritten when this or the next check throws, so its earlier texts
    // are gone.
    if (m_header->topic().empty())
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
    if (m_header->subtopic().empty())
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
}

// Placed where the generated header makes the record type complete, as the unique_ptr needs to
// delete it.
EndpointRequestHeaderPayload::~EndpointRequestHeaderPayload() = default;

std::string EndpointRequestHeaderPayload::GetTopic() const
{
    return m_header->topic();
}

std::string EndpointRequestHeaderPayload::GetSubtopic() const
{
    return m_header->subtopic();
}

std::size_t EndpointRequestHeaderPayload::GetSerializedSize() const
{
    return m_header->ByteSizeLong();
}

// size is meant to be the value of GetSerializedSize() for the unchanged record.
void EndpointRequestHeaderPayload::SerializeImpl(void* destination, std::size_t size) const
{
    m_header->SerializeToArray(destination, static_cast<int>(size));
}

} // namespace Endpoint
} // namespace Tavrin
