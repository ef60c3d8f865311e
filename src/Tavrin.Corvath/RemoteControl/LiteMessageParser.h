#pragma once

#include <cstddef>

namespace Tavrin {
namespace EndpointApplication {
class SessionMessage;
}
namespace RemoteControl {
namespace ProtoBuf {
class RequestSessionMessage;
}

// Parsers of the two messages that this system reads from outside, written against
// the wire format rather than the generated parsers, so that bytes that break off
// leave exactly what was read before them: the generated code of the protobuf
// runtime keeps a string field that was cut short as present (with the bytes it
// got), where the rule is that such a field keeps its default.
//
// The rules of the lite runtime otherwise: a field number the schema does not know,
// or a known one with another wire type, is skipped; a field seen twice keeps the
// last value; an enumeration value the schema does not declare is dropped and the
// field keeps what it had. Decoding stops at the first malformed byte (a varint or
// a length that runs past the end, a wire type that does not exist, a group that
// does not close); what was read before it stays, and nothing is reported. The
// message is cleared first.
class LiteMessageParser
{
public:
    static void Parse(const void* data, std::size_t size, EndpointApplication::SessionMessage& message);
    static void Parse(const void* data, std::size_t size, ProtoBuf::RequestSessionMessage& message);
};

} // namespace RemoteControl
} // namespace Tavrin
