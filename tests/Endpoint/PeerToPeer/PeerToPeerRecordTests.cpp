// The signalling records: what each accepts and refuses from the wire, what the
// accepted bytes read as, and the exact bytes they write.
#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"

#include "Endpoint/PeerToPeer/PeerToPeerSessionId.h"
#include "Endpoint/PeerToPeer/PeerToPeerTerminateRequestContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoEdgeRelayRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoIceRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoMultipleConnectionRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoRequestContentRecord.h"
#include "Endpoint/PeerToPeer/ProtobufWire.h"
#include "Endpoint/PeerToPeer/RecordBytes.h"
#include "Net/Interfaces/IPAddressText.h"
#include "Support/BufferBytes.h"
#include "Utility/Buffers/Serialization.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Exceptions/TracedException.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {
namespace {

using Testing::ProtobufWire;
using Testing::Serializable;
using Testing::View;
using Testing::Written;

// Exactly 16 bytes, the one length the records accept for a session id. The refused lengths are
// cut from it: kId.substr(1) has 15 bytes and kId + "x" has 17, so a different length here would
// break those cases too.
const std::string kId = "0123456789abcdef";

// Field 3 is present but empty, so the parameters read as an empty buffer. Fields 3 and 5 may be
// missing altogether, while 1, 2 and 4 are required. Callers append to the result to override a
// field: Content().Bytes(1, "Second") holds field 1 twice and reads as "Second".
ProtobufWire Content()
{
    return ProtobufWire().Bytes(1, "SoleContent").Bytes(2, "RawChannel").Bytes(3, "").Bytes(4, "MCC").Bytes(5, "info");
}

// The application content and the content can both be replaced by what a case needs. Field 4 is
// repeated, so appending another Message(4, ...) to the result adds a second content, whereas
// appending field 1, 2 or 3 again would override the value set here.
ProtobufWire Initiate(const ProtobufWire& content = Content())
{
    return ProtobufWire().Bytes(1, "TavrinRemoteControl").Bytes(2, "app").Bytes(3, kId).Message(4, content);
}

// A host candidate over UDP, every field present.
ProtobufWire Candidate()
{
    // Fields 4, 9 and 10 are left out because a UDP host candidate is refused if it carries a TCP
    // type or a related address. Cases append one of them to provoke just that refusal. The
    // priority lies below 2^31, the first value refused.
    return ProtobufWire()
        .Varint(1, 1)
        .Bytes(2, "1udp0001")
        .Varint(3, 0)
        .Fixed32(5, 2130706431)
        .Varint(6, 0)
        .Bytes(7, "192.0.2.1")
        .Varint(8, 5000);
}

// Type 3 is the relayed type, which must come with a related address and port, here fields 9 and
// 10. The refusal cases override one of these at a time, such as Varint(10, 0), so that the rest
// of the candidate stays valid and cannot be the reason for the refusal.
ProtobufWire Relayed()
{
    return ProtobufWire()
        .Varint(1, 1)
        .Bytes(2, "3udp0001")
        .Varint(3, 3)
        .Fixed32(5, 16777215)
        .Varint(6, 0)
        .Bytes(7, "198.51.100.7")
        .Varint(8, 3478)
        .Bytes(9, "192.0.2.1")
        .Varint(10, 5000);
}

// Field 3 is 0, so the list of candidates is marked as not yet complete. The candidate goes in as
// a nested message in repeated field 4; appending another Message(4, ...) gives a second
// candidate, which is how a bad one is placed after a good one.
ProtobufWire Ice(const ProtobufWire& candidate)
{
    return ProtobufWire().Bytes(1, "user").Bytes(2, "password").Varint(3, 0).Message(4, candidate);
}

// The segment size and initial sequence are both nonzero because zero is refused in either. With
// those two valid, the verdict on the record depends on the connection passed in.
ProtobufWire MultipleConnection(const ProtobufWire& connection)
{
    return ProtobufWire().Varint(1, 32738).Varint(2, 12345).Message(3, connection);
}

// The index is 64 bits wide so that out-of-range values reach the wire unchanged. 4294967295
// matters in particular: narrowed to a signed 32-bit integer it becomes -1, which a signed check
// for "less than 8" would let through.
ProtobufWire Connection(std::uint64_t index)
{
    return ProtobufWire().Bytes(1, "Relay").Bytes(2, "relay-info").Varint(3, index);
}

// Lets one table hold cases for different record classes. Each value selects a constructor in
// Accepts, so a new value needs a case there as well.
enum class Kind
{
    Initiate,
    TransportInfo,
    Terminate,
    EdgeRelay,
    Ice,
    MultipleConnection,
};

// Whether the record of the kind accepts the bytes; anything but a
// SerializationException fails the test.
bool Accepts(Kind kind, const std::string& bytes)
{
    // Parsing and checking happen in the constructors, so building a temporary and dropping it is
    // the whole trial. Another kind of exception is not turned into a refusal: it leaves this
    // function and ends the running test as failed.
    try
    {
        // There is no default branch. A kind without a case would construct nothing, fall through
        // to the return below and count as accepted whatever its bytes are.
        switch (kind)
        {
        case Kind::Initiate:
            PeerToPeerInitiateRequestResultContentRecord{View(bytes)};
            break;
        case Kind::TransportInfo:
            PeerToPeerTransportInfoRequestContentRecord{View(bytes)};
            break;
        case Kind::Terminate:
            PeerToPeerTerminateRequestContentRecord{View(bytes)};
            break;
        case Kind::EdgeRelay:
            PeerToPeerTransportInfoEdgeRelayRecord{View(bytes)};
            break;
        case Kind::Ice:
            PeerToPeerTransportInfoIceRecord{View(bytes)};
            break;
        case Kind::MultipleConnection:
            PeerToPeerTransportInfoMultipleConnectionRecord{View(bytes)};
            break;
        }
        return true;
    }
    catch (const Utility::SerializationException&)
    {
        return false;
    }
}

// One row of the table: the bytes to try, the record class to try them on and the expected
// verdict.
struct ReadingCase
{
    // Printed when the row fails, and the only thing that tells the rows apart in the output, so
    // it should stay unique.
    const char* name;
    Kind kind;
    // A std::string and not a character pointer, because encoded fields hold zero bytes: Varint(3,
    // 0) ends in 0x00, which would cut a C string short.
    std::string bytes;
    bool accepted;
};

// Limits are probed from both sides where a value can lie on either: component 256 passes and 257
// fails, a foundation of 32 bytes passes and 33 fails, port 65535 passes and 65536 fails,
// connection index 7 passes and 8 fails. An absent component is accepted although a sent 0 is
// refused, so absence must not be treated as zero there.
TEST(PeerToPeerRecords, ReadingRulesAcceptAndRefuseAsTheTableSays)
{
    // Tag 0x0A announces field 1 as length-delimited and 0x05 promises five bytes, but two follow.
    // The literal is split because a hex escape takes as many hex digits as it finds: joined up,
    // "\x05ab" would be read as one oversized character.
    const std::string truncated = "\x0a\x05" "ab";
    // Most refusals start from a valid message and append a field again, since the last occurrence
    // wins: Candidate().Varint(8, 0) carries port 5000, then 0, and reads as 0. That cannot make a
    // field absent, so those cases are built from nothing. Nor does it work with an undeclared
    // enum value: transport 2 after 0 is dropped and UDP stays. A known field number with the
    // wrong wire type is skipped like an unknown field, which is harmless for the optional field 2
    // of an initiate but leaves the required name missing.
    const ReadingCase cases[] = {
        // Initiate request and result.
        {"initiate", Kind::Initiate, Initiate().Text(), true},
        {"initiate with empty application content",
         Kind::Initiate, ProtobufWire().Bytes(1, "App").Bytes(3, kId).Message(4, Content()).Text(), true},
        {"initiate without application name", Kind::Initiate,
         ProtobufWire().Bytes(2, "app").Bytes(3, kId).Message(4, Content()).Text(), false},
        {"initiate with empty application name", Kind::Initiate,
         ProtobufWire().Bytes(1, "").Bytes(3, kId).Message(4, Content()).Text(), false},
        {"initiate with a 15-byte id", Kind::Initiate,
         ProtobufWire().Bytes(1, "App").Bytes(3, kId.substr(1)).Message(4, Content()).Text(), false},
        {"initiate with a 17-byte id", Kind::Initiate,
         ProtobufWire().Bytes(1, "App").Bytes(3, kId + "x").Message(4, Content()).Text(), false},
        {"initiate without id", Kind::Initiate, ProtobufWire().Bytes(1, "App").Message(4, Content()).Text(), false},
        {"initiate without contents", Kind::Initiate, ProtobufWire().Bytes(1, "App").Bytes(3, kId).Text(), false},
        {"content without name", Kind::Initiate,
         Initiate(ProtobufWire().Bytes(2, "RawChannel").Bytes(4, "MCC")).Text(), false},
        {"content without format", Kind::Initiate,
         Initiate(ProtobufWire().Bytes(1, "SoleContent").Bytes(4, "MCC")).Text(), false},
        {"content with an empty transport name", Kind::Initiate,
         Initiate(ProtobufWire().Bytes(1, "SoleContent").Bytes(2, "RawChannel").Bytes(4, "")).Text(), false},
        {"content without parameters and transport information", Kind::Initiate,
         Initiate(ProtobufWire().Bytes(1, "SoleContent").Bytes(2, "RawChannel").Bytes(4, "MCC")).Text(), true},
        {"initiate with a second, bad content", Kind::Initiate,
         Initiate().Message(4, ProtobufWire().Bytes(1, "x")).Text(), false},
        {"initiate that does not parse", Kind::Initiate, truncated, false},
        {"initiate with an unknown field", Kind::Initiate, Initiate().Varint(99, 7).Bytes(100, "x").Text(), true},
        {"initiate whose content is a varint", Kind::Initiate, Initiate().Varint(2, 1).Text(), true},
        {"initiate whose name is a varint", Kind::Initiate,
         ProtobufWire().Varint(1, 1).Bytes(3, kId).Message(4, Content()).Text(), false},

        // Transport information.
        {"transport information", Kind::TransportInfo,
         ProtobufWire().Bytes(1, kId).Bytes(2, "SoleContent").Bytes(3, "info").Text(), true},
        {"transport information without information", Kind::TransportInfo,
         ProtobufWire().Bytes(1, kId).Bytes(2, "SoleContent").Text(), true},
        {"transport information without content name", Kind::TransportInfo,
         ProtobufWire().Bytes(1, kId).Bytes(3, "info").Text(), false},
        {"transport information with a 15-byte id", Kind::TransportInfo,
         ProtobufWire().Bytes(1, kId.substr(1)).Bytes(2, "SoleContent").Text(), false},
        {"transport information with a 17-byte id", Kind::TransportInfo,
         ProtobufWire().Bytes(1, kId + "x").Bytes(2, "SoleContent").Text(), false},
        {"transport information without id", Kind::TransportInfo, ProtobufWire().Bytes(2, "SoleContent").Text(), false},

        // Terminate.
        {"terminate", Kind::Terminate, ProtobufWire().Bytes(1, kId).Varint(2, 9).Text(), true},
        {"terminate without reason", Kind::Terminate, ProtobufWire().Bytes(1, kId).Text(), true},
        {"terminate with reason 15", Kind::Terminate, ProtobufWire().Bytes(1, kId).Varint(2, 15).Text(), true},
        {"terminate with a 15-byte id", Kind::Terminate, ProtobufWire().Bytes(1, kId.substr(1)).Text(), false},
        {"terminate with a 17-byte id", Kind::Terminate, ProtobufWire().Bytes(1, kId + "x").Text(), false},
        {"terminate without id", Kind::Terminate, ProtobufWire().Varint(2, 1).Text(), false},
        {"terminate that does not parse", Kind::Terminate, truncated, false},

        // Edge relay information.
        {"edge relay information of zero bytes", Kind::EdgeRelay, std::string(), true},
        {"edge relay information", Kind::EdgeRelay, ProtobufWire().Bytes(1, "id").Bytes(2, "wss://x/").Text(), true},
        {"edge relay information that does not parse", Kind::EdgeRelay, truncated, false},

        // ICE information and candidates.
        {"ice information", Kind::Ice, Ice(Candidate()).Text(), true},
        {"ice information without candidates, complete", Kind::Ice,
         ProtobufWire().Bytes(1, "user").Bytes(2, "password").Varint(3, 1).Text(), true},
        {"ice information without user name", Kind::Ice, ProtobufWire().Bytes(2, "password").Text(), false},
        {"ice information with an empty password", Kind::Ice,
         ProtobufWire().Bytes(1, "user").Bytes(2, "").Text(), false},
        {"candidate without component", Kind::Ice,
         Ice(ProtobufWire().Bytes(2, "f").Varint(3, 0).Varint(6, 0).Bytes(7, "192.0.2.1").Varint(8, 1)).Text(), true},
        {"candidate component 0", Kind::Ice, Ice(Candidate().Varint(1, 0)).Text(), false},
        {"candidate component 256", Kind::Ice, Ice(Candidate().Varint(1, 256)).Text(), true},
        {"candidate component 257", Kind::Ice, Ice(Candidate().Varint(1, 257)).Text(), false},
        {"candidate foundation of 32 bytes", Kind::Ice, Ice(Candidate().Bytes(2, std::string(32, 'f'))).Text(), true},
        {"candidate foundation of 33 bytes", Kind::Ice, Ice(Candidate().Bytes(2, std::string(33, 'f'))).Text(), false},
        {"candidate with an empty foundation", Kind::Ice, Ice(Candidate().Bytes(2, "")).Text(), false},
        {"candidate without type", Kind::Ice,
         Ice(ProtobufWire().Bytes(2, "f").Varint(6, 0).Bytes(7, "192.0.2.1").Varint(8, 1)).Text(), false},
        // An undeclared value is dropped: the field reads as absent.
        {"candidate of undeclared type 4", Kind::Ice,
         Ice(ProtobufWire().Bytes(2, "f").Varint(3, 4).Varint(6, 0).Bytes(7, "192.0.2.1").Varint(8, 1)).Text(), false},
        {"candidate without transport", Kind::Ice,
         Ice(ProtobufWire().Bytes(2, "f").Varint(3, 0).Bytes(7, "192.0.2.1").Varint(8, 1)).Text(), false},
        {"candidate of transport 2", Kind::Ice,
         Ice(ProtobufWire().Bytes(2, "f").Varint(3, 0).Varint(6, 2).Bytes(7, "192.0.2.1").Varint(8, 1)).Text(), false},
        {"candidate whose undeclared transport follows udp", Kind::Ice, Ice(Candidate().Varint(6, 2)).Text(), true},
        {"tcp candidate with tcp type", Kind::Ice, Ice(Candidate().Varint(6, 1).Varint(4, 1)).Text(), true},
        {"tcp candidate without tcp type", Kind::Ice, Ice(Candidate().Varint(6, 1)).Text(), false},
        {"udp candidate with tcp type", Kind::Ice, Ice(Candidate().Varint(4, 0)).Text(), false},
        {"candidate priority 2^31 - 1", Kind::Ice, Ice(Candidate().Fixed32(5, 0x7fffffff)).Text(), true},
        {"candidate priority 2^31", Kind::Ice, Ice(Candidate().Fixed32(5, 0x80000000)).Text(), false},
        {"candidate address ::1", Kind::Ice, Ice(Candidate().Bytes(7, "::1")).Text(), true},
        {"candidate address 0.0.0.0", Kind::Ice, Ice(Candidate().Bytes(7, "0.0.0.0")).Text(), false},
        {"candidate address ::", Kind::Ice, Ice(Candidate().Bytes(7, "::")).Text(), false},
        {"candidate address that is a name", Kind::Ice, Ice(Candidate().Bytes(7, "host.example")).Text(), false},
        {"candidate without address", Kind::Ice,
         Ice(ProtobufWire().Bytes(2, "f").Varint(3, 0).Varint(6, 0).Varint(8, 1)).Text(), false},
        {"candidate port 65535", Kind::Ice, Ice(Candidate().Varint(8, 65535)).Text(), true},
        {"candidate port 0", Kind::Ice, Ice(Candidate().Varint(8, 0)).Text(), false},
        {"candidate port 65536", Kind::Ice, Ice(Candidate().Varint(8, 65536)).Text(), false},
        {"relayed candidate", Kind::Ice, Ice(Relayed()).Text(), true},
        {"host candidate with related address", Kind::Ice,
         Ice(Candidate().Bytes(9, "192.0.2.9").Varint(10, 1)).Text(), false},
        {"relayed candidate without related address", Kind::Ice,
         Ice(ProtobufWire().Bytes(2, "f").Varint(3, 3).Varint(6, 0).Bytes(7, "192.0.2.1").Varint(8, 1)).Text(), false},
        {"related address without port", Kind::Ice,
         Ice(ProtobufWire().Bytes(2, "f").Varint(3, 1).Varint(6, 0).Bytes(7, "192.0.2.1").Varint(8, 1).Bytes(
                 9, "192.0.2.9"))
             .Text(),
         false},
        {"relayed candidate related port 0", Kind::Ice, Ice(Relayed().Varint(10, 0)).Text(), false},
        {"relayed candidate related port 65536", Kind::Ice, Ice(Relayed().Varint(10, 65536)).Text(), false},
        {"relayed candidate related address 0.0.0.0", Kind::Ice, Ice(Relayed().Bytes(9, "0.0.0.0")).Text(), false},
        {"second candidate that is bad", Kind::Ice, Ice(Candidate()).Message(4, Candidate().Varint(8, 0)).Text(),
         false},

        // Multiple-connection information.
        {"multiple-connection information", Kind::MultipleConnection, MultipleConnection(Connection(0)).Text(), true},
        {"multiple-connection information without connections", Kind::MultipleConnection,
         ProtobufWire().Varint(1, 32738).Varint(2, 1).Text(), true},
        {"segment size 0", Kind::MultipleConnection, ProtobufWire().Varint(1, 0).Varint(2, 1).Text(), false},
        {"segment size absent", Kind::MultipleConnection, ProtobufWire().Varint(2, 1).Text(), false},
        {"initial sequence 0", Kind::MultipleConnection, ProtobufWire().Varint(1, 32738).Varint(2, 0).Text(), false},
        {"connection index 7", Kind::MultipleConnection, MultipleConnection(Connection(7)).Text(), true},
        {"connection index 8", Kind::MultipleConnection, MultipleConnection(Connection(8)).Text(), false},
        {"connection index 4294967295", Kind::MultipleConnection, MultipleConnection(Connection(4294967295u)).Text(),
         false},
        {"connection without transport name", Kind::MultipleConnection,
         MultipleConnection(ProtobufWire().Bytes(2, "x").Varint(3, 1)).Text(), false},
        {"multiple-connection information that does not parse", Kind::MultipleConnection, "\xff\xff", false},
    };
    // EXPECT_EQ lets the remaining rows run after a wrong verdict, so one run shows each mismatch.
    // An exception that escapes Accepts stops the loop instead, and the rows after it are not
    // tried.
    for (const ReadingCase& c : cases)
        EXPECT_EQ(Accepts(c.kind, c.bytes), c.accepted) << c.name;
}

// Covers the two meanings of a repeated field number in one message: field 4 of the initiate
// collects its occurrences into a list, while field 1 inside a content is single and is
// overwritten.
TEST(PeerToPeerRecords, AcceptedInitiateReadsAsItArrived)
{
    // The first content comes from Initiate's default and keeps its name. The second holds
    // "SoleContent" and then "Second" in field 1, and is otherwise identical, so the loop below
    // can expect the same format, transport and information from both.
    const std::string bytes = Initiate().Message(4, Content().Bytes(1, "Second")).Text();
    const PeerToPeerInitiateRequestResultContentRecord record{View(bytes)};
    EXPECT_EQ(record.GetApplicationName(), "TavrinRemoteControl");
    EXPECT_EQ(Testing::BufferBytes(record.GetApplicationContent()), "app");
    EXPECT_EQ(record.GetSessionId(), PeerToPeerSessionId::FromBytes(kId));
    // Gathered so that the comparison after the loop checks the number and order of the contents.
    // The checks inside the loop would pass unnoticed if the record gave no contents at all.
    std::vector<std::string> names;
    for (const PeerToPeerContentRecord& content : record.GetContents())
    {
        names.push_back(content.GetName());
        EXPECT_EQ(content.GetFormat(), "RawChannel");
        EXPECT_EQ(Testing::BufferBytes(content.GetParameters()), "");
        EXPECT_EQ(content.GetTransportName(), "MCC");
        EXPECT_EQ(Testing::BufferBytes(content.GetTransportInfo()), "info");
    }
    // A field that occurs twice keeps its last value.
    EXPECT_EQ(names, (std::vector<std::string>{"SoleContent", "Second"}));
}

// An unknown reason is not a parse error: the field is treated as if it had not been sent, and an
// absent reason reads as Success. A peer that sends reasons this side does not know can therefore
// still terminate a session.
TEST(PeerToPeerRecords, TerminateReasonReadsAsSentAndAnUnknownOneAsSuccess)
{
    // The declared values used here are 9, 11 and 14; 15 is the undeclared one. The value with all
    // 64 bits set takes ten bytes as a varint and checks that a number far outside the enum is
    // dropped in the same way. In the last row the order counts: 11 is stored first, and the 15
    // after it leaves it in place.
    const struct
    {
        ProtobufWire bytes;
        PeerToPeerTerminationReason reason;
    } cases[] = {
        {ProtobufWire().Bytes(1, kId).Varint(2, 9), PeerToPeerTerminationReason::CanceledByPeer},
        {ProtobufWire().Bytes(1, kId).Varint(2, 14), PeerToPeerTerminationReason::RejectedByPeer},
        {ProtobufWire().Bytes(1, kId), PeerToPeerTerminationReason::Success},
        {ProtobufWire().Bytes(1, kId).Varint(2, 15), PeerToPeerTerminationReason::Success},
        {ProtobufWire().Bytes(1, kId).Varint(2, 0xffffffffffffffffull), PeerToPeerTerminationReason::Success},
        // An undeclared value after a declared one drops only itself.
        {ProtobufWire().Bytes(1, kId).Varint(2, 11).Varint(2, 15), PeerToPeerTerminationReason::Aborted},
    };
    for (const auto& c : cases)
    {
        const PeerToPeerTerminateRequestContentRecord record{View(c.bytes.Text())};
        EXPECT_EQ(record.GetReason(), c.reason);
        // Checked for each row to show that dropping an unknown reason leaves the neighbouring
        // field intact.
        EXPECT_EQ(record.GetSessionId(), PeerToPeerSessionId::FromBytes(kId));
    }
}

// The enums on the wire and those of the Net classes need not share numbers, so the values must be
// mapped and not cast. The expectations name the Net enumerators for that reason.
TEST(PeerToPeerRecords, CandidatesReadInTheSystemsOwnTypes)
{
    // The first candidate fills each of the ten fields with its own recognizable value, so that a
    // getter reading the wrong field shows up. Its address is IPv6 and its related address IPv4,
    // which are accepted together. The second is the plain UDP candidate, to show the optional
    // parts as absent and not carried over from the first.
    const std::string bytes =
        Ice(ProtobufWire()
                .Varint(1, 2)
                .Bytes(2, "tcp1")
                .Varint(3, 2)
                .Varint(4, 1)
                .Fixed32(5, 1234)
                .Varint(6, 1)
                .Bytes(7, "2001:db8::1")
                .Varint(8, 9)
                .Bytes(9, "192.0.2.1")
                .Varint(10, 10))
            .Message(4, Candidate())
            .Text();
    const PeerToPeerTransportInfoIceRecord record{View(bytes)};
    EXPECT_EQ(record.GetUserName(), "user");
    EXPECT_EQ(record.GetPassword(), "password");
    EXPECT_FALSE(record.GetCandidatesComplete());
    // The pointers are used after the loop, so they must refer to candidates kept by the record
    // and not to copies made for the iteration. The record itself lives until the end of the test.
    std::vector<const PeerToPeerTransportIceCandidateRecord*> candidates;
    for (const PeerToPeerTransportIceCandidateRecord& candidate : record.GetCandidates())
        candidates.push_back(&candidate);
    // ASSERT and not EXPECT, because the elements 0 and 1 are taken below and a shorter list would
    // be indexed past its end.
    ASSERT_EQ(candidates.size(), 2u);
    // Candidates keep their order from the wire: the TCP one was written first.
    const PeerToPeerTransportIceCandidateRecord& tcp = *candidates[0];
    EXPECT_EQ(tcp.GetComponent(), 2u);
    EXPECT_EQ(tcp.GetFoundation(), "tcp1");
    EXPECT_EQ(tcp.GetType(), Net::Ice::IceCandidateType::PeerReflexive);
    // The wire's Tcp (1) is the system's TCP (0).
    EXPECT_EQ(tcp.GetTransport(), Net::Stun::StunProtocolType::Tcp);
    // Passive is 1 on the wire. Active is 0, as the written TCP candidate in the encoding test
    // shows, so presence of the field has to be tracked separately from its value.
    EXPECT_EQ(tcp.GetTcpType(), Net::Ice::IceTcpType::Passive);
    EXPECT_EQ(tcp.GetPriority(), 1234u);
    EXPECT_EQ(tcp.GetAddress().ToString(), "2001:db8::1");
    EXPECT_EQ(tcp.GetPort(), 9u);
    EXPECT_EQ(tcp.GetRelatedAddress().ToString(), "192.0.2.1");
    EXPECT_EQ(tcp.GetRelatedPort(), 10u);
    const PeerToPeerTransportIceCandidateRecord& udp = *candidates[1];
    EXPECT_EQ(udp.GetTransport(), Net::Stun::StunProtocolType::Udp);
    // For a UDP candidate the optional parts are queried through the Has methods; their getters
    // are not called when nothing was sent.
    EXPECT_FALSE(udp.HasTcpType());
    EXPECT_FALSE(udp.HasRelatedAddress());
    EXPECT_EQ(udp.GetPriority(), 2130706431u);
}

// Compares whole encodings, which fixes the order of the fields and the presence of empty or zero
// ones as well as their values. Parsing the output again would not notice a change in either. The
// expected bytes come from the independent ProtobufWire builder, except for the terminate record,
// which is spelled out by hand.
TEST(PeerToPeerRecords, WrittenBytesAreTheSchemasExactEncoding)
{
    // Shared by the records below that carry a session id. In the hand-written bytes it is joined
    // on as a string, since its leading "0" would otherwise be swallowed by the hex escape before
    // it.
    const PeerToPeerSessionId id = PeerToPeerSessionId::FromBytes(kId);
    // Terminate: 0x0A 0x10, the 16 id bytes, 0x10 0x09.
    EXPECT_EQ(Written(PeerToPeerTerminateRequestContentRecord(id, PeerToPeerTerminationReason::CanceledByPeer)),
              "\x0a\x10" + kId + "\x10\x09");

    // A content's empty parameters are written all the same: field 3 as 0x1A 0x00.
    const PeerToPeerContentRecord content("SoleContent", "RawChannel", Serializable(""), "MCC", Serializable("i"));
    // The application content is empty too, and is expected as field 2 with length 0 in the same
    // way as the parameters of the content.
    const PeerToPeerInitiateRequestResultContentRecord initiate("App", Serializable(""), id,
                                                                std::vector<PeerToPeerContentRecord>{content});
    // Kept as text so that it can be searched first and then embedded. Bytes(4, ...) serves for
    // the nested message because protobuf encodes strings, byte fields and messages alike, as a
    // tag, a length and the contents.
    const std::string contentBytes = ProtobufWire()
                                         .Bytes(1, "SoleContent")
                                         .Bytes(2, "RawChannel")
                                         .Bytes(3, "")
                                         .Bytes(4, "MCC")
                                         .Bytes(5, "i")
                                         .Text();
    // Checks the expected bytes themselves: if the builder left out empty fields, the next
    // comparison would demand the wrong encoding. The explicit length 2 is needed because the
    // literal ends in a zero byte, which the plain constructor would take as the terminator.
    EXPECT_NE(contentBytes.find(std::string("\x1a\x00", 2)), std::string::npos);
    EXPECT_EQ(Written(initiate), ProtobufWire().Bytes(1, "App").Bytes(2, "").Bytes(3, kId).Bytes(4, contentBytes).Text());

    // ICE information at the end of gathering: fields 1, 2 and 3 (3 as 1), no field 4.
    const PeerToPeerTransportInfoIceRecord complete("u", "p", true, std::vector<PeerToPeerTransportIceCandidateRecord>());
    EXPECT_EQ(Written(complete), ProtobufWire().Bytes(1, "u").Bytes(2, "p").Varint(3, 1).Text());

    // A UDP host candidate: transport 0, no field 4 and no fields 9 and 10; the
    // priority as four little-endian bytes.
    const PeerToPeerTransportIceCandidateRecord host(
        1, "f", Net::Ice::IceCandidateType::Host, Net::Stun::StunProtocolType::Udp, boost::none, 0x01020304,
        Net::Stun::StunAddress(Net::IPAddressFromString("2001:db8:0:0:0:0:0:1")), 7);
    // The address was given in its long form and must be written in the compressed one,
    // "2001:db8::1". The flag for complete candidates is false and is still written, as field 3
    // with value 0.
    EXPECT_EQ(Written(PeerToPeerTransportInfoIceRecord("u", "p", false, std::vector<PeerToPeerTransportIceCandidateRecord>{host})),
              ProtobufWire()
                  .Bytes(1, "u")
                  .Bytes(2, "p")
                  .Varint(3, 0)
                  .Message(4, ProtobufWire()
                                  .Varint(1, 1)
                                  .Bytes(2, "f")
                                  .Varint(3, 0)
                                  .Fixed32(5, 0x01020304)
                                  .Varint(6, 0)
                                  .Bytes(7, "2001:db8::1")
                                  .Varint(8, 7))
                  .Text());
    // A TCP relayed candidate: transport 1, its TCP type, the related address and port.
    const PeerToPeerTransportIceCandidateRecord relayed(
        3, "r", Net::Ice::IceCandidateType::Relayed, Net::Stun::StunProtocolType::Tcp, Net::Ice::IceTcpType::Active, 5,
        Net::Stun::StunAddress(Net::IPAddressFromString("198.51.100.7")), 3478,
        Net::Stun::StunAddress(Net::IPAddressFromString("192.0.2.1")), 5000);
    // Active encodes as 0 and is nevertheless written as field 4. A writer that skipped zero
    // values would produce a TCP candidate without a TCP type, which the reading side refuses.
    EXPECT_EQ(Written(PeerToPeerTransportInfoIceRecord("u", "p", false, std::vector<PeerToPeerTransportIceCandidateRecord>{relayed})),
              ProtobufWire()
                  .Bytes(1, "u")
                  .Bytes(2, "p")
                  .Varint(3, 0)
                  .Message(4, ProtobufWire()
                                  .Varint(1, 3)
                                  .Bytes(2, "r")
                                  .Varint(3, 3)
                                  .Varint(4, 0)
                                  .Fixed32(5, 5)
                                  .Varint(6, 1)
                                  .Bytes(7, "198.51.100.7")
                                  .Varint(8, 3478)
                                  .Bytes(9, "192.0.2.1")
                                  .Varint(10, 5000))
                  .Text());

    // The constructor takes the index before the transport information, but on the wire the
    // information is field 2 and the index field 3. The expected message below follows the wire
    // order.
    const PeerToPeerTransportMultipleConnectionConnectionRecord connection("ICE", 2, View("ice"));
    EXPECT_EQ(Written(PeerToPeerTransportInfoMultipleConnectionRecord(
                  32738, 99, std::vector<PeerToPeerTransportMultipleConnectionConnectionRecord>{connection})),
              ProtobufWire()
                  .Varint(1, 32738)
                  .Varint(2, 99)
                  .Message(3, ProtobufWire().Bytes(1, "ICE").Bytes(2, "ice").Varint(3, 2))
                  .Text());
    // Two empty strings still give four bytes, 0x0A 0x00 0x12 0x00. The reader is more lenient and
    // also accepts zero bytes for this record.
    EXPECT_EQ(Written(PeerToPeerTransportInfoEdgeRelayRecord("", "")), ProtobufWire().Bytes(1, "").Bytes(2, "").Text());
    // Empty transport information is likewise written as field 3 with length 0, though a message
    // without that field would be accepted.
    EXPECT_EQ(Written(PeerToPeerTransportInfoRequestContentRecord(id, "SoleContent", Serializable(""))),
              ProtobufWire().Bytes(1, kId).Bytes(2, "SoleContent").Bytes(3, "").Text());
}

// Complements the exact-encoding test: here the written bytes go through the reading rules, so a
// record that the writer can produce but the reader refuses makes the constructor throw and the
// test fail.
TEST(PeerToPeerRecords, WhatWeWriteReadsBackFieldForField)
{
    const PeerToPeerSessionId id = PeerToPeerSessionId::FromBytes(kId);
    // Sits on the accepted limits: component 256, a foundation of 32 bytes, priority 2^31 - 1,
    // port 65535 and related port 1. Tightening one of these limits on the reading side makes the
    // read below throw.
    const PeerToPeerTransportIceCandidateRecord relayed(
        256, std::string(32, 'f'), Net::Ice::IceCandidateType::Relayed, Net::Stun::StunProtocolType::Tcp,
        Net::Ice::IceTcpType::Simultaneous, 0x7fffffff, Net::Stun::StunAddress(Net::IPAddressFromString("::1")), 65535,
        Net::Stun::StunAddress(Net::IPAddressFromString("192.0.2.1")), 1);
    const PeerToPeerTransportInfoIceRecord ice("user", "pass", true,
                                               std::vector<PeerToPeerTransportIceCandidateRecord>{relayed});
    const PeerToPeerTransportInfoIceRecord iceRead{View(Written(ice))};
    // Writing the parsed record again and comparing covers the fields without a getter check
    // below, such as the user name, foundation, priority and ports. The getters that follow name
    // the differing field when something does go wrong.
    EXPECT_EQ(Written(iceRead), Written(ice));
    const PeerToPeerTransportIceCandidateRecord& read = *iceRead.GetCandidates().begin();
    EXPECT_EQ(read.GetComponent(), 256u);
    EXPECT_EQ(read.GetType(), Net::Ice::IceCandidateType::Relayed);
    EXPECT_EQ(read.GetTransport(), Net::Stun::StunProtocolType::Tcp);
    EXPECT_EQ(read.GetTcpType(), Net::Ice::IceTcpType::Simultaneous);
    EXPECT_EQ(read.GetAddress(), relayed.GetAddress());
    EXPECT_EQ(read.GetRelatedAddress(), relayed.GetRelatedAddress());

    // The first connection carries a complete encoded ICE record as its information, the second an
    // empty one with the highest accepted index, 7. The outer record treats the information as
    // opaque bytes and does not parse it.
    const PeerToPeerTransportInfoMultipleConnectionRecord mcc(
        32738, 0x7ffffffe,
        std::vector<PeerToPeerTransportMultipleConnectionConnectionRecord>{
            PeerToPeerTransportMultipleConnectionConnectionRecord("ICE", 0, View(Written(ice))),
            PeerToPeerTransportMultipleConnectionConnectionRecord("Relay", 7, View(""))});
    const PeerToPeerTransportInfoMultipleConnectionRecord mccRead{View(Written(mcc))};
    EXPECT_EQ(mccRead.GetMaxSegmentSize(), 32738u);
    EXPECT_EQ(mccRead.GetInitialSequence(), 0x7ffffffeu);
    // Each connection is flattened to "name index size", such as "Relay 7 0", so that one
    // comparison checks count, order and values. Of the information itself only the size is
    // compared here.
    std::vector<std::string> connections;
    for (const PeerToPeerTransportMultipleConnectionConnectionRecord& c : mccRead.GetConnections())
        connections.push_back(c.GetTransportName() + " " + std::to_string(c.GetIndex()) + " " +
                              std::to_string(c.GetTransportInfo().GetSize()));
    EXPECT_EQ(connections,
              (std::vector<std::string>{"ICE 0 " + std::to_string(Written(ice).size()), "Relay 7 0"}));

    // Both fields are strings that must come back unchanged; the reader gives them no further
    // meaning in this test.
    const PeerToPeerTransportInfoEdgeRelayRecord relay("AAAAAAAAAAAAAAAA", "wss://edge/tavrin/edge/relay");
    const PeerToPeerTransportInfoEdgeRelayRecord relayRead{View(Written(relay))};
    EXPECT_EQ(relayRead.GetRelayId(), "AAAAAAAAAAAAAAAA");
    EXPECT_EQ(relayRead.GetRelayUri(), "wss://edge/tavrin/edge/relay");

    // A third level of nesting: the ICE bytes lie inside the multiple-connection bytes, which
    // become the transport information of this request. Its many zero and non-text bytes would
    // expose code that treats the information as a C string.
    const PeerToPeerTransportInfoRequestContentRecord info(id, "SoleContent", Serializable(Written(mcc)));
    const PeerToPeerTransportInfoRequestContentRecord infoRead{View(Written(info))};
    EXPECT_EQ(infoRead.GetSessionId(), id);
    EXPECT_EQ(infoRead.GetContentName(), "SoleContent");
    EXPECT_EQ(Testing::BufferBytes(infoRead.GetTransportInfo()), Written(mcc));
}

// The size limit is a separate argument from the buffer, and it is the limit that must be
// honoured.
TEST(PeerToPeerRecords, SerializingNeedsTheWholeSize)
{
    const PeerToPeerTerminateRequestContentRecord record(PeerToPeerSessionId::FromBytes(kId),
                                                         PeerToPeerTerminationReason::Aborted);
    // The sum of the encoding: 2 bytes of tag and length, 16 of id, then 2 for the reason's tag
    // and value. It is asserted because the destination and the limits below are fixed at that
    // number.
    ASSERT_EQ(record.GetSerializedSize(), 20u);
    std::string destination(20, '\0');
    // Points straight into the string's storage, so the string must not be resized while the
    // descriptor is in use.
    const Utility::MutableBufferDescriptor exact(&destination[0], destination.size());
    // The buffer has room for all 20 bytes, so the refusal comes from the stated limit of 19
    // alone. It must come before the first write: the next check finds the destination still
    // zeroed, with no partial record left behind.
    EXPECT_THROW(record.Serialize(exact, 0, 19), Utility::SerializationException);
    EXPECT_EQ(destination, std::string(20, '\0')) << "nothing written";
    // Succeeds with the exact size, with no spare byte needed, and returns the number of bytes
    // written. This follows the refused attempt on the same buffer, whose untouched state was
    // checked first.
    EXPECT_EQ(record.Serialize(exact, 0, 20), 20u);
    EXPECT_EQ(destination, Written(record));
}

// The ordering must not depend on whether plain char is signed, which differs between platforms.
TEST(PeerToPeerRecords, SessionIdsOrderByTheirBytesAsUnsignedValues)
{
    // The two ids agree in 15 bytes and differ in the last, 0x01 against 0x80. As a signed char
    // 0x80 is -128 and would sort before 1, so the expectations below tell the two comparisons
    // apart.
    std::string low(16, '\x01'), high(16, '\x01');
    high[15] = '\x80';
    const PeerToPeerSessionId a = PeerToPeerSessionId::FromBytes(low);
    const PeerToPeerSessionId b = PeerToPeerSessionId::FromBytes(high);
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    // An id is not less than itself, which ordered containers such as std::map require of a
    // comparison.
    EXPECT_FALSE(a < a);
    // Its first byte is the larger, 0xFF against 0x01, and its last the smaller, 0x01 against
    // 0x80. A comparison that started from the end would give the opposite result.
    std::string first = low;
    first[0] = '\xff';
    EXPECT_TRUE(b < PeerToPeerSessionId::FromBytes(first)) << "the first differing byte decides";
    // Two hex digits for each byte with leading zeros kept, so 16 bytes give 32 characters.
    EXPECT_EQ(a.ToString(), "01010101010101010101010101010101");
    // Two calls must give different ids, which rules out a constant or an unfilled one.
    EXPECT_NE(PeerToPeerSessionId::Generate(), PeerToPeerSessionId::Generate());
}

} // namespace
} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
