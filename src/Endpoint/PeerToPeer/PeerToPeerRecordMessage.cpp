/*
 * Converts between byte buffers and protobuf-lite messages for the records, turning size and parse
 * failures into SerializationException so that callers meet one exception type. Lengths are
 * checked before they are narrowed to the int that protobuf takes.
 */
#include "Endpoint/PeerToPeer/PeerToPeerRecordMessage.h"

#include "Utility/Buffers/Serialization.h"

#include <google/protobuf/message_lite.h>

#include <climits>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

void ParsePeerToPeerMessage(google::protobuf::MessageLite& message, Utility::ConstBufferDescriptor bytes)
{
    // Without this check a larger size would change its value in the cast to int below, and the
    // parser would be given a wrong or negative length.
    if (bytes.size > static_cast<std::size_t>(INT_MAX))
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    // An empty buffer's data may be null, which the runtime need not accept.
    static const std::uint8_t kNothing = 0;
    const void* data = bytes.size == 0 ? &kNothing : bytes.data;
    if (!message.ParseFromArray(data, static_cast<int>(bytes.size)))
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
}

PeerToPeerSessionId ReadPeerToPeerSessionId(const std::string& bytes)
{
    if (bytes.size() != PeerToPeerSessionId::GetSize())
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    return PeerToPeerSessionId::FromBytes(bytes);
}

std::size_t GetPeerToPeerMessageSize(const google::protobuf::MessageLite& message)
{
    return message.ByteSizeLong();
}

void SerializePeerToPeerMessage(const google::protobuf::MessageLite& message, void* destination, std::size_t size)
{
    const std::size_t needed = message.ByteSizeLong();
    // A larger buffer is fine: for a 7-byte message and size 10, the last 3 bytes stay untouched.
    if (size < needed)
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
    // A message with no fields set can need 0 bytes; returning here leaves destination unused, so
    // it may be null then.
    if (needed == 0)
        return;
    if (!message.SerializeToArray(destination, static_cast<int>(needed)))
        Utility::ThrowSerializationException(TAVRIN_SOURCE_LOCATION);
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
