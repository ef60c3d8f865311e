/*
 * Walks protobuf wire bytes tag by tag and sets the fields it knows on a cleared message. Parse
 * wraps the message in a FieldVisitor; ReadFields decodes each tag and passes it to the visitor's
 * Read, which stores the field, skips it, or returns false to end the walk. Values are read into
 * locals and set only when complete, so a field that breaks off leaves the message as it was.
 */
#include "Tavrin.Corvath/RemoteControl/LiteMessageParser.h"

#include "EndpointApplicationLib/ProtoBuf/GeneratedFiles/Session.pb.h"
#include "TavrinRemoteControlLib/GeneratedFiles/event.pb.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <climits>
#include <cstdint>
#include <string>

namespace Tavrin {
namespace RemoteControl {

namespace {

using google::protobuf::io::CodedInputStream;
using google::protobuf::internal::WireFormatLite;

// One field of the message being read, as its parser sees it.
class FieldVisitor
{
public:
    virtual ~FieldVisitor() = default;
    // Reads the field whose tag has just been read; false when its bytes are
    // malformed. Returns SkipField's answer for a field it does not take.
    virtual bool Read(CodedInputStream& input, int number, WireFormatLite::WireType type, std::uint32_t tag) = 0;
};

// The stream reads the caller's bytes in place, so they must outlive it. CodedInputStream can be
// neither copied nor moved: the return has to stay a plain temporary, built directly in the
// caller's variable.
CodedInputStream MakeInput(const void* data, std::size_t size)
{
    // The stream counts in int; a longer input is read as far as that reaches.
    const int length = size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
    return CodedInputStream(static_cast<const std::uint8_t*>(data), length);
}

void ReadFields(const void* data, std::size_t size, FieldVisitor& visitor)
{
    if (size == 0)
        return;
    CodedInputStream input = MakeInput(data, size);
    for (;;)
    {
        if (input.ExpectAtEnd())
            return;
        const std::uint32_t tag = input.ReadTagNoLastTag();
        const int number = WireFormatLite::GetTagFieldNumber(tag);
        // ReadTagNoLastTag answers 0 when it cannot read a tag. Tags 1 to 7 are caught by the
        // second test, since the field number is the tag shifted right by three: 10 is field 1
        // with wire type 2, but 7 is field 0.
        if (tag == 0 || number == 0)
            return;
        if (!visitor.Read(input, number, WireFormatLite::GetTagWireType(tag), tag))
            return;
    }
}

// An enumeration value as the runtime reads it: a varint of up to ten bytes whose
// low 32 bits are the number.
bool ReadEnum(CodedInputStream& input, std::int32_t& value)
{
    // Negative values travel sign-extended to 64 bits, so -1 takes ten bytes. All of them must be
    // consumed to reach the next tag; the low half, 0xFFFFFFFF, then becomes -1 again.
    std::uint64_t raw = 0;
    if (!input.ReadVarint64(&raw))
        return false;
    value = static_cast<std::int32_t>(static_cast<std::uint32_t>(raw));
    return true;
}

// A length above INT_MAX is refused before the cast could make it negative. On failure value may
// hold part of the text, so callers pass a local and not the message's own field.
bool ReadString(CodedInputStream& input, std::string& value)
{
    std::uint32_t length = 0;
    if (!input.ReadVarint32(&length) || length > static_cast<std::uint32_t>(INT_MAX))
        return false;
    return input.ReadString(&value, static_cast<int>(length));
}

class SessionFields : public FieldVisitor
{
public:
    explicit SessionFields(EndpointApplication::SessionMessage& message) : m_message(message) {}

    bool Read(CodedInputStream& input, int number, WireFormatLite::WireType type, std::uint32_t tag) override
    {
        namespace Schema = EndpointApplication;
        // The number and the wire type must both match; field 1 sent as a varint falls through to
        // SkipField.
        if (number >= 1 && number <= 4 && type == WireFormatLite::WIRETYPE_LENGTH_DELIMITED)
        {
            std::string value;
            if (!ReadString(input, value))
                return false;
            if (number == 1)
                m_message.set_session_id(value);
            else if (number == 2)
                m_message.set_session_key(value);
            else if (number == 3)
                m_message.set_administrator(value);
            else
                m_message.set_description(value);
            return true;
        }
        if ((number == 5 || number == 6) && type == WireFormatLite::WIRETYPE_VARINT)
        {
            std::int32_t value = 0;
            if (!ReadEnum(input, value))
                return false;
            // An undeclared value has already been consumed, so it is dropped and the walk goes on
            // with true; false would lose the fields after it.
            if (number == 5 && Schema::Policy_IsValid(value))
                m_message.set_notification_policy(static_cast<Schema::Policy>(value));
            else if (number == 6 && Schema::SessionType_IsValid(value))
                m_message.set_session_type(static_cast<Schema::SessionType>(value));
            return true;
        }
        // The bytes of a skipped field must be passed over exactly, or the next tag would be read
        // from its middle.
        return WireFormatLite::SkipField(&input, tag);
    }

private:
    EndpointApplication::SessionMessage& m_message;
};

class RequestSessionFields : public FieldVisitor
{
public:
    explicit RequestSessionFields(ProtoBuf::RequestSessionMessage& message) : m_message(message) {}

    bool Read(CodedInputStream& input, int number, WireFormatLite::WireType type, std::uint32_t tag) override
    {
        if (number == 1 && type == WireFormatLite::WIRETYPE_VARINT)
        {
            std::int32_t value = 0;
            if (!ReadEnum(input, value))
                return false;
            // If no valid value was seen before, a dropped one leaves has_session_type() false,
            // which is what HostLoopbackSession tests.
            if (ProtoBuf::RequestedSessionType_IsValid(value))
                m_message.set_session_type(static_cast<ProtoBuf::RequestedSessionType>(value));
            return true;
        }
        return WireFormatLite::SkipField(&input, tag);
    }

private:
    ProtoBuf::RequestSessionMessage& m_message;
};

} // namespace

void LiteMessageParser::Parse(const void* data, std::size_t size, EndpointApplication::SessionMessage& message)
{
    // The visitor touches only fields it meets, so without this a reused message would keep values
    // from its last use.
    message.Clear();
    SessionFields fields(message);
    ReadFields(data, size, fields);
}

void LiteMessageParser::Parse(const void* data, std::size_t size, ProtoBuf::RequestSessionMessage& message)
{
    message.Clear();
    RequestSessionFields fields(message);
    ReadFields(data, size, fields);
}

} // namespace RemoteControl
} // namespace Tavrin
