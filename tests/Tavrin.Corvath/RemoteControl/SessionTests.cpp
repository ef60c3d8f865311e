/*
 * Checks which fields Session keeps from wire bytes, valid or damaged, and what it writes back.
 * The tests assemble content from tags, varints and strings, parse it, and turn the resulting
 * message into one line that shows value and presence together. Encoding that session and parsing
 * it again closes the loop, so reading and writing are checked against each other as well as
 * against fixed expectations.
 */
#include "Tavrin.Corvath/RemoteControl/Session.h"

#include "EndpointApplicationLib/ProtoBuf/GeneratedFiles/Session.pb.h"
#include "Tavrin.Corvath/RemoteControl/ProtobufTestBytes.h"
#include "Utility/Buffers/Serialization.h"

#include <gtest/gtest.h>

#include <string>

using Tavrin::EndpointApplication::Session;
using Tavrin::EndpointApplication::SessionMessage;
using namespace Tavrin::Testing;

namespace {

// "N=value" for a field that is present, "N-value" for one that is not (its
// default, for the enumerations).
std::string Fields(const SessionMessage& m)
{
    // The mark between number and value is what separates a field set to its default from one
    // never set: "5=1" against "5-1".
    auto field = [](int number, bool present, const std::string& value) {
        return std::to_string(number) + (present ? "=" : "-") + value;
    };
    return field(1, m.has_session_id(), m.session_id()) + " " + field(2, m.has_session_key(), m.session_key()) + " " +
           field(3, m.has_administrator(), m.administrator()) + " " +
           field(4, m.has_description(), m.description()) + " " +
           field(5, m.has_notification_policy(), std::to_string(m.notification_policy())) + " " +
           field(6, m.has_session_type(), std::to_string(m.session_type()));
}

// Some callers pass a temporary string and use the session after it is gone, so they depend on the
// session not pointing into these bytes.
Session Parse(const std::string& bytes)
{
    return Session(Tavrin::Utility::ConstBufferDescriptor(bytes.data(), bytes.size()));
}

// Takes the length from the buffer, so zero bytes in the encoding do not cut the result short.
std::string Encoding(const Session& session)
{
    const Tavrin::Utility::SimpleBuffer buffer = Tavrin::Utility::SerializeToBuffer(session);
    return std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

TEST(Session, ContentReadsByTheLiteRules)
{
    const std::string all = StringField(1, "ABC-def") + StringField(2, "key-2") + StringField(3, "Ann Lee") +
                            StringField(4, "about") + VarintField(5, 4) + VarintField(6, 2);
    // Skipping and stopping are told apart by a good field placed after the odd one: after an
    // unknown number or a wrong wire type it must appear, while after a stray end of group, wire
    // type 7 or field number 0 it must not. Fields read before the stop are kept.
    const struct
    {
        const char* name;
        // In the case cut within field 3, five bytes remain: the tag, the length 7 and "Ann". The
        // text is incomplete, so the field stays absent. The negative value 0xFFFFFFFFFFFFFFFE is
        // -2, and (1 << 32) | 2 loses its upper half and reads as 2.
        std::string content;
        // Expected both after the first reading and after encoding and reading again.
        const char* fields;
    } cases[] = {
        {"empty content", "", "1- 2- 3- 4- 5-1 6-1"},
        {"every field", all, "1=ABC-def 2=key-2 3=Ann Lee 4=about 5=4 6=2"},
        {"field 6 carried as 3 stays unset at 1", VarintField(6, 3), "1- 2- 3- 4- 5-1 6-1"},
        {"field 5 carried as 0", VarintField(5, 0), "1- 2- 3- 4- 5-1 6-1"},
        {"field 5 carried as 5", VarintField(5, 5), "1- 2- 3- 4- 5-1 6-1"},
        {"an invalid value keeps the value before it", VarintField(5, 3) + VarintField(5, 9), "1- 2- 3- 4- 5=3 6-1"},
        {"a negative enumeration value is invalid", VarintField(6, 0xFFFFFFFFFFFFFFFEull), "1- 2- 3- 4- 5-1 6-1"},
        {"an enumeration number reads as its low 32 bits", VarintField(6, (std::uint64_t(1) << 32) | 2),
         "1- 2- 3- 4- 5-1 6=2"},
        {"a string seen twice keeps the last", StringField(1, "first") + StringField(1, "second"),
         "1=second 2- 3- 4- 5-1 6-1"},
        {"cut in the middle of field 3",
         StringField(1, "id") + StringField(2, "key") + StringField(3, "Ann Lee").substr(0, 5) ,
         "1=id 2=key 3- 4- 5-1 6-1"},
        {"cut in field 3's length", StringField(1, "id") + Tag(3, 2) + "\x85", "1=id 2- 3- 4- 5-1 6-1"},
        {"cut after a tag", StringField(1, "id") + Tag(5, 0), "1=id 2- 3- 4- 5-1 6-1"},
        {"a field number 7 or higher is skipped",
         StringField(1, "id") + VarintField(7, 1) + StringField(8, "x") + Tag(9, 5) + "abcd" + Tag(10, 1) +
             "abcdefgh" + VarintField(6, 2),
         "1=id 2- 3- 4- 5-1 6=2"},
        {"a known field of another wire type is skipped",
         VarintField(1, 5) + StringField(5, "x") + Tag(6, 5) + "abcd" + StringField(2, "key"),
         "1- 2=key 3- 4- 5-1 6-1"},
        {"a skipped group", StringField(1, "id") + Tag(12, 3) + VarintField(1, 1) + Tag(12, 4) + VarintField(5, 2),
         "1=id 2- 3- 4- 5=2 6-1"},
        {"a group that does not close stops the reading", StringField(1, "id") + Tag(12, 3) + VarintField(5, 2),
         "1=id 2- 3- 4- 5-1 6-1"},
        {"an end of group at the top stops the reading", StringField(1, "id") + Tag(12, 4) + VarintField(5, 2),
         "1=id 2- 3- 4- 5-1 6-1"},
        {"wire type 7 stops the reading", StringField(1, "id") + Tag(2, 7) + StringField(3, "x"),
         "1=id 2- 3- 4- 5-1 6-1"},
        {"field number 0 stops the reading", StringField(1, "id") + Tag(0, 0) + "\x01" + StringField(3, "x"),
         "1=id 2- 3- 4- 5-1 6-1"},
        {"a varint of eleven bytes stops the reading", StringField(1, "id") + Tag(5, 0) + std::string(10, '\x81') + "\x01",
         "1=id 2- 3- 4- 5-1 6-1"},
        {"a length past the end", StringField(1, "id") + Tag(2, 2) + Varint(0xFFFFFFFFull) + "abc",
         "1=id 2- 3- 4- 5-1 6-1"},
        {"empty strings are present", StringField(1, "") + StringField(3, ""), "1= 2- 3= 4- 5-1 6-1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Session session = Parse(c.content);
        EXPECT_EQ(Fields(session.GetMessage()), c.fields);
        // Encoding and reading again gives the same fields and presence, and writes
        // nothing of what was dropped.
        const std::string encoded = Encoding(session);
        // The size announced beforehand must equal the number of bytes really written.
        EXPECT_EQ(encoded.size(), session.GetSerializedSize());
        EXPECT_EQ(Fields(Parse(encoded).GetMessage()), c.fields);
        // The first encoding may be shorter than the content, as when a repeated string is written
        // once, but from then on the bytes must stay the same.
        EXPECT_EQ(Encoding(Parse(encoded)), encoded);
    }
}

// The fields arrive as 6, 3, 5, 1 and must leave as 1, 3, 5, 6.
TEST(Session, EncodesPresentFieldsInAscendingNumber)
{
    const Session session = Parse(VarintField(6, 2) + StringField(3, "adm") + VarintField(5, 3) + StringField(1, "i"));
    EXPECT_EQ(Encoding(session), StringField(1, "i") + StringField(3, "adm") + VarintField(5, 3) + VarintField(6, 2));
    // Field 1 with wire type 2 gives the tag (1 << 3) | 2 = 0x0A. Writing the byte out checks the
    // order without relying on the StringField helper.
    EXPECT_EQ(Encoding(session).substr(0, 1), "\x0A");
    EXPECT_EQ(Encoding(Parse("")), "");
}

TEST(Session, CopiesAreDeep)
{
    const Session original = Parse(StringField(1, "id") + VarintField(5, 2));
    Session copy(original);
    // Starts out empty so that the assignment has to replace an existing message, unlike the copy
    // constructor above.
    Session assigned = Parse("");
    assigned = original;
    // Equal addresses would mean that both sessions share one message.
    EXPECT_NE(&copy.GetMessage(), &original.GetMessage());
    EXPECT_EQ(Fields(copy.GetMessage()), Fields(original.GetMessage()));
    EXPECT_EQ(Fields(assigned.GetMessage()), "1=id 2- 3- 4- 5=2 6-1");
    // Self-assignment must leave the content alone; an assignment that dropped its own message
    // before copying would lose it here.
    assigned = assigned;
    EXPECT_EQ(Fields(assigned.GetMessage()), "1=id 2- 3- 4- 5=2 6-1");
}

} // namespace
