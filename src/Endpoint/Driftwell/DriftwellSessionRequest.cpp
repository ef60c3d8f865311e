/*
 * Converts the request between its two text fields and protobuf bytes. The fields are the only
 * state: sizing and writing each build a fresh message from them through MessageOf, so both work
 * on the same content. The decoding constructor assigns the fields only after all its checks have
 * passed.
 */
#include "Endpoint/Driftwell/DriftwellSessionRequest.h"

#include "Endpoint/Driftwell/GeneratedFiles/DriftwellConnectionSchema.pb.h"
#include "Utility/Buffers/Serialization.h"
#include "Utility/Exceptions/TracedException.h"

#include <limits>

namespace Tavrin {
namespace Endpoint {
namespace Driftwell {

namespace {

ProtocolBuffer::SessionRequest MessageOf(const std::string& fileUri, const std::string& peer)
{
    ProtocolBuffer::SessionRequest message;
    message.set_file_uri(fileUri);
    message.set_peer(peer);
    return message;
}

} // namespace

DriftwellSessionRequest::DriftwellSessionRequest(const Net::HttpUri& fileUri, const std::string& peer)
    : m_fileUri(fileUri.ToString()), m_peer(peer)
{
}

DriftwellSessionRequest::DriftwellSessionRequest(const Utility::ConstBufferDescriptor& bytes)
{
    ProtocolBuffer::SessionRequest message;
    // The size is tested first, so oversized input never reaches the parser and the cast to int
    // cannot overflow.
    if (bytes.size > MaxSerializedSize || !message.ParseFromArray(bytes.data, static_cast<int>(bytes.size)))
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    // GetFileUri dereferences the result of Parse without a test and relies on this check for
    // received data.
    if (!Net::HttpUri::IsValid(message.file_uri()))
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    if (message.peer().empty())
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    m_fileUri = message.file_uri();
    m_peer = message.peer();
}

Net::HttpUri DriftwellSessionRequest::GetFileUri() const
{
    return *Net::HttpUri::Parse(m_fileUri);
}

std::size_t DriftwellSessionRequest::GetSerializedSize() const
{
    return MessageOf(m_fileUri, m_peer).ByteSizeLong();
}

void DriftwellSessionRequest::SerializeImpl(void* destination, std::size_t size) const
{
    const ProtocolBuffer::SessionRequest message = MessageOf(m_fileUri, m_peer);
    // A larger buffer is accepted and filled from its start. The upper limit keeps the cast to int
    // from changing the value.
    if (size < message.ByteSizeLong() || size > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        !message.SerializeToArray(destination, static_cast<int>(size)))
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
}

} // namespace Driftwell
} // namespace Endpoint
} // namespace Tavrin
