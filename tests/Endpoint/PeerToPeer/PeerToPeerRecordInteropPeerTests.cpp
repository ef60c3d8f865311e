// Our signalling records against the schema compiled by others: protoc's own decoder
// and Python's protobuf runtime (the pure-Python implementation), both from the same
// .proto file, reading what we write; and our records reading what Python writes.
#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"

#include "Endpoint/PeerToPeer/PeerToPeerTerminateRequestContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoEdgeRelayRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoIceRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoMultipleConnectionRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoRequestContentRecord.h"
#include "Endpoint/PeerToPeer/RecordBytes.h"
#include "Net/Interfaces/IPAddressText.h"
#include "Support/BufferBytes.h"
#include "Support/ProtobufInterop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {
namespace {

using Testing::Serializable;
using Testing::View;
using Testing::Written;

using Testing::Hex;

// Printable, so that protoc shows it as it is.
const std::string kId = "ABCDEFGHIJKLMNOP";

// Built at the first call rather than before main, then kept for the rest of the process, so
// protoc and the Python runtime work from one schema object. The second argument is the package
// prefix, which lets the tests name a message briefly, as "Ice.TransportInfo".
Testing::ProtobufSchema& Schema()
{
    static Testing::ProtobufSchema schema(PEER_TO_PEER_SCHEMA_PROTO, "Tavrin.Endpoint.PeerToPeer.ProtoBuf.PeerToPeer.");
    return schema;
}

// Gives the message as protoc's text format, one field to a line with nested messages indented by
// two spaces. The tests compare that text whole, so a missing field, an extra one or a changed
// value fails them alike.
std::string ProtocDecode(const std::string& type, const std::string& bytes)
{
    return Schema().ProtocDecode(type, bytes);
}

// An address alone, with no port: the candidate records take the port as an argument of its own,
// next to the address.
Net::Stun::StunAddress Address(const std::string& text)
{
    return Net::Stun::StunAddress(Net::IPAddressFromString(text.c_str()));
}

// One record of each of the six kinds that travel as bytes, as our writers make them.
struct OurRecords
{
    // Stays the first member: members are initialised in the order of their declaration, and
    // initiate, info and terminate below are built from id. Declared after them, it would be read
    // before it exists.
    const PeerToPeerSessionId id = PeerToPeerSessionId::FromBytes(kId);
    // The two candidates differ in what they leave out. The first, UDP and Host, has boost::none
    // for its TCP type and ends at its port; the second, TCP and ServerReflexive, fills in the
    // type and the related address and port. Between them the optional fields are seen both absent
    // and present.
    const PeerToPeerTransportInfoIceRecord ice{
        "ufrag", "pwd", false,
        std::vector<PeerToPeerTransportIceCandidateRecord>{
            PeerToPeerTransportIceCandidateRecord(1, "1", Net::Ice::IceCandidateType::Host,
                                                  Net::Stun::StunProtocolType::Udp, boost::none, 2130706431,
                                                  Address("192.0.2.1"), 5000),
            PeerToPeerTransportIceCandidateRecord(2, "2", Net::Ice::IceCandidateType::ServerReflexive,
                                                  Net::Stun::StunProtocolType::Tcp, Net::Ice::IceTcpType::Passive, 7,
                                                  Address("2001:db8:0:0:0:0:0:1"), 9, Address("192.0.2.1"), 5000)}};
    const PeerToPeerTransportInfoEdgeRelayRecord relay{"q83vEjRWeJCrzd7v", "wss://edge/tavrin/edge/relay"};
    // The connection takes its index before its transport info, while the decoders show the index
    // last: they list fields in the schema's order, not in that of our constructor.
    const PeerToPeerTransportInfoMultipleConnectionRecord mcc{
        32738, 12345,
        std::vector<PeerToPeerTransportMultipleConnectionConnectionRecord>{
            PeerToPeerTransportMultipleConnectionConnectionRecord("Relay", 1, View("R"))}};
    // The inner contents are opaque bytes at this level, and neither decoder looks into them. A
    // few printable letters are therefore enough, and they come back as they are in protoc's text
    // and as hex in Python's ("app" as 617070, "M" as 4d).
    const PeerToPeerInitiateRequestResultContentRecord initiate{
        "TavrinRemoteControl", Serializable("app"), id,
        std::vector<PeerToPeerContentRecord>{
            PeerToPeerContentRecord("SoleContent", "RawChannel", Serializable(""), "MCC", Serializable("M"))}};
    const PeerToPeerTransportInfoRequestContentRecord info{id, "SoleContent", Serializable("I")};
    const PeerToPeerTerminateRequestContentRecord terminate{id, PeerToPeerTerminationReason::CanceledByPeer};
};

TEST(PeerToPeerRecordInterop, ProtocDecodesOurRecordsFieldForField)
{
    const OurRecords ours;
    // The empty parameters must appear as a line of their own: a field written with no bytes is
    // present in the message, and a writer that skipped empty values would lose the line. The same
    // goes for candidates_complete further down, which is written even when false.
    EXPECT_EQ(ProtocDecode("InitiateRequestResultContent", Written(ours.initiate)),
              "application_name: \"TavrinRemoteControl\"\n"
              "application_content: \"app\"\n"
              "session_id: \"ABCDEFGHIJKLMNOP\"\n"
              "contents {\n"
              "  name: \"SoleContent\"\n"
              "  format: \"RawChannel\"\n"
              "  parameters: \"\"\n"
              "  transport_name: \"MCC\"\n"
              "  transport_info: \"M\"\n"
              "}\n");
    EXPECT_EQ(ProtocDecode("TransportInfoRequestContent", Written(ours.info)),
              "session_id: \"ABCDEFGHIJKLMNOP\"\ncontent_name: \"SoleContent\"\ntransport_info: \"I\"\n");
    // The reason travels as a number, and protoc turns it into a name from the schema. Reading
    // CanceledByPeer here shows that our enumerator and the schema's have the same number.
    EXPECT_EQ(ProtocDecode("TerminateRequestContent", Written(ours.terminate)),
              "session_id: \"ABCDEFGHIJKLMNOP\"\nreason: CanceledByPeer\n");
    EXPECT_EQ(ProtocDecode("EdgeRelay.TransportInfo", Written(ours.relay)),
              "relay_id: \"q83vEjRWeJCrzd7v\"\nrelay_uri: \"wss://edge/tavrin/edge/relay\"\n");
    EXPECT_EQ(ProtocDecode("MultipleConnection.TransportInfo", Written(ours.mcc)),
              "max_segment_size: 32738\n"
              "initial_sequence: 12345\n"
              "connections {\n"
              "  transport_name: \"Relay\"\n"
              "  transport_info: \"R\"\n"
              "  index: 1\n"
              "}\n");
    // A UDP host candidate carries neither tcp_type nor a related address; a TCP one
    // carries its type; IPv6 is written compressed.
    EXPECT_EQ(ProtocDecode("Ice.TransportInfo", Written(ours.ice)),
              "user_name: \"ufrag\"\n"
              "password: \"pwd\"\n"
              "candidates_complete: false\n"
              "candidates {\n"
              "  component: 1\n"
              "  foundation: \"1\"\n"
              "  type: Host\n"
              "  priority: 2130706431\n"
              "  transport: Udp\n"
              "  address: \"192.0.2.1\"\n"
              "  port: 5000\n"
              "}\n"
              "candidates {\n"
              "  component: 2\n"
              "  foundation: \"2\"\n"
              "  type: ServerReflexive\n"
              "  tcp_type: Passive\n"
              "  priority: 7\n"
              "  transport: Tcp\n"
              "  address: \"2001:db8::1\"\n"
              "  port: 9\n"
              "  related_address: \"192.0.2.1\"\n"
              "  related_port: 5000\n"
              "}\n");
}

// Runs the records script in both directions: Decode hands it our bytes and gets back a listing of
// fields, Encode gets back the bytes of a message that the script builds itself. Bytes cross in
// hex both ways, since a command-line argument cannot hold a zero byte.
class PythonProtobuf : public ::testing::Test
{
protected:
    static std::string Python(const std::string& arguments)
    {
        return Testing::ProtobufSchema::Python(PEER_TO_PEER_RECORDS_SCRIPT, arguments);
    }

    std::string Decode(const std::string& type, const std::string& bytes)
    {
        // The module's path is quoted because it depends on where the schema was built; type names
        // and hex digits need no quoting. The bytes must not be empty, or the command line would
        // end one argument short.
        return Python("decode " + Testing::Quote(Schema().PythonModule()) + " " + type + " " + Hex(bytes));
    }

    std::string Encode(const std::string& kind)
    {
        // The kind is the script's own word for a message, such as "transport-info", not a schema
        // type as in Decode. The values in that message are set in the script, so a change there
        // needs the same change in the expectations of WhatPythonWritesReadsInOurRecords.
        return Testing::Unhex(Python("encode " + Testing::Quote(Schema().PythonModule()) + " " + kind));
    }
};

TEST_F(PythonProtobuf, ReadsWhatWeWriteFieldForField)
{
    const OurRecords ours;
    // The script lists bytes fields in hex and string fields as text, so the session id is
    // expected as 4142...50, the codes of the letters A to P.
    const std::string id = Hex(kId);
    EXPECT_EQ(Decode("InitiateRequestResultContent", Written(ours.initiate)),
              "application_name=TavrinRemoteControl\napplication_content=617070\nsession_id=" + id +
                  "\ncontents[0].name=SoleContent\ncontents[0].format=RawChannel\ncontents[0].parameters=\n"
                  "contents[0].transport_name=MCC\ncontents[0].transport_info=4d\n");
    EXPECT_EQ(Decode("TransportInfoRequestContent", Written(ours.info)),
              "session_id=" + id + "\ncontent_name=SoleContent\ntransport_info=49\n");
    EXPECT_EQ(Decode("TerminateRequestContent", Written(ours.terminate)),
              "session_id=" + id + "\nreason=CanceledByPeer\n");
    EXPECT_EQ(Decode("EdgeRelay.TransportInfo", Written(ours.relay)),
              "relay_id=q83vEjRWeJCrzd7v\nrelay_uri=wss://edge/tavrin/edge/relay\n");
    EXPECT_EQ(Decode("MultipleConnection.TransportInfo", Written(ours.mcc)),
              "max_segment_size=32738\ninitial_sequence=12345\nconnections[0].transport_name=Relay\n"
              "connections[0].transport_info=52\nconnections[0].index=1\n");
    // The first candidate has no line for tcp_type or the related address, so the script lists
    // only fields that are present. The second address, given to our record in full, is expected
    // compressed, as from protoc.
    EXPECT_EQ(Decode("Ice.TransportInfo", Written(ours.ice)),
              "user_name=ufrag\npassword=pwd\ncandidates_complete=false\n"
              "candidates[0].component=1\ncandidates[0].foundation=1\ncandidates[0].type=Host\n"
              "candidates[0].priority=2130706431\ncandidates[0].transport=Udp\ncandidates[0].address=192.0.2.1\n"
              "candidates[0].port=5000\n"
              "candidates[1].component=2\ncandidates[1].foundation=2\ncandidates[1].type=ServerReflexive\n"
              "candidates[1].tcp_type=Passive\ncandidates[1].priority=7\ncandidates[1].transport=Tcp\n"
              "candidates[1].address=2001:db8::1\ncandidates[1].port=9\ncandidates[1].related_address=192.0.2.1\n"
              "candidates[1].related_port=5000\n");
}

TEST_F(PythonProtobuf, WhatPythonWritesReadsInOurRecords)
{
    // The bytes 00 to 0f, unlike the printable kId: the zero at the front shows that the id is
    // read by its length and not as a C string. It is appended byte by byte for the same reason.
    std::string id;
    for (int i = 0; i < 16; ++i)
        id += static_cast<char>(i);

    // Made from a buffer instead of from fields, a record parses the message; the getters then
    // show what it understood.
    const PeerToPeerInitiateRequestResultContentRecord initiate{View(Encode("initiate"))};
    EXPECT_EQ(initiate.GetApplicationName(), "Driftwell");
    // The length 4 is needed: without it the literal would end at its leading zero byte and give
    // an empty string.
    EXPECT_EQ(Testing::BufferBytes(initiate.GetApplicationContent()), std::string("\0app", 4));
    EXPECT_EQ(initiate.GetSessionId(), PeerToPeerSessionId::FromBytes(id));
    // Each content becomes one line of text, so a single comparison covers the number of contents,
    // their order and their fields. The brackets make the empty parameters visible, and the
    // transport info is in hex as its two bytes, 08 and 01, are not printable.
    std::vector<std::string> contents;
    for (const PeerToPeerContentRecord& content : initiate.GetContents())
        contents.push_back(content.GetName() + " " + content.GetFormat() + " [" +
                           Testing::BufferBytes(content.GetParameters()) + "] " + content.GetTransportName() + " " +
                           Hex(Testing::BufferBytes(content.GetTransportInfo())));
    EXPECT_EQ(contents, std::vector<std::string>{"SoleContent RawChannel [] MCC 0801"});

    const PeerToPeerTransportInfoRequestContentRecord info{View(Encode("transport-info"))};
    EXPECT_EQ(info.GetSessionId(), PeerToPeerSessionId::FromBytes(id));
    EXPECT_EQ(info.GetContentName(), "SoleContent");
    // The byte ff never occurs in UTF-8, so it comes through only if the field is handled as bytes
    // and not as text.
    EXPECT_EQ(Testing::BufferBytes(info.GetTransportInfo()), "\xff");

    const PeerToPeerTerminateRequestContentRecord terminate{View(Encode("terminate"))};
    EXPECT_EQ(terminate.GetSessionId(), PeerToPeerSessionId::FromBytes(id));
    // Another reason than the one our writer sends in OurRecords, so the two directions together
    // cover two values of the enumeration.
    EXPECT_EQ(terminate.GetReason(), PeerToPeerTerminationReason::RejectedByPeer);

    const PeerToPeerTransportInfoEdgeRelayRecord relay{View(Encode("relay"))};
    EXPECT_EQ(relay.GetRelayId(), "q83vEjRWeJCrzd7v");
    EXPECT_EQ(relay.GetRelayUri(), "wss://edge/tavrin/edge/relay");

    const PeerToPeerTransportInfoIceRecord ice{View(Encode("ice"))};
    EXPECT_EQ(ice.GetUserName(), "ufrag");
    EXPECT_EQ(ice.GetPassword(), "pwd");
    EXPECT_TRUE(ice.GetCandidatesComplete());
    std::vector<std::string> candidates;
    for (const PeerToPeerTransportIceCandidateRecord& c : ice.GetCandidates())
    {
        // Type and transport are printed as our enumerators' numbers. The first expected line
        // reads: component 1, foundation "1", type 0 (Host), transport 0 (TCP), the priority, the
        // address, port 9, then TCP type 1.
        std::string line = std::to_string(c.GetComponent()) + " " + c.GetFoundation() + " " +
                           std::to_string(static_cast<int>(c.GetType())) + " " +
                           std::to_string(static_cast<int>(c.GetTransport())) + " " + std::to_string(c.GetPriority()) +
                           " " + Net::IPAddressToString(c.GetAddress().GetAddress()) + " " +
                           std::to_string(c.GetPort());
        // Only a TCP candidate is asked for its type, and below only one that is not a Host for
        // its related address. The second expected line, UDP and of type 3, thus has a "related"
        // part and no "tcp" part.
        if (c.GetTransport() == Net::Stun::StunProtocolType::Tcp)
            line += " tcp " + std::to_string(static_cast<int>(c.GetTcpType()));
        if (c.GetType() != Net::Ice::IceCandidateType::Host)
            line += " related " + Net::IPAddressToString(c.GetRelatedAddress().GetAddress()) + " " +
                    std::to_string(c.GetRelatedPort());
        candidates.push_back(line);
    }
    // Python's Tcp (1) is our TCP (0), its Udp (0) our UDP (1); an absent component is 1.
    EXPECT_EQ(candidates, (std::vector<std::string>{"1 1 0 0 2130706431 2001:db8::7 9 tcp 1",
                                                    "1 3 3 1 5 198.51.100.7 3478 related 192.0.2.1 5000"}));

    const PeerToPeerTransportInfoMultipleConnectionRecord mcc{View(Encode("mcc"))};
    EXPECT_EQ(mcc.GetMaxSegmentSize(), 32738u);
    EXPECT_EQ(mcc.GetInitialSequence(), 12345u);
    // Name, index, then the info in hex: "Relay 1 0a00" is the connection "Relay" at index 1 with
    // the two bytes 0a and 00, the zero byte included.
    std::vector<std::string> connections;
    for (const PeerToPeerTransportMultipleConnectionConnectionRecord& c : mcc.GetConnections())
        connections.push_back(c.GetTransportName() + " " + std::to_string(c.GetIndex()) + " " +
                              Hex(Testing::BufferBytes(c.GetTransportInfo())));
    EXPECT_EQ(connections, std::vector<std::string>{"Relay 1 0a00"});
}

} // namespace
} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
