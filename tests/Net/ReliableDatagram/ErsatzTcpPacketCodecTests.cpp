/*
 * Checks the packet codec in both directions: hand-built datagrams go through Decode, packets go
 * through Encode, and the results are compared as fields, bytes or log text. Decode writes one log
 * line per call, either the reason for a refusal or a description of the packet, so the tests read
 * the last captured line straight after decoding. Block offsets on the wire count from the
 * acknowledgement number, and times count from one fixed origin that both directions must be
 * given. The closing tests look at the control word and the block encoding on their own.
 */
#include "Net/ReliableDatagram/ErsatzTcpPacketCodec.h"

#include "Net/ReliableDatagram/ErsatzTcpPacketHeader.h"
#include "Net/ReliableDatagram/ErsatzTcpSackBlock.h"
#include "Net/ReliableDatagram/ErsatzTcpTestSupport.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/chrono/duration.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Tavrin::Net::ErsatzTcp;
using Tavrin::Testing::ControlWord;
using Tavrin::Testing::DatagramBytes;
using Tavrin::Testing::ErsatzTcpLogLines;
using Tavrin::Testing::FinBit;
using Tavrin::Testing::PingBit;
using Tavrin::Testing::PongBit;
using Tavrin::Testing::RstBit;
using Tavrin::Testing::SynBit;

namespace {

typedef Tavrin::Chrono::steady_clock::time_point TimePoint;

const std::string Prefix = "[ErsatzTcp CODECTST] ";
// Lies well away from the clock's own zero, so a codec that forgot to subtract or add the origin
// would give different timestamps.
const TimePoint Origin(boost::chrono::hours(500));

// Takes nanoseconds so that a case can sit just before or just on a millisecond boundary.
TimePoint At(boost::chrono::nanoseconds::rep nanoseconds)
{
    return Origin + boost::chrono::nanoseconds(nanoseconds);
}

// A datagram decoded from an exact-size copy of its bytes, so that the address
// sanitizer sees any read past them; the packet's view shows that copy.
struct Decoding
{
    // An empty datagram still gets a one-byte allocation, but size stays 0 and that is what Decode
    // is told. The result is kept in decoded rather than asserted, as many cases expect a refusal.
    explicit Decoding(const std::string& datagram)
        : bytes(new std::uint8_t[datagram.size() == 0 ? 1 : datagram.size()]), size(datagram.size())
    {
        std::copy(datagram.begin(), datagram.end(), bytes.get());
        decoded = ErsatzTcpPacketCodec::Decode(Tavrin::Utility::ConstBufferDescriptor(bytes.get(), size), size, Origin,
                                               Prefix, packet);
    }

    // Only meaningful after a successful decode. It reads through the packet's own view and
    // offset, so a wrong offset shows up as wrong text. The explicit length keeps zero bytes in
    // the payload.
    std::string Payload() const
    {
        return std::string(reinterpret_cast<const char*>(packet.datagram.data + packet.payloadOffset),
                           packet.payloadLength);
    }

    // packet.datagram points into this array, so the two have to live together.
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size;
    ErsatzTcpPacket packet;
    bool decoded = false;
};

// The common starting point of the cases. Blocks are offsets from the acknowledgement 1000, so
// {10, 20} stands for [1010, 1020), and with window 100 a block may end at 1100 at most. The
// control word is taken as given and not derived from the blocks, which lets a case make the two
// disagree.
DatagramBytes Data(std::uint32_t control, std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks = {})
{
    DatagramBytes d;
    d.sequence = 5000;
    d.acknowledgement = 1000;
    d.window = 100;
    d.timestampValue = 77;
    d.timestampEcho = 0;
    d.control = control;
    d.blocks = std::move(blocks);
    return d;
}

// Cuts a datagram after it is built, so the header still announces the full length while the bytes
// run out.
std::string Truncated(const DatagramBytes& d, std::size_t length)
{
    return d.Bytes().substr(0, length);
}

struct DecodeCase
{
    const char* name;
    std::string datagram;
    // Empty: the datagram decodes, and check looks at the packet.
    std::string error;
    // Null for the refused cases; the test moves on before it would be called.
    std::function<void(const Decoding&)> check;
};

// Builds the table with the refusals first, then the datagrams that decode. Several refused ones
// break two rules at once, and the expected text then shows which check runs first.
std::vector<DecodeCase> DecodeCases()
{
    // The plain control word is 8, a header length of 32 bytes divided by 4. The reserved bits
    // tried are the one just past the length field (4), just past the flags (13), just past the
    // block count (18) and the topmost (31).
    DatagramBytes reserved4 = Data(ControlWord(0, 0) | 0x10);
    DatagramBytes reserved13 = Data(ControlWord(0, 0) | 0x2000);
    DatagramBytes reserved18 = Data(ControlWord(0, 0) | 0x40000);
    DatagramBytes reserved31 = Data(ControlWord(0, 0) | 0x80000000u);
    // Length field 10 means 40 bytes, but the block count in bits 16 and 17 is 0. The next word is
    // the reverse: a count of 1 with length field 8, which leaves no room for the block. Length
    // and count have to agree exactly.
    DatagramBytes lengthWithoutBlock = Data(0x0000000A);
    DatagramBytes blockWithoutLength = Data(0x00010008);
    // A header that is both invalid and longer than the datagram: validation comes first.
    DatagramBytes invalidAndLong = Data(0x0000000E);
    DatagramBytes syn = Data(ControlWord(SynBit, 0));
    syn.payload = std::string(1, '\0');
    DatagramBytes synFinBlock = Data(ControlWord(SynBit | FinBit, 1), {{10, 20}});
    // The length is given because a string made from the literal alone would stop at the leading
    // zero byte.
    synFinBlock.payload = std::string("\0abc\0", 5);
    DatagramBytes inWindow = Data(ControlWord(0, 1), {{50, 100}});
    DatagramBytes acrossTwoToThe32 = Data(ControlWord(0, 2), {{10, 20}, {30, 40}});
    acrossTwoToThe32.acknowledgement = (std::uint64_t(1) << 32) - 15;
    acrossTwoToThe32.window = 1000;
    DatagramBytes echoZero = Data(ControlWord(0, 0));
    DatagramBytes echoOne = Data(ControlWord(0, 0));
    echoOne.timestampEcho = 1;
    DatagramBytes echoLate = Data(ControlWord(0, 0));
    echoLate.timestampEcho = 0xFFFFFFFFu;

    // The checks run in this order: 32 bytes present, header valid, blocks present, then each
    // block in turn. So 31 bytes of an invalid header are "too small", not invalid. The first bad
    // block decides the text: {50, 101} before {5, 5} gives 2, as 1101 is past 1100, while the
    // opposite order gives 1.
    return {
        {"empty datagram", "", "Packet too small for header", nullptr},
        {"31 bytes", Truncated(Data(ControlWord(0, 0)), 31), "Packet too small for header", nullptr},
        {"31 bytes of an invalid header", Truncated(reserved4, 31), "Packet too small for header", nullptr},
        {"reserved bit 4", reserved4.Bytes(), "Header did not validate", nullptr},
        {"reserved bit 13", reserved13.Bytes(), "Header did not validate", nullptr},
        {"reserved bit 18", reserved18.Bytes(), "Header did not validate", nullptr},
        {"reserved bit 31", reserved31.Bytes(), "Header did not validate", nullptr},
        {"length field 10 with no block", lengthWithoutBlock.Bytes(), "Header did not validate", nullptr},
        {"one block with length field 8", blockWithoutLength.Bytes(), "Header did not validate", nullptr},
        {"RST with SYN", Data(ControlWord(RstBit | SynBit, 0)).Bytes(), "Header did not validate", nullptr},
        {"RST with a block", Data(ControlWord(RstBit, 1), {{1, 2}}).Bytes(), "Header did not validate", nullptr},
        {"PING with FIN", Data(ControlWord(PingBit | FinBit, 0)).Bytes(), "Header did not validate", nullptr},
        {"PING with PONG", Data(ControlWord(PingBit | PongBit, 0)).Bytes(), "Header did not validate", nullptr},
        {"PING with a block", Data(ControlWord(PingBit, 1), {{1, 2}}).Bytes(), "Header did not validate", nullptr},
        {"PONG with RST", Data(ControlWord(PongBit | RstBit, 0)).Bytes(), "Header did not validate", nullptr},
        {"PONG with a block", Data(ControlWord(PongBit, 1), {{1, 2}}).Bytes(), "Header did not validate", nullptr},
        {"invalid header longer than the datagram", invalidAndLong.Bytes(), "Header did not validate", nullptr},
        {"one block in 39 bytes", Truncated(Data(ControlWord(0, 1), {{1, 2}}), 39),
         "Packet too small for extended header", nullptr},
        {"three blocks in 55 bytes", Truncated(Data(ControlWord(0, 3), {{1, 2}, {3, 4}, {5, 6}}), 55),
         "Packet too small for extended header", nullptr},
        {"block [5, 5)", Data(ControlWord(0, 1), {{5, 5}}).Bytes(), "SACK did not validate 1", nullptr},
        {"block [6, 5)", Data(ControlWord(0, 1), {{6, 5}}).Bytes(), "SACK did not validate 1", nullptr},
        {"second block [5, 5)", Data(ControlWord(0, 2), {{1, 2}, {5, 5}}).Bytes(), "SACK did not validate 1",
         nullptr},
        {"block [50, 101) at ack 1000 window 100", Data(ControlWord(0, 1), {{50, 101}}).Bytes(),
         "SACK did not validate 2", nullptr},
        {"block past the window before an invalid one", Data(ControlWord(0, 2), {{50, 101}, {5, 5}}).Bytes(),
         "SACK did not validate 2", nullptr},
        {"invalid block before one past the window", Data(ControlWord(0, 2), {{5, 5}, {50, 101}}).Bytes(),
         "SACK did not validate 1", nullptr},
        {"32 bytes", Data(ControlWord(0, 0)).Bytes(), "",
         [](const Decoding& d) {
             // A header alone is a complete packet: the payload starts at the datagram's end and
             // is empty.
             EXPECT_EQ(d.packet.payloadOffset, 32u);
             EXPECT_EQ(d.packet.payloadLength, 0u);
             EXPECT_TRUE(d.packet.selectiveAcknowledgements.empty());
             EXPECT_FALSE(d.packet.syn || d.packet.fin || d.packet.rst || d.packet.ping || d.packet.pong);
         }},
        {"bare SYN", syn.Bytes(), "",
         [](const Decoding& d) {
             EXPECT_TRUE(d.packet.syn);
             EXPECT_FALSE(d.packet.fin);
             EXPECT_EQ(d.packet.sequenceNumber, 5000u);
             EXPECT_EQ(d.Payload(), std::string(1, '\0'));
         }},
        {"SYN and FIN with a block", synFinBlock.Bytes(), "",
         [](const Decoding& d) {
             EXPECT_TRUE(d.packet.syn);
             EXPECT_TRUE(d.packet.fin);
             // One block of 8 bytes follows the 32 fixed ones, so the payload starts at 40. The
             // offsets 10 and 20 come back as absolute numbers, 1000 added to each.
             EXPECT_EQ(d.packet.payloadOffset, 40u);
             EXPECT_EQ(d.Payload(), std::string("\0abc\0", 5));
             EXPECT_EQ(d.packet.selectiveAcknowledgements,
                       (std::vector<SequenceNumberRange>{SequenceNumberRange(1010, 1020)}));
         }},
        {"block [50, 100) at ack 1000 window 100", inWindow.Bytes(), "",
         [](const Decoding& d) {
             // The end is exclusive, so a block may end exactly at acknowledgement plus window,
             // 1000 + 100. One more is the refused [50, 101) above.
             EXPECT_EQ(d.packet.selectiveAcknowledgements,
                       (std::vector<SequenceNumberRange>{SequenceNumberRange(1050, 1100)}));
         }},
        {"blocks across 2^32", acrossTwoToThe32.Bytes(), "",
         [](const Decoding& d) {
             // The offsets are added in 64 bits: 2^32 - 15 + 10 stays below 2^32, while + 20 gives
             // 2^32 + 5. A 32-bit sum would put the end before the start.
             const std::uint64_t two32 = std::uint64_t(1) << 32;
             EXPECT_EQ(d.packet.selectiveAcknowledgements,
                       (std::vector<SequenceNumberRange>{SequenceNumberRange(two32 - 5, two32 + 5),
                                                         SequenceNumberRange(two32 + 15, two32 + 25)}));
         }},
        {"TSEcr 0", echoZero.Bytes(), "",
         [](const Decoding& d) {
             // An echo of 0 stands for no timestamp, so the optional stays empty. The sender's own
             // value, 77, lands in timestampEcho, ready to be sent back.
             EXPECT_FALSE(d.packet.timestamp);
             EXPECT_EQ(d.packet.timestampEcho, 77u);
         }},
        {"TSEcr 1", echoOne.Bytes(), "",
         [](const Decoding& d) {
             ASSERT_TRUE(d.packet.timestamp);
             // Timestamp values are one more than the milliseconds since the origin, so an echo of
             // 1 is the origin itself.
             EXPECT_EQ((*d.packet.timestamp - Origin).count(), 0);
         }},
        {"TSEcr 2^32 - 1", echoLate.Bytes(), "",
         [](const Decoding& d) {
             ASSERT_TRUE(d.packet.timestamp);
             // The largest echo must not be taken as negative or cut short: 4294967294 ms is about
             // 4.29e15 ns, which needs the 64-bit product.
             EXPECT_EQ((*d.packet.timestamp - Origin).count(), (0xFFFFFFFFll - 1) * 1000000);
         }},
    };
}

} // namespace

// Runs the whole table through Decode. A refusal is judged by its log text alone; a decoded packet
// first passes the checks common to all, then the case's own.
TEST(ErsatzTcpPacketCodec, DecoderRefusesEachCheckInOrderWithItsTextAndDecodesTheEdgeCases)
{
    Tavrin::Testing::ProcessLogCapture& log = ErsatzTcpLogLines();
    for (const DecodeCase& c : DecodeCases())
    {
        SCOPED_TRACE(c.name);
        // Counts all captured lines, not only errors. Exactly one more is expected whether the
        // datagram is refused or decoded, which also rules out a second complaint after the first.
        const std::size_t errorsBefore = log.Lines().size();
        const Decoding d(c.datagram);
        const std::vector<std::string> lines = log.Lines();
        ASSERT_EQ(lines.size(), errorsBefore + 1);
        if (!c.error.empty())
        {
            EXPECT_FALSE(d.decoded);
            EXPECT_EQ(lines.back(), "E " + Prefix + c.error);
            continue;
        }
        ASSERT_TRUE(d.decoded) << lines.back();
        // Compares only the start of the description: 2 characters for the level, the prefix, and
        // the 9 of "Recv Seq=". The full text has its own test below.
        EXPECT_EQ(lines.back().substr(0, 2 + Prefix.size() + 9), "D " + Prefix + "Recv Seq=");
        // The packet must show the caller's bytes in place, not a copy, and header and payload
        // together must cover the datagram to its last byte.
        EXPECT_EQ(d.packet.datagram.data, d.bytes.get());
        EXPECT_EQ(d.packet.datagram.size, c.datagram.size());
        EXPECT_EQ(d.packet.payloadOffset + d.packet.payloadLength, c.datagram.size());
        c.check(d);
    }
}

// Pins the full text of the debug line. The Sacks part is there only when the packet has blocks,
// and it gives them as absolute sequence numbers, so {30, 45} at acknowledgement 1000 reads
// (1030,1045). TSVal and TSEch are the values from the wire, not converted times.
TEST(ErsatzTcpPacketCodec, ReceivedPacketIsDescribedByteForByte)
{
    Tavrin::Testing::ProcessLogCapture& log = ErsatzTcpLogLines();
    DatagramBytes bareSyn;
    bareSyn.sequence = 1234567;
    bareSyn.window = 65536;
    bareSyn.timestampValue = 9;
    bareSyn.control = ControlWord(SynBit, 0);
    bareSyn.payload = std::string(1, '\0');
    ASSERT_TRUE(Decoding(bareSyn.Bytes()).decoded);
    EXPECT_EQ(log.Lines().back(), "D " + Prefix + "Recv Seq=1234567 Len=1 Win=65536 Ack=0 TSVal=9 TSEch=0 SYN");

    DatagramBytes everything = Data(ControlWord(SynBit | FinBit, 2), {{10, 20}, {30, 45}});
    // The largest 32-bit value, which would print as -1 if it were treated as signed.
    everything.timestampEcho = 4294967295u;
    everything.payload = "xyz";
    ASSERT_TRUE(Decoding(everything.Bytes()).decoded);
    EXPECT_EQ(log.Lines().back(), "D " + Prefix +
                                      "Recv Seq=5000 Len=3 Win=100 Ack=1000 Sacks=(1010,1020)(1030,1045) TSVal=77 "
                                      "TSEch=4294967295 SYN FIN");

    // The line shortens PING and PONG to three letters. Each of these flags is sent alone and
    // without blocks, as the header would not validate otherwise.
    for (const auto& flag : {std::make_pair(RstBit, " RST"), std::make_pair(PingBit, " PIN"),
                             std::make_pair(PongBit, " PON")})
    {
        ASSERT_TRUE(Decoding(Data(ControlWord(flag.first, 0)).Bytes()).decoded);
        EXPECT_EQ(log.Lines().back(),
                  "D " + Prefix + "Recv Seq=5000 Len=0 Win=100 Ack=1000 TSVal=77 TSEch=0" + flag.second);
    }
}

namespace {

// A packet whose numbers do not fit in 32 bits and whose sequence bytes all differ, so truncation
// or a wrong byte order shows. Block i covers [ack + 100(i + 1), ack + 100(i + 1) + 50): the third
// ends at ack + 350, well inside the window of 60000, so the decoder accepts it.
ErsatzTcpPacket Packet(bool syn, bool fin, bool rst, bool ping, bool pong, std::size_t blocks)
{
    ErsatzTcpPacket p;
    p.syn = syn;
    p.fin = fin;
    p.rst = rst;
    p.ping = ping;
    p.pong = pong;
    p.sequenceNumber = 0x0102030405060708ull;
    p.acknowledgementNumber = (std::uint64_t(1) << 32) + 100;
    p.window = 60000;
    for (std::size_t i = 0; i < blocks; ++i)
        p.selectiveAcknowledgements.emplace_back(p.acknowledgementNumber + 100 * (i + 1),
                                                 p.acknowledgementNumber + 100 * (i + 1) + 50);
    // 41.999999 ms counts as 41 whole milliseconds, and one is added.
    p.timestamp = At(41 * 1000000 + 999999); // TSVal 42
    p.timestampEcho = 7;
    return p;
}

} // namespace

// Encodes each packet, puts a payload behind the header and decodes the result. All fields but the
// two timestamps must return unchanged. Those cross over because the receiver sees them from the
// other side: the sender's clock value becomes something to echo, and the echo becomes a time on
// the own clock.
TEST(ErsatzTcpPacketCodec, EncodingThenDecodingGivesTheFieldsBackWithTheTimestampsTradingPlaces)
{
    ErsatzTcpLogLines();
    std::vector<ErsatzTcpPacket> packets;
    // SYN and FIN may be combined with each other and with up to three blocks, so every mix is
    // tried. RST, PING and PONG follow with no blocks, the only form that validates.
    for (std::size_t blocks = 0; blocks <= 3; ++blocks)
    {
        packets.push_back(Packet(false, false, false, false, false, blocks)); // data or pure acknowledgement
        packets.push_back(Packet(true, false, false, false, false, blocks));
        packets.push_back(Packet(false, true, false, false, false, blocks));
        packets.push_back(Packet(true, true, false, false, false, blocks));
    }
    packets.push_back(Packet(false, false, true, false, false, 0));
    packets.push_back(Packet(false, false, false, true, false, 0));
    packets.push_back(Packet(false, false, false, false, true, 0));
    // With no send time and nothing to echo both wire fields are 0, and the decoder must give back
    // an empty timestamp and a zero echo.
    ErsatzTcpPacket noTimes = Packet(false, false, false, false, false, 1);
    noTimes.timestamp = boost::none;
    noTimes.timestampEcho = 0;
    packets.push_back(noTimes);

    for (const ErsatzTcpPacket& sent : packets)
    {
        const std::size_t headerLength = ErsatzTcpPacketHeader::GetHeaderLength(sent.selectiveAcknowledgements.size());
        for (const std::string& payload : {std::string(), std::string("payload")})
        {
            SCOPED_TRACE(testing::Message() << "blocks " << sent.selectiveAcknowledgements.size() << " syn "
                                            << sent.syn << " fin " << sent.fin << " rst " << sent.rst << " ping "
                                            << sent.ping << " pong " << sent.pong << " payload " << payload.size());
            // The buffer has room for the payload as well, but Encode fills only the header. The
            // payload goes in afterwards at the header length, where the decoder has to find it.
            std::string wire(headerLength + payload.size(), '\0');
            const ErsatzTcpPacketHeader header = ErsatzTcpPacketCodec::Encode(
                sent, sent.acknowledgementNumber, Origin,
                Tavrin::Utility::MutableBufferDescriptor(&wire[0], wire.size()));
            EXPECT_EQ(header.GetHeaderLength(), headerLength);
            wire.replace(headerLength, payload.size(), payload);

            const Decoding d(wire);
            ASSERT_TRUE(d.decoded);
            const ErsatzTcpPacket& got = d.packet;
            EXPECT_EQ(got.syn, sent.syn);
            EXPECT_EQ(got.fin, sent.fin);
            EXPECT_EQ(got.rst, sent.rst);
            EXPECT_EQ(got.ping, sent.ping);
            EXPECT_EQ(got.pong, sent.pong);
            EXPECT_EQ(got.sequenceNumber, sent.sequenceNumber);
            EXPECT_EQ(got.acknowledgementNumber, sent.acknowledgementNumber);
            EXPECT_EQ(got.window, sent.window);
            EXPECT_EQ(got.selectiveAcknowledgements, sent.selectiveAcknowledgements);
            EXPECT_EQ(got.payloadOffset, headerLength);
            EXPECT_EQ(d.Payload(), payload);
            // Our send time comes back as the peer's TSVal; the peer's value we echo
            // comes back as a time on our clock.
            EXPECT_EQ(got.timestampEcho, sent.timestamp ? 42u : 0u);
            // Zero has to be handled apart, since it means no echo and the subtraction below would
            // wrap. An echo of 7 comes back as 6 ms after the origin.
            if (sent.timestampEcho == 0)
            {
                EXPECT_FALSE(got.timestamp);
            }
            else
            {
                ASSERT_TRUE(got.timestamp);
                EXPECT_EQ((*got.timestamp - Origin).count(), (sent.timestampEcho - 1) * 1000000ll);
            }
        }
    }
}

// Cuts two datagrams at every length from 0 to the whole. With three blocks the header is 32 + 24
// = 56 bytes, so lengths 0 to 31 and 32 to 55 give different texts, and from 56 on the packet
// decodes. Without blocks the middle range does not exist and 32 bytes are enough.
TEST(ErsatzTcpPacketCodec, EveryPrefixIsRefusedWithItsTextOrDecodedWithAShorterPayload)
{
    Tavrin::Testing::ProcessLogCapture& log = ErsatzTcpLogLines();
    DatagramBytes threeBlocks = Data(ControlWord(0, 3), {{1, 2}, {3, 4}, {5, 6}});
    threeBlocks.payload = "0123456789";
    DatagramBytes bare = Data(ControlWord(FinBit, 0));
    bare.payload = "ab";
    for (const DatagramBytes& whole : {threeBlocks, bare})
    {
        const std::string bytes = whole.Bytes();
        const std::size_t headerLength = 32 + 8 * whole.blocks.size();
        for (std::size_t length = 0; length <= bytes.size(); ++length)
        {
            SCOPED_TRACE(testing::Message() << "prefix of " << length << " of " << bytes.size() << " bytes");
            const Decoding d(bytes.substr(0, length));
            const std::string line = log.Lines().back();
            if (length < 32)
            {
                EXPECT_FALSE(d.decoded);
                EXPECT_EQ(line, "E " + Prefix + "Packet too small for header");
            }
            else if (length < headerLength)
            {
                EXPECT_FALSE(d.decoded);
                EXPECT_EQ(line, "E " + Prefix + "Packet too small for extended header");
            }
            else
            {
                ASSERT_TRUE(d.decoded);
                // A cut payload is not an error, because no field on the wire states its length:
                // 60 bytes of the first datagram give "0123".
                EXPECT_EQ(d.Payload(), whole.payload.substr(0, length - headerLength));
                EXPECT_EQ(d.packet.selectiveAcknowledgements.size(), whole.blocks.size());
            }
        }
    }
}

// Decode is handed a packet that the caller may use again, so it has to overwrite or clear each
// field. The first datagram fills what the second lacks: SYN, FIN, three blocks, an echo and a
// payload.
TEST(ErsatzTcpPacketCodec, DecodingIntoAUsedPacketLeavesNothingOfTheLastOne)
{
    ErsatzTcpLogLines();
    DatagramBytes first = Data(ControlWord(SynBit | FinBit, 3), {{1, 2}, {3, 4}, {5, 6}});
    first.timestampEcho = 5;
    first.payload = "abc";
    // Kept in named strings because the descriptors, and the packet after decoding, point into
    // these bytes.
    const std::string firstBytes = first.Bytes();
    const std::string secondBytes = Data(ControlWord(PingBit, 0)).Bytes();
    ErsatzTcpPacket packet;
    const Tavrin::Utility::ConstBufferDescriptor one(firstBytes.data(), firstBytes.size());
    ASSERT_TRUE(ErsatzTcpPacketCodec::Decode(one, one.size, Origin, Prefix, packet));
    const Tavrin::Utility::ConstBufferDescriptor two(secondBytes.data(), secondBytes.size());
    ASSERT_TRUE(ErsatzTcpPacketCodec::Decode(two, two.size, Origin, Prefix, packet));
    EXPECT_TRUE(packet.ping);
    EXPECT_FALSE(packet.syn || packet.fin);
    EXPECT_TRUE(packet.selectiveAcknowledgements.empty());
    EXPECT_FALSE(packet.timestamp);
    EXPECT_EQ(packet.payloadLength, 0u);
}

// Fractions of a millisecond are dropped before the one is added: 2.5 ms gives 2 + 1 = 3. The
// added one keeps a packet sent at the origin itself apart from 0, which stands for no timestamp.
TEST(ErsatzTcpPacketCodec, TimestampValueCountsWholeMillisecondsFromTheOriginPlusOne)
{
    const struct
    {
        boost::chrono::nanoseconds::rep sinceOrigin;
        std::uint32_t timestampValue;
    } cases[] = {
        {0, 1},
        {999999, 1},
        {2500000, 3},
        {(0xFFFFFFFFll - 1) * 1000000, 0xFFFFFFFFu},
        {0xFFFFFFFFll * 1000000, 0}, // after about 49.7 days it wraps
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sinceOrigin);
        ErsatzTcpPacket packet;
        packet.timestamp = At(c.sinceOrigin);
        // Exactly the length of a header without blocks, so Encode has no byte to spare.
        std::uint8_t wire[32];
        ErsatzTcpPacketCodec::Encode(packet, 0, Origin, Tavrin::Utility::MutableBufferDescriptor(wire, sizeof wire));
        EXPECT_EQ(ErsatzTcpPacketHeader::ReadFrom(wire).timestampValue.value(), c.timestampValue);
    }
    // A packet without a send time writes 0, which the other side's echo then returns as no
    // timestamp.
    ErsatzTcpPacket none;
    std::uint8_t wire[32];
    ErsatzTcpPacketCodec::Encode(none, 0, Origin, Tavrin::Utility::MutableBufferDescriptor(wire, sizeof wire));
    EXPECT_EQ(ErsatzTcpPacketHeader::ReadFrom(wire).timestampValue.value(), 0u);
}

// Compares an encoded header with bytes put together by the test support, so that a mistake shared
// by Encode and Decode, which a round trip would hide, still shows.
TEST(ErsatzTcpPacketCodec, EncodedHeaderIsTheWireLayout)
{
    ErsatzTcpPacket packet;
    packet.syn = true;
    packet.fin = true;
    // The bytes within each of these numbers differ, and so do those of the fields, so a swapped
    // field or byte order cannot go unnoticed.
    packet.sequenceNumber = 0x1112131415161718ull;
    packet.acknowledgementNumber = std::uint64_t(1) << 32;
    packet.window = 0x21222324;
    packet.timestampEcho = 0x31323334;
    // One nanosecond short of 0x41424344 ms leaves 0x41424343 whole milliseconds, and the added
    // one gives the value expected below.
    packet.timestamp = At(0x41424344ll * 1000000 - 1); // TSVal 0x41424344
    const std::uint64_t two32 = std::uint64_t(1) << 32;
    packet.selectiveAcknowledgements = {SequenceNumberRange(two32 + 10, two32 + 20)};
    std::string wire(40, '\0');
    ErsatzTcpPacketCodec::Encode(packet, std::uint64_t(1) << 32, Origin,
                                 Tavrin::Utility::MutableBufferDescriptor(&wire[0], wire.size()));
    DatagramBytes expected;
    expected.sequence = packet.sequenceNumber;
    expected.acknowledgement = packet.acknowledgementNumber;
    expected.window = packet.window;
    expected.timestampValue = 0x41424344;
    expected.timestampEcho = 0x31323334;
    expected.control = ControlWord(SynBit | FinBit, 1);
    expected.blocks = {{10, 20}};
    EXPECT_EQ(wire, expected.Bytes());
    // Byte 28 is 0, 29 the block count, 30 the flags, 31 the header length / 4.
    EXPECT_EQ(wire.substr(28, 4), std::string("\x00\x01\x03\x0A", 4));

    // Four blocks are one more than the header can carry. The room of 64 bytes would hold them, 32
    // + 4 * 8, so it is the count that makes Encode throw.
    ErsatzTcpPacket tooMany;
    tooMany.selectiveAcknowledgements.resize(4, SequenceNumberRange(1, 2));
    std::string room(64, '\0');
    EXPECT_THROW(ErsatzTcpPacketCodec::Encode(tooMany, 0, Origin,
                                              Tavrin::Utility::MutableBufferDescriptor(&room[0], room.size())),
                 Tavrin::Utility::RuntimeException);
    // One block needs 40 bytes and the descriptor offers 39. Encode must throw rather than write
    // past it.
    EXPECT_THROW(ErsatzTcpPacketCodec::Encode(packet, 0, Origin,
                                              Tavrin::Utility::MutableBufferDescriptor(&room[0], 39)),
                 Tavrin::Utility::RuntimeException);
}

// Uses one header object throughout, so each SetControlWord also has to replace what the call
// before it left.
TEST(ErsatzTcpPacketHeader, ControlWordAccessorsAndValidation)
{
    ErsatzTcpPacketHeader header;
    // The word is made of the block count 1 in bits 16 and 17, SYN and FIN together as 0x300, and
    // the length 40 / 4 = 10 in the lowest four bits.
    header.SetControlWord(0, true, true, false, false, false, 1);
    EXPECT_EQ(header.controlWord.value(), 0x0001030Au);
    EXPECT_EQ(header.GetHeaderLength(), 40u);
    EXPECT_EQ(header.GetSackCount(), 1u);
    EXPECT_TRUE(header.IsSyn());
    EXPECT_TRUE(header.IsFin());
    EXPECT_FALSE(header.IsRst() || header.IsPing() || header.IsPong());
    EXPECT_TRUE(header.Validate()); // SYN and FIN together, with a block

    // The first argument goes into the bits above the length: 1 becomes 0x10, and with length
    // field 8 the word is 0x18. Setting such a bit is allowed; it is Validate that refuses it.
    header.SetControlWord(1, false, false, false, false, false, 0);
    EXPECT_EQ(header.controlWord.value(), 0x00000018u);
    EXPECT_FALSE(header.Validate()); // a reserved bit

    // Three blocks give 32 + 3 * 8 = 56 bytes. The accessors still answer for a header that does
    // not validate.
    header.SetControlWord(0, false, false, false, false, true, 3);
    EXPECT_EQ(header.GetHeaderLength(), 56u);
    EXPECT_TRUE(header.IsPong());
    EXPECT_FALSE(header.Validate()); // PONG with blocks

    EXPECT_EQ(ErsatzTcpPacketHeader::GetHeaderLength(0), ErsatzTcpPacketHeader::MinimumHeaderLength);
    EXPECT_EQ(ErsatzTcpPacketHeader::GetHeaderLength(ErsatzTcpPacketHeader::MaximumBlockCount),
              ErsatzTcpPacketHeader::MaximumHeaderLength);
}

// A block holds only distances from a base, which is why 32 bits are enough for 64-bit sequence
// numbers as long as both sides use the same base.
TEST(ErsatzTcpSackBlock, OffsetsAreRelativeToTheBaseAndKeptIn32Bits)
{
    const std::uint64_t two32 = std::uint64_t(1) << 32;
    ErsatzTcpSackBlock block;
    block.Encode(two32, SequenceNumberRange(two32 + 10, two32 + 20));
    EXPECT_EQ(block.startOffset.value(), 10u);
    EXPECT_EQ(block.endOffset.value(), 20u);
    EXPECT_TRUE(block.IsValid());
    EXPECT_EQ(block.Decode(two32), SequenceNumberRange(two32 + 10, two32 + 20));
    // The block does not remember its base: the same offsets 10 and 20 decode against another one
    // to a range just above 3 * 2^32.
    EXPECT_EQ(block.Decode(3 * two32), SequenceNumberRange(3 * two32 + 10, 3 * two32 + 20));

    // Encode accepts an empty range and stores 5 and 5; only IsValid tells that the end has to lie
    // past the start.
    block.Encode(100, SequenceNumberRange(105, 105));
    EXPECT_FALSE(block.IsValid());
}
