/*
 * Wraps the generated protobuf record of an edge error, either filled from values for sending or
 * parsed from a slice of a received buffer. Only the parsing constructor validates, and it throws
 * before a payload with missing parts can exist, so the getters of a parsed payload need no
 * checks.
 */
#include "Endpoint/Wire/EndpointErrorPayload.h"

#include "Endpoint/GeneratedFiles/EndpointSchemas.pb.h"
#include "Utility/Exceptions/TracedException.h"

namespace Tavrin {
namespace Endpoint {

// Takes the values as they are: an empty category, a code of 0 or an empty description would be
// serialized, then refused by the parsing constructor at the other end.
EndpointErrorPayload::EndpointErrorPayload(const std::string& category, std::int32_t code,
                                           const std::string& description, const std::string& details)
    : m_error(new Edge::Endpoint::ProtocolBuffer::Payloads_Error)
{
    m_error->set_category(category);
    m_error->set_code(code);
    m_error->set_description(description);
    m_error->set_details(details);
}

EndpointErrorPayload::EndpointErrorPayload(const Utility::ConstBufferDescriptor& buffer, std::size_t offset,
                                           std::size_t size)
    : m_error(new Edge::Endpoint::ProtocolBuffer::Payloads_Error)
{
    // The offset is tested first so that the subtraction cannot wrap around. With a buffer of 10
    // bytes, offset 4 and size 7, 6 is less than 7 and it throws. The last test keeps the cast to
    // int below from changing the size.
    if (offset > buffer.size || buffer.size - offset < size || size > static_cast<std::size_t>(INT32_MAX))
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
    if (!m_error->ParseFromArray(buffer.data + offset, static_cast<int>(size)))
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
    if (m_error->category().empty())
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
    // An error_code of value 0 normally tests as no error, so a received error with it would pass
    // for success.
    if (m_error->code() == 0)
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
    if (m_error->description().empty())
        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
}

// Defined here because unique_ptr needs the complete generated class to delete it, and the header
// only declares that class.
EndpointErrorPayload::~EndpointErrorPayload() = default;

std::string EndpointErrorPayload::GetCategory() const
{
    return m_error->category();
}

std::int32_t EndpointErrorPayload::GetCode() const
{
    return m_error->code();
}

std::string EndpointErrorPayload::GetDescription() const
{
    return m_error->description();
}

std::string EndpointErrorPayload::GetDetails() const
{
    return m_error->details();
}

std::size_t EndpointErrorPayload::GetSerializedSize() const
{
    return m_error->ByteSizeLong();
}

// The destination must have room for GetSerializedSize() bytes.
void EndpointErrorPayload::SerializeImpl(void* destination, std::size_t size) const
{
    m_error->SerializeToArray(destination, static_cast<int>(size));
}

} // namespace Endpoint
} // namespace Tavrin
