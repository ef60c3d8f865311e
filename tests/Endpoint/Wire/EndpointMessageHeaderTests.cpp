/*
 * Checks which bytes the message header, request header and error payload accept, and what they
 * write. Input is mostly built with the generated protobuf classes and changed in one place, and a
 * refusal is identified by the source line that boost attached to the exception. The main table
 * first learns one line per rule from minimal witnesses, then expects each case at the line of its
 * rule, which also pins the order of the checks. Writing is checked through the generated parser,
 * which tells an absent field from an empty or false one.
 */
#include "Endpoint/Wire/EndpointMessageHeader.h"

#include "Endpoint/Wire/EndpointErrorPayload.h"
#include "Endpoint/Wire/EndpointRequestHeaderPayload.h"
#include "Endpoint/GeneratedFiles/EndpointSchemas.pb.h"
#include "Utility/Buffers/Serialization.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/exception/get_error_info.hpp>
#include <boost/throw_exception.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

namespace Tavrin {
namespace Endpoint {
namespace {

namespace Pb = Edge::Endpoint::ProtocolBuffer;

// Sixteen bytes is the accepted id length; 15 and 17 are refused in the cases below.
const std::string kId16(16, '\x5a');

// Has to pass every rule, so that whatever a case changes is the only reason for a refusal. It
// asks for an acknowledgement, so changing just the type to Result, Error or Acknowledgement
// already breaks a rule.
Pb::Message_Header ValidHeader()
{
    Pb::Message_Header header;
    header.mutable_from()->set_address_type(Pb::Address_Type_Multi);
    header.mutable_from()->mutable_location()->set_principal("agent-1");
    header.mutable_from()->mutable_location()->set_instance("7");
    header.mutable_to()->set_address_type(Pb::Address_Type_Service);
    header.mutable_to()->mutable_location()->set_principal("relay");
    header.set_type(Pb::Message_Type_Request);
    header.set_requires_acknowledgement(true);
    header.set_id(kId16);
    return header;
}

// Appends a raw varint field, for numbers that the generated setters refuse.
void AddRawVarint(google::protobuf::Message& message, int field, std::uint64_t value)
{
    // Unknown fields are serialized along with the known ones. On parsing, a number that a closed
    // enumeration does not contain goes back among the unknown fields, and the field itself counts
    // as not set.
    message.GetReflection()->MutableUnknownFields(&message)->AddVarint(field, value);
}

// The line of the rule that refused the bytes, or 0 when they were accepted.
int RefusingLine(const std::string& bytes)
{
    try
    {
        // Construction parses and checks in one step, so the object itself is not needed. An
        // exception of another type passes through and fails the test.
        const EndpointMessageHeader header(Utility::ConstBufferDescriptor(bytes.data(), bytes.size()), 0,
                                           bytes.size());
        return 0;
    }
    catch (const Utility::SerializationException& e)
    {
        const int* line = boost::get_error_info<boost::throw_line>(e);
        // -1 keeps an exception without line information apart from an accepted header, and it
        // can't match the line of any rule.
        return line != nullptr ? *line : -1;
    }
}

std::string Bytes(const Pb::Message_Header& header)
{
    return header.SerializeAsString();
}

struct HeaderCase
{
    const char* name;
    // The rule expected to refuse it, or nullptr for an accepted header.
    const char* rule;
    // Makes the input when the case runs, not when the table is built.
    std::function<std::string()> bytes;
};

// Starts from a new valid header on each call, so changes do not add up from case to case.
std::string With(const std::function<void(Pb::Message_Header&)>& change)
{
    Pb::Message_Header header = ValidHeader();
    change(header);
    return Bytes(header);
}

std::string FromInternal()
{
    // Type, principal and missing instance together make this equal to
    // EndpointAddress::Internal(). The principal alone is not enough: the table has the same name
    // with type Multi as an ordinary address.
    return With([](Pb::Message_Header& h) {
        h.mutable_from()->set_address_type(Pb::Address_Type_Static);
        h.mutable_from()->mutable_location()->set_principal("Internal");
        h.mutable_from()->mutable_location()->clear_instance();
    });
}

// One case per rule that fails it alone; the line each refuses at names the rule.
const std::map<std::string, std::function<std::string()>>& RuleWitnesses()
{
    // Built on the first call and kept until the program ends, so a reference to it can be
    // returned. The keys are the names used in HeaderCase::rule. A new rule needs an entry here
    // before a case can name it, because the lookup uses at(), which throws for a name it doesn't
    // find.
    static const std::map<std::string, std::function<std::string()>> witnesses = {
        {"parse", [] { return std::string("\x0a\x05\x08", 3); }},
        {"from present", [] { return With([](Pb::Message_Header& h) { h.clear_from(); }); }},
        {"address type present",
         [] { return With([](Pb::Message_Header& h) { h.mutable_from()->clear_address_type(); }); }},
        {"location iff not System",
         [] { return With([](Pb::Message_Header& h) { h.mutable_from()->clear_location(); }); }},
        {"principal not empty",
         [] { return With([](Pb::Message_Header& h) { h.mutable_from()->mutable_location()->set_principal(""); }); }},
        {"to present", [] { return With([](Pb::Message_Header& h) { h.clear_to(); }); }},
        {"type present", [] { return With([](Pb::Message_Header& h) { h.clear_type(); }); }},
        {"id 16 bytes", [] { return With([](Pb::Message_Header& h) { h.set_id(std::string(15, 'x')); }); }},
        {"acknowledgement only for notification and request",
         [] { return With([](Pb::Message_Header& h) { h.set_type(Pb::Message_Type_Result); }); }},
    };
    return witnesses;
}

TEST(EndpointMessageHeaderRules, EachCaseIsAcceptedOrRefusedByItsRuleInTheTableOrder)
{
    // Lines are collected at run time, so moving code about in the header's source does not break
    // the test. This works only while each witness breaks a single rule. A value of 0 (witness
    // accepted) or -1 (no line attached) ends the test before the table is tried.
    std::map<std::string, int> ruleLine;
    for (const auto& witness : RuleWitnesses())
        ruleLine[witness.first] = RefusingLine(witness.second());
    // Every rule has a throw site of its own, except that both location rules of one
    // address share the address check.
    for (const auto& rule : ruleLine)
        ASSERT_GT(rule.second, 0) << rule.first;

    // Cases that damage the to address are compared with lines learnt from witnesses that damage
    // from. They agree only if both addresses go through the same checking code.
    const HeaderCase cases[] = {
        {"valid request asking for acknowledgement", nullptr, [] { return Bytes(ValidHeader()); }},
        {"notification asking for acknowledgement", nullptr,
         [] { return With([](Pb::Message_Header& h) { h.set_type(Pb::Message_Type_Notification); }); }},
        {"acknowledgement asking for acknowledgement", "acknowledgement only for notification and request",
         [] { return With([](Pb::Message_Header& h) { h.set_type(Pb::Message_Type_Acknowledgement); }); }},
        {"error asking for acknowledgement", "acknowledgement only for notification and request",
         [] { return With([](Pb::Message_Header& h) { h.set_type(Pb::Message_Type_Error); }); }},
        {"result without the flag", nullptr,
         [] {
             // An explicit false here and an absent flag in the error case below both count as not
             // asking for an acknowledgement.
             return With([](Pb::Message_Header& h) {
                 h.set_type(Pb::Message_Type_Result);
                 h.set_requires_acknowledgement(false);
             });
         }},
        {"error without the flag", nullptr,
         [] {
             return With([](Pb::Message_Header& h) {
                 h.set_type(Pb::Message_Type_Error);
                 h.clear_requires_acknowledgement();
             });
         }},
        {"id of 17 bytes", "id 16 bytes",
         [] { return With([](Pb::Message_Header& h) { h.set_id(std::string(17, 'x')); }); }},
        {"no id", "id 16 bytes", [] { return With([](Pb::Message_Header& h) { h.clear_id(); }); }},
        {"System from with a location", "location iff not System",
         [] { return With([](Pb::Message_Header& h) { h.mutable_from()->set_address_type(Pb::Address_Type_System); }); }},
        {"System from without a location", nullptr,
         [] {
             // For System the location rule is turned round: the other types need a location,
             // while this one must not have any.
             return With([](Pb::Message_Header& h) {
                 h.mutable_from()->set_address_type(Pb::Address_Type_System);
                 h.mutable_from()->clear_location();
             });
         }},
        {"Static to without a location", "location iff not System",
         [] {
             return With([](Pb::Message_Header& h) {
                 h.mutable_to()->set_address_type(Pb::Address_Type_Static);
                 h.mutable_to()->clear_location();
             });
         }},
        {"location without instance", nullptr,
         [] { return With([](Pb::Message_Header& h) { h.mutable_to()->mutable_location()->clear_instance(); }); }},
        {"to principal empty", "principal not empty",
         [] { return With([](Pb::Message_Header& h) { h.mutable_to()->mutable_location()->clear_principal(); }); }},
        {"address type 7 reads as absent", "address type present",
         [] {
             return With([](Pb::Message_Header& h) {
                 // The valid type has to go first; otherwise it would be written next to the raw
                 // number, and the address would still have a type.
                 h.mutable_to()->clear_address_type();
                 AddRawVarint(*h.mutable_to(), 1, 7);
             });
         }},
        {"message type 9 reads as absent", "type present",
         [] {
             return With([](Pb::Message_Header& h) {
                 h.clear_type();
                 AddRawVarint(h, 3, 9);
             });
         }},
        {"message type 5 reads as absent", "type present",
         [] {
             return With([](Pb::Message_Header& h) {
                 h.clear_type();
                 AddRawVarint(h, 3, 5);
             });
         }},
        {"lacking both to and id fails at to", "to present",
         [] {
             // Two rules are broken at once, so the line shows which is checked first: to comes
             // before id.
             return With([](Pb::Message_Header& h) {
                 h.clear_to();
                 h.clear_id();
             });
         }},
        {"bad from and no type fails at from", "principal not empty",
         [] {
             // The from address is checked right down to its principal before the message type is
             // looked at.
             return With([](Pb::Message_Header& h) {
                 h.mutable_from()->mutable_location()->clear_principal();
                 h.clear_type();
             });
         }},
        {"internal from with a Multi type is another endpoint", nullptr,
         [] {
             return With([](Pb::Message_Header& h) { h.mutable_from()->mutable_location()->set_principal("Internal"); });
         }},
        {"internal as sender is read as it stands: the receiver refuses that message alone", nullptr,
         [] { return FromInternal(); }},
        {"internal as destination is accepted", nullptr,
         [] {
             return With([](Pb::Message_Header& h) {
                 h.mutable_to()->set_address_type(Pb::Address_Type_Static);
                 h.mutable_to()->mutable_location()->set_principal("Internal");
             });
         }},
        {"empty bytes lack from", "from present", [] { return std::string(); }},
    };
    for (const HeaderCase& c : cases)
    {
        // Accepted cases must give exactly 0, so an exception without a line, reported as -1,
        // fails them too.
        const int line = RefusingLine(c.bytes());
        if (c.rule == nullptr)
            EXPECT_EQ(line, 0) << c.name;
        else
            EXPECT_EQ(line, ruleLine.at(c.rule)) << c.name << " (expected rule: " << c.rule << ")";
    }
}

// A header whose from claims the internal address is well formed; refusing the
// message is the receiver's part, which drops that one message and reads on (a throw
// here made the whole connection fail).
TEST(EndpointMessageHeaderRules, FromClaimingTheInternalAddressReadsAsItStands)
{
    const std::string bytes = FromInternal();
    const EndpointMessageHeader header(Utility::ConstBufferDescriptor(bytes.data(), bytes.size()), 0, bytes.size());
    EXPECT_EQ(header.GetFrom(), EndpointAddress::Internal());
}

TEST(EndpointMessageHeader, AcceptedHeaderReadsItsFields)
{
    // Two foreign bytes stand in front, so the header must be read from offset 2 with a size two
    // less than the whole. Code that ignored the offset would meet the x characters first.
    const std::string bytes = "xx" + Bytes(ValidHeader());
    const EndpointMessageHeader header(Utility::ConstBufferDescriptor(bytes.data(), bytes.size()), 2,
                                       bytes.size() - 2);
    EXPECT_EQ(header.GetFrom(), EndpointAddress(EndpointAddressType::Multi, "agent-1", "7"));
    EXPECT_EQ(header.GetTo(), EndpointAddress(EndpointAddressType::Service, "relay"));
    EXPECT_EQ(header.GetType(), EndpointMessageHeader::Request);
    EXPECT_TRUE(header.GetRequiresAcknowledgement());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header.GetId().GetData()), 16), kId16);
}

TEST(EndpointMessageHeader, SizeBeyondTheBufferIsRefused)
{
    const std::string bytes = Bytes(ValidHeader());
    // The size fits the buffer by itself, but offset 1 plus n bytes ends at n + 1, one past the
    // end. Offset and size have to be checked together, and the failure has the same exception
    // type as malformed bytes.
    EXPECT_THROW(EndpointMessageHeader(Utility::ConstBufferDescriptor(bytes.data(), bytes.size()), 1, bytes.size()),
                 Utility::SerializationException);
}

// Reads the output with the generated class instead of EndpointMessageHeader, so that a mistake
// shared by its writer and reader can't cancel out. EXPECT is used because gtest's fatal
// assertions don't compile in a function that returns a value.
Pb::Message_Header Written(const EndpointMessageHeader& header)
{
    const Utility::SimpleBuffer buffer = Utility::SerializeToBuffer(header);
    Pb::Message_Header parsed;
    EXPECT_TRUE(parsed.ParseFromArray(buffer.GetData(), static_cast<int>(buffer.GetSize())));
    return parsed;
}

TEST(EndpointMessageHeader, BuiltFromFieldsWritesEveryFieldAndTheAddressForms)
{
    const EndpointMessageId id(Utility::ConstBufferDescriptor(kId16.data(), 16), 0, 16);
    // A System sender's id and instance never travel.
    const EndpointMessageHeader header(EndpointAddress(EndpointAddressType::System, "ignored", "also"),
                                       EndpointAddress(EndpointAddressType::Multi, "peer"),
                                       EndpointMessageHeader::Notification, false, id);
    const Pb::Message_Header written = Written(header);
    EXPECT_TRUE(written.has_type());
    // Presence and value are separate questions: a flag of false is still written, and so is the
    // empty instance of the Multi address below.
    EXPECT_TRUE(written.has_requires_acknowledgement());
    EXPECT_FALSE(written.requires_acknowledgement());
    EXPECT_TRUE(written.from().has_address_type());
    EXPECT_FALSE(written.from().has_location());
    EXPECT_TRUE(written.to().location().has_instance());
    EXPECT_EQ(written.to().location().instance(), "");
    EXPECT_EQ(written.id(), kId16);

    const std::string bytes = written.SerializeAsString();
    const EndpointMessageHeader read(Utility::ConstBufferDescriptor(bytes.data(), bytes.size()), 0, bytes.size());
    // Nothing but the type was written for the sender, so a System address reads back as Empty(),
    // whatever principal and instance it was built with.
    EXPECT_EQ(read.GetFrom(), EndpointAddress::Empty());
    EXPECT_EQ(read.GetTo(), EndpointAddress(EndpointAddressType::Multi, "peer", ""));
}

TEST(EndpointMessageHeader, AddressTypeOutsideTheSchemaThrows)
{
    // No schema address type corresponds to this value. Nothing is serialized in the check, so the
    // constructor itself has to throw.
    const EndpointAddress bad(static_cast<EndpointAddressType>(4), "x");
    EXPECT_THROW(EndpointMessageHeader(bad, EndpointAddress::Internal(), 0, false, EndpointMessageId()),
                 Utility::SerializationException);
    // The opposite direction, from a schema number to an address type, refuses an unknown value in
    // the same way.
    EXPECT_THROW(EndpointMessageHeader::AddressTypeFromProtocolBuffer(-1), Utility::SerializationException);
}

TEST(EndpointAddress, TextFormsAndEquality)
{
    // Multi shows its instance, or * when there is none, while Service and Static leave a given
    // instance out of the text.
    EXPECT_EQ(EndpointAddress(EndpointAddressType::Multi, "a").ToString(), "a:*");
    EXPECT_EQ(EndpointAddress(EndpointAddressType::Multi, "a", "7").ToString(), "a:7");
    EXPECT_EQ(EndpointAddress(EndpointAddressType::Service, "s", "i").ToString(), "service:s");
    EXPECT_EQ(EndpointAddress(EndpointAddressType::Static, "s", "i").ToString(), "s");
    // An unknown type is printed, not refused as in the header constructor, so even a bad address
    // can be put into a message.
    EXPECT_EQ(EndpointAddress(static_cast<EndpointAddressType>(9), "x", "y").ToString(), "(UnknownType):x:y");
    EXPECT_EQ(EndpointAddress::Internal().ToString(), "Internal");
    EXPECT_EQ(EndpointAddress::Empty().ToString(), "system");
    EXPECT_NE(EndpointAddress(EndpointAddressType::Multi, "a", "1"), EndpointAddress(EndpointAddressType::Multi, "a", "2"));
    // Names are compared with regard to case.
    EXPECT_NE(EndpointAddress(EndpointAddressType::Static, "Agent"), EndpointAddress(EndpointAddressType::Static, "agent"));
}

TEST(EndpointSchema, ClosedEnumerationsAndPresence)
{
    Pb::Address address;
    EXPECT_FALSE(address.has_address_type());
    // An unset type reads as Static, the default, so the value alone can't tell a missing type
    // from a real Static one; that takes has_address_type().
    EXPECT_EQ(address.address_type(), Pb::Address_Type_Static);
    EXPECT_FALSE(Pb::Error_Code_IsValid(0));
    EXPECT_EQ(Pb::GenericError_Code_Code_MIN, Pb::GenericError_Code_Success);
    EXPECT_EQ(Pb::GenericError_Code_Code_MAX, 78);
    // Tries each number, because the MIN and MAX checks above would not notice a gap between them.
    for (int code = 0; code <= 78; ++code)
        EXPECT_TRUE(Pb::GenericError_Code_IsValid(code)) << code;
    EXPECT_EQ(Pb::GenericError_Code_WrongProtocolType, 78);

    Pb::Address_Location location;
    location.set_principal("p");
    const std::size_t withoutInstance = location.ByteSizeLong();
    location.set_instance("");
    // An instance set to the empty string is still written, as one tag byte and one length byte of
    // zero, hence the 2. An absent instance takes no bytes, so the two stay distinguishable on the
    // wire.
    EXPECT_EQ(location.ByteSizeLong(), withoutInstance + 2);
}

// Works like RefusingLine, for the request header payload: 0 means accepted, any other value is
// the line of the throw.
int RequestLine(const std::string& bytes)
{
    try
    {
        const EndpointRequestHeaderPayload payload(Utility::ConstBufferDescriptor(bytes.data(), bytes.size()), 0,
                                                   bytes.size());
        return 0;
    }
    catch (const Utility::SerializationException& e)
    {
        return *boost::get_error_info<boost::throw_line>(e);
    }
}

TEST(EndpointRequestHeaderPayload, TopicAndSubtopicAreRequiredInThatOrder)
{
    // A null pointer leaves the field unset and an empty string sets it to empty, so both ways of
    // lacking a value can be built.
    const auto bytes = [](const char* topic, const char* subtopic) {
        Pb::Payloads_Request_Header header;
        if (topic != nullptr)
            header.set_topic(topic);
        if (subtopic != nullptr)
            header.set_subtopic(subtopic);
        return header.SerializeAsString();
    };
    EXPECT_EQ(RequestLine(bytes("endpoint/peer-to-peer/connection", "initiate:1")), 0);
    const int noTopic = RequestLine(bytes(nullptr, "initiate:1"));
    const int noSubtopic = RequestLine(bytes("endpoint/peer-to-peer/connection", ""));
    EXPECT_GT(noTopic, 0);
    EXPECT_GT(noSubtopic, 0);
    // Different lines show that topic and subtopic are refused by separate rules. With both empty
    // the topic's line comes back, so the topic is checked first, and an empty topic falls under
    // the same rule as an absent one.
    EXPECT_NE(noTopic, noSubtopic);
    EXPECT_EQ(RequestLine(bytes("", "")), noTopic);
    EXPECT_GT(RequestLine(std::string("\x0a\x09", 2)), 0);

    const std::string good = bytes("t", "s");
    const EndpointRequestHeaderPayload payload(Utility::ConstBufferDescriptor(good.data(), good.size()), 0, good.size());
    EXPECT_EQ(payload.GetTopic(), "t");
    EXPECT_EQ(payload.GetSubtopic(), "s");
}

TEST(EndpointErrorPayload, CategoryCodeAndDescriptionAreRequired)
{
    // Writes the payload and reads it back. The buffer is gone once the lambda returns, so the
    // payload that comes out must hold its own strings and not point into the bytes it was read
    // from.
    const auto parse = [](const EndpointErrorPayload& built) {
        const Utility::SimpleBuffer buffer = Utility::SerializeToBuffer(built);
        return EndpointErrorPayload(Utility::ConstBufferDescriptor(buffer), 0, buffer.GetSize());
    };
    EXPECT_THROW(parse(EndpointErrorPayload("", 1, "d", "x")), Utility::SerializationException);
    // Only zero is shown to be refused as a code: 1 is used in the neighbouring cases and -3 is
    // accepted below, so the sign does not matter.
    EXPECT_THROW(parse(EndpointErrorPayload("c", 0, "d", "x")), Utility::SerializationException);
    EXPECT_THROW(parse(EndpointErrorPayload("c", 1, "", "x")), Utility::SerializationException);
    // Empty details are accepted, unlike an empty category or description.
    const EndpointErrorPayload read = parse(EndpointErrorPayload("c", -3, "d", ""));
    EXPECT_EQ(read.GetCategory(), "c");
    EXPECT_EQ(read.GetCode(), -3);
    EXPECT_EQ(read.GetDescription(), "d");
    EXPECT_EQ(read.GetDetails(), "");
}

} // namespace
} // namespace Endpoint
} // namespace Tavrin
