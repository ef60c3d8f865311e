/*
 * Pins down how remote control messages are read from and written to bytes. One test passes
 * hand-made payloads through LiteMessageParser and looks only at the session type left behind; the
 * others use the messages' own serializing and parsing, and compare hex text or single fields. No
 * service or connection takes part, and no state passes from one test to the next.
 */
#include "Tavrin.Corvath/RemoteControl/LiteMessageParser.h"

#include "Tavrin.Corvath/RemoteControl/ProtobufTestBytes.h"
#include "TavrinRemoteControlLib/GeneratedFiles/event.pb.h"
#include "Utility/Text/HexEncoding.h"

#include <gtest/gtest.h>

#include <string>

namespace ProtoBuf = Tavrin::RemoteControl::ProtoBuf;
using Tavrin::RemoteControl::LiteMessageParser;
using namespace Tavrin::Testing;

namespace {

std::string Hex(const std::string& bytes)
{
    return Tavrin::Utility::ToHexString(bytes.data(), bytes.size());
}

// "-" when field 1 is absent, else its value.
std::string SessionType(const std::string& payload)
{
    ProtoBuf::RequestSessionMessage message;
    message.set_session_type(ProtoBuf::RequestedSessionPrivate); // cleared by the parse
    // Only the field is judged afterwards, not whether the whole payload could be read: a cut-off
    // payload may still leave a valid session type.
    LiteMessageParser::Parse(payload.data(), payload.size(), message);
    return message.has_session_type() ? std::to_string(message.session_type()) : "-";
}

TEST(EventSchema, RequestSessionMessageReadsItsSessionType)
{
    // A tag byte is the field number times 8 plus the wire type: 08 is field 1 as a varint, 12 is
    // field 2 with a length. The payload with a zero byte needs its explicit size, and "ab" is a
    // separate literal because \x05ab would read as one escape.
    const struct
    {
        const char* name;
        std::string payload;
        const char* type;
    } cases[] = {
        {"empty payload", "", "-"},
        {"08 01", "\x08\x01", "1"},
        {"08 02", "\x08\x02", "2"},
        {"08 03 is not a session type", "\x08\x03", "-"},
        {"08 00 is not a session type", std::string("\x08\x00", 2), "-"},
        {"the last one counts", "\x08\x02\x08\x01", "1"},
        {"an invalid value keeps the one before it", "\x08\x02\x08\x07", "2"},
        {"bytes that break off after field 1", "\x08\x02\x08", "2"},
        {"a string cut short after field 1", "\x08\x02\x12\x05" "ab", "2"},
        {"bytes that break off before field 1", "\x08", "-"},
        {"unknown fields around it", "\x10\x05\x08\x02\x1A\x01x", "2"},
        {"field 1 as a string is skipped", "\x0A\x01\x02", "-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SessionType(c.payload), c.type) << c.name;
}

TEST(EventSchema, EncodingsAreTheProtobufWireFormat)
{
    ProtoBuf::RequestSessionMessage request;
    request.set_session_type(ProtoBuf::RequestedSessionPrivate);
    EXPECT_EQ(Hex(request.SerializeAsString()), "0802");

    // The byte 3D is 7 * 8 + 5, field 7 as four fixed bytes, and 1.5f is 3FC00000, written from
    // its lowest byte up.
    ProtoBuf::MouseEvent mouse;
    mouse.set_x(-1);
    mouse.set_wheel_x(1.5f);
    // A negative int32 takes ten bytes; a float is four little-endian bytes.
    EXPECT_EQ(Hex(mouse.SerializeAsString()), "08FFFFFFFFFFFFFFFFFF013D0000C03F");

    ProtoBuf::ClipboardEvent clipboard;
    clipboard.set_format("text");
    clipboard.set_content(std::string("\x00\xFF", 2));
    EXPECT_EQ(Hex(clipboard.SerializeAsString()), "0A0474657874120200FF");

    ProtoBuf::PingMessage ping;
    ping.set_timestamp(0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(Hex(ping.SerializeAsString()), "08FFFFFFFFFFFFFFFFFF01");
    // A message with no field set takes no bytes at all.
    EXPECT_EQ(ProtoBuf::PingMessage().SerializeAsString(), "");
}

TEST(EventSchema, OtherMessagesFollowTheGeneratedRules)
{
    // A 5 is no declared button, so the field stays absent and reads as its default, while the
    // parse succeeds and still reaches the x behind it.
    ProtoBuf::MouseEvent mouse;
    ASSERT_TRUE(mouse.ParseFromString(VarintField(5, 5) + VarintField(1, 7)));
    EXPECT_FALSE(mouse.has_button());
    EXPECT_EQ(mouse.button(), ProtoBuf::MouseButtonNone);
    EXPECT_EQ(mouse.x(), 7);

    ProtoBuf::KeyEvent key;
    ASSERT_TRUE(key.ParseFromString(VarintField(2, 7)));
    EXPECT_TRUE(key.has_pressed());
    // Any varint other than zero reads as true for a bool, here 7.
    EXPECT_TRUE(key.pressed());
    // Field 1 does not exist in KeyEvent: it is skipped like any unknown field.
    ASSERT_TRUE(key.ParseFromString(VarintField(1, 9) + VarintField(3, 65)));
    EXPECT_EQ(key.key_code(), 65u);

    ProtoBuf::SASEvent sas;
    ASSERT_TRUE(sas.ParseFromString(VarintField(1, 1)));
    EXPECT_TRUE(sas.requested());
    ProtoBuf::ResetKeys reset;
    EXPECT_FALSE(reset.reset());
}

} // namespace
