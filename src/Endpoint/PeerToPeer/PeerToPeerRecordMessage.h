#pragma once

// What the six records that travel as bytes share: reading their message from bytes
// and writing it into a caller's buffer, with the checks of both.

#include "Endpoint/PeerToPeer/PeerToPeerSessionId.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"

#include <cstddef>
#include <string>

namespace google {
namespace protobuf {
class MessageLite;
}
} // namespace google

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

// Parses the bytes into message; bytes that do not parse (or more than the runtime
// can take) throw SerializationException.
void ParsePeerToPeerMessage(google::protobuf::MessageLite& message, Utility::ConstBufferDescriptor bytes);

// A session id field: exactly PeerToPeerSessionId::GetSize() bytes, else (an absent
// field has none) SerializationException.
PeerToPeerSessionId ReadPeerToPeerSessionId(const std::string& bytes);

// The serialised length of message.
std::size_t GetPeerToPeerMessageSize(const google::protobuf::MessageLite& message);

// Writes message at destination, which holds size bytes; fewer bytes than the message
// needs throw SerializationException and write nothing.
void SerializePeerToPeerMessage(const google::protobuf::MessageLite& message, void* destination, std::size_t size);

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
