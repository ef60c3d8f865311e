// The TURN-over-TCP transport: the framing of STUN and ChannelData on one stream,
// alone and under the TCP router, re-fed in every chunk size; sends and their
// failures.

#include "Net/Turn/StunTransportProtocolTurnTcpTls.h"

#include "Endpoint/ServiceDriving.h"
#include "Net/Stun/StunFailureCode.h"
#include "Net/Turn/TurnChannelData.h"
#include "Net/Turn/TurnTcpFramingDriver.h"
#include "Support/ProcessLogCapture.h"
#include "Utility/Logging/Logger.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Turn;
using namespace Tavrin::Net::Turn::Testing;
using Stun::StunPacketType;
using Stun::Testing::StunChunkedStreamChannel;
using Stun::Testing::TcpPeer;
using Tavrin::Testing::DrainService;
using Tavrin::Utility::ConstBufferDescriptor;

namespace {

// Frames of STUN and ChannelData are built by hand as byte strings, fed to the transport or the
// router in chunks of a chosen size, and the lines the driver returns are compared with lines
// built from the same bytes. A frame is compared by its size and hash, so a mismatch stays
// readable even at 65,540 bytes. The framing tests need only the driver's functions. The fixture
// tests hold one transport on a chunked channel, start an operation, drain the service and then
// look at what was sent, written or logged.
const std::string Description = "[StunTransportTurnTcp 10.0.0.1:5000 192.0.2.1:3478]";

// A STUN header: type, length field, cookie and a fixed transaction id.
std::string Header(unsigned char type0, std::size_t length, std::uint32_t cookie = 0x2112A442)
{
    // Twenty bytes in network order: 2 of type, 2 of length, 4 of cookie, 12 of transaction id.
    // The length is written as given, whatever body follows, which is how the refused cases get a
    // bad length: 6 gives 00 06.
    std::string header;
    header += static_cast<char>(type0);
    header += '\x01';
    header += static_cast<char>(length >> 8);
    header += static_cast<char>(length & 0xFF);
    // The shift is signed because the loop ends by stepping below zero, from 0 to -8; an unsigned
    // shift would wrap round and never end.
    for (int shift = 24; shift >= 0; shift -= 8)
        header += static_cast<char>((cookie >> shift) & 0xFF);
    header += std::string("abcdefghijkl");
    return header;
}

// A whole STUN frame of 20 + length bytes, so Stun(4) takes 24. The transport accepts it only when
// length is a multiple of 4. The fill letter keeps frames of one size apart in their hashes.
std::string Stun(std::size_t length, char fill = 'x')
{
    return Header(0x00, length) + std::string(length, fill);
}

// A ChannelData frame on the stream, with its padding; Unpadded() gives what the
// transport delivers of it.
std::string ChannelDataHeader(std::size_t length, unsigned char number0 = 0x40)
{
    // Building the string from a list of chars keeps its zero bytes; length 5 gives 40 01 00 05.
    return std::string{static_cast<char>(number0), '\x01', static_cast<char>(length >> 8),
                       static_cast<char>(length & 0xFF)};
}

std::string Unpadded(std::size_t length, char fill = 'd')
{
    return ChannelDataHeader(length) + std::string(length, fill);
}

// The padding brings the frame up to a multiple of 4 and is not counted in the length field:
// length 5 takes 4 + 5 + 3 = 12 bytes, length 4 takes 8 with no padding.
std::string ChannelData(std::size_t length, char fill = 'd')
{
    return Unpadded(length, fill) + std::string(TurnChannelData::PaddingOf(length, true), '\0');
}

// std::hash need only agree within one run of the program, which is enough here because both sides
// are computed in the same run. The size comes first so that a wrong length shows without knowing
// the hash.
std::string Hash(const std::string& bytes)
{
    return std::to_string(bytes.size()) + " " + std::to_string(std::hash<std::string>()(bytes));
}

std::string StunLine(const std::string& message)
{
    return "stun " + Hash(message);
}

std::string DataLine(const std::string& bytes)
{
    return "data " + Hash(bytes);
}

// The line for a stream that ended. The type is what was known of the frame by then: 0 before its
// first 4 bytes are in, 1 for STUN, 2 for ChannelData. The length counts the bytes that arrived of
// that frame alone, so 13 bytes of a STUN header give 1 and 13, and an end between frames gives 0
// and 0.
std::string Eof(int type, std::size_t length)
{
    const boost::system::error_code eof = boost::asio::error::eof;
    return "failure 2 9 " + DescribeCause(eof) + " " + std::to_string(type) + " " + std::to_string(length);
}

// The line for bytes the framing refuses; the cause is the STUN failure itself, not a system
// error. A bad first byte gives type 0 and length 0 although 4 bytes were consumed, a bad STUN
// header gives type 1 and length 20.
std::string Refused(int type, std::size_t length)
{
    return "failure 2 9 stun_failure:9 " + std::to_string(type) + " " + std::to_string(length);
}

struct FramingCase
{
    const char* name;
    std::string input;
    // The transport's lines; the router's follow from them.
    std::vector<std::string> lines;
};

// Consumed counts padding and stops where a frame is refused. The second case is 12 + 24 + 8 = 44
// bytes; the wrong cookie leaves its 4 body bytes unread, 20 of 24. The literals with zero bytes
// are given their length, since a plain C string would end at the first zero.
std::vector<FramingCase> FramingCases()
{
    return {
        {"ChannelData of length 0: the header alone", ChannelData(0) + Stun(0),
         {DataLine(Unpadded(0)), StunLine(Stun(0)), Eof(0, 0), "consumed 24"}},
        {"ChannelData of length 5: 12 bytes consumed, 9 delivered, the next frame in step",
         ChannelData(5) + Stun(4, 's') + ChannelData(3, 'e'),
         {DataLine(Unpadded(5)), StunLine(Stun(4, 's')), DataLine(Unpadded(3, 'e')), Eof(0, 0), "consumed 44"}},
        {"every length modulo 4", ChannelData(1) + ChannelData(2) + ChannelData(3) + ChannelData(4),
         {DataLine(Unpadded(1)), DataLine(Unpadded(2)), DataLine(Unpadded(3)), DataLine(Unpadded(4)), Eof(0, 0),
          "consumed 32"}},
        {"STUN of length 0", Stun(0), {StunLine(Stun(0)), Eof(0, 0), "consumed 20"}},
        {"wrong cookie", Header(0x00, 4, 0x2112A443) + "abcd", {Refused(1, 20), "consumed 20"}},
        {"STUN length 6", Header(0x00, 6) + "abcdef", {Refused(1, 20), "consumed 20"}},
        {"first byte 0x80", std::string("\x80\x01\x00\x00", 4) + Stun(0), {Refused(0, 0), "consumed 4"}},
        {"first byte 0xBF", std::string("\xBF\x01\x00\x00", 4), {Refused(0, 0), "consumed 4"}},
        {"first byte 0xC0", std::string("\xC0\x01\x00\x00", 4), {Refused(0, 0), "consumed 4"}},
        {"first byte 0xFF", std::string("\xFF\xFF\xFF\xFF", 4), {Refused(0, 0), "consumed 4"}},
        {"close after 2 bytes of ChannelData", ChannelData(5).substr(0, 2), {Eof(0, 2), "consumed 2"}},
        {"close after 2 bytes of STUN", Stun(0).substr(0, 2), {Eof(0, 2), "consumed 2"}},
        {"close inside a STUN header", Stun(8).substr(0, 13), {Eof(1, 13), "consumed 13"}},
        {"close inside a STUN body", Stun(16).substr(0, 30), {Eof(1, 30), "consumed 30"}},
    };
}

TEST(TurnTcpFraming, EveryCaseGivesTheSameResultInEveryChunkSize)
{
    // Chunk 1 splits the input at every byte; size + 1 offers more than the whole input at once,
    // so frames that arrive together must still be delivered one by one.
    for (const FramingCase& framing : FramingCases())
        for (std::size_t chunk = 1; chunk <= framing.input.size() + 1; ++chunk)
        {
            SCOPED_TRACE(std::string(framing.name) + ", chunk " + std::to_string(chunk));
            EXPECT_EQ(FeedTurnTransport(framing.input, chunk), framing.lines);
        }
}

// One stream as its two users see it: the lines of the STUN handler, and the bytes and final error
// of the ChannelData reader.
struct RouterCase
{
    const char* name;
    std::string input;
    std::vector<std::string> stunLines;
    // All the reader received, joined into one string, so the order and content of frames are
    // checked but not how the reads were split.
    std::string readerBytes;
    boost::system::error_code end;
    // Bytes read from the stream; 0 for all of them.
    std::size_t consumed = 0;
};

// Under the router: STUN to the handler, ChannelData to the reader as header and
// data, nothing of a cut frame, and the stream's end to both.
TEST(TurnTcpFraming, UnderTheRouterEveryCaseGivesTheSameResultInEveryChunkSize)
{
    const boost::system::error_code eof = boost::asio::error::eof;
    const boost::system::error_code refused = make_error_code(Stun::StunFailureCode::TransportBroken);
    const std::string eofLine = "failure 2 9 " + DescribeCause(eof);
    // The refused case stops at 12 bytes: 8 for ChannelData(2) and the 4 of the bad header; the
    // ChannelData(3) behind them is never read. In the last case all 5 data bytes have arrived,
    // but 10 of the frame's 12 bytes do not complete it, so the reader gets nothing of it.
    const std::vector<RouterCase> cases = {
        {"frames of both kinds", ChannelData(5) + Stun(4, 's') + ChannelData(0) + ChannelData(7, 'e'),
         {"message " + Hash(Stun(4, 's')), eofLine}, Unpadded(5) + Unpadded(0) + Unpadded(7, 'e'), eof},
        {"a bad frame type ends both", ChannelData(2) + std::string("\xC0\x00\x00\x00", 4) + ChannelData(3),
         {"failure 2 9 stun_failure:9"}, Unpadded(2), refused, 12},
        {"a frame cut in its data", ChannelData(1) + ChannelData(9).substr(0, 8), {eofLine}, Unpadded(1), eof},
        {"a frame cut in its padding", ChannelData(1) + ChannelData(5).substr(0, 10), {eofLine}, Unpadded(1), eof},
    };
    for (const RouterCase& c : cases)
        for (std::size_t chunk = 1; chunk <= c.input.size() + 1; ++chunk)
        {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
            // The order is the driver's: first what the STUN handler saw, then the reader's bytes,
            // the reader's error and the count consumed.
            std::vector<std::string> expected = c.stunLines;
            expected.push_back("data " + Hash(c.readerBytes));
            expected.push_back("reader " + DescribeCause(c.end));
            expected.push_back("consumed " + std::to_string(c.consumed != 0 ? c.consumed : c.input.size()));
            EXPECT_EQ(FeedTurnRouter(c.input, chunk), expected);
        }
}

// Fault pinned down: a ChannelData frame whose peer closed inside it was delivered
// with the size its length announced, so the failed receive claimed buffer bytes
// that this frame never filled (stale bytes of an earlier frame). Only the bytes
// that arrived are delivered with the failure now.
TEST(TurnTcpFraming, RegressionCutChannelDataClaimedBytesItNeverRead)
{
    for (std::size_t chunk = 1; chunk <= 20; ++chunk)
    {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        // The first frame is 16 bytes without padding and the second stops after 9, hence 25
        // consumed. Reporting the announced size would give 16 in place of 9.
        EXPECT_EQ(FeedTurnTransport(ChannelData(12, 'a') + ChannelData(12, 'b').substr(0, 9), chunk),
                  (std::vector<std::string>{DataLine(Unpadded(12, 'a')), Eof(2, 9), "consumed 25"}));
    }
}

// The largest frames: ChannelData of length 65,535 (65,540 bytes consumed, 65,539
// delivered) and STUN of length 65,532 (65,552 bytes), back to back, whole. Every
// chunk size up to 64 and a spread of larger ones.
TEST(TurnTcpFraming, TheLargestFramesAreDeliveredWholeInEveryChunkSize)
{
    // 65,535 is the most a 16-bit length holds and 65,532 the largest multiple of 4 within it. The
    // ChannelData frame needs one byte of padding, which must not be taken for the start of the
    // STUN header.
    const std::string input = ChannelData(65535, 'C') + Stun(65532, 'S');
    const std::vector<std::string> expected = {DataLine(Unpadded(65535, 'C')), StunLine(Stun(65532, 'S')),
                                               Eof(0, 0), "consumed " + std::to_string(65540 + 65552)};
    std::vector<std::size_t> chunks;
    for (std::size_t chunk = 1; chunk <= 64; ++chunk)
        chunks.push_back(chunk);
    // 65,540 ends a chunk exactly between the two frames, 65,535 ends one just before that, and
    // 140,000 exceeds the whole input of 131,092 bytes.
    for (std::size_t chunk : {97u, 1000u, 4096u, 65535u, 65540u, 65552u, 140000u})
        chunks.push_back(chunk);
    for (std::size_t chunk : chunks)
    {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        EXPECT_EQ(FeedTurnTransport(input, chunk), expected);
    }
}

struct TurnTcpFixture : testing::Test
{
    // The channel starts with no input, moves 3 bytes at a time and has lock level 11, which the
    // transport passes on. The namespace is enabled here because the tests read the transport's
    // log lines.
    TurnTcpFixture()
        : channel(boost::make_shared<StunChunkedStreamChannel>(service, "", 3, 11))
        , transport(MakeFramingTransport(channel))
    {
        Tavrin::Testing::ProcessLogCapture::Instance();
        Tavrin::Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Stun");
    }

    // Keeps only error lines that begin with this transport's description, and of each only its
    // first line without the "E " mark, so what follows a line break does not matter to the tests.
    std::vector<std::string> ErrorLines() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : Tavrin::Testing::ProcessLogCapture::Instance().Lines())
            if (line.compare(0, 2 + Description.size(), "E " + Description) == 0)
                lines.push_back(line.substr(2, line.find('\n') - 2));
        return lines;
    }

    // The bytes stay the fixture's until their write has completed.
    void Send(StunPacketType type, const std::string& text)
    {
        // A list never moves its elements, so the pointer given to AsyncSend stays good when later
        // sends add more strings. A vector could move them while a write is still under way.
        const std::string& bytes = *outgoing.insert(outgoing.end(), text);
        // The destination is not the server the transport is connected to; the bytes go down the
        // one stream all the same.
        transport->AsyncSend(type, ConstBufferDescriptor(bytes.data(), bytes.size()), TcpPeer("203.0.113.9", 1),
                             [this](const Stun::StunTransportErrorPtr& error, std::size_t n) {
                                 sent.push_back(error ? Stun::Testing::DescribeFailure(error) + " " + std::to_string(n)
                                                      : "sent " + std::to_string(n));
                             });
    }

    // Starts a receive whose result is dropped, for tests that look only at the log.
    void Receive()
    {
        transport->AsyncReceive([](const Stun::StunTransportErrorPtr&, StunPacketType, const Stun::StunEndPoint&,
                                   const boost::optional<Stun::StunTransportId>&, ConstBufferDescriptor, std::size_t,
                                   std::size_t) {});
    }

    // Members are built in this order: the channel needs the service and the transport needs the
    // channel. They are destroyed in reverse, so the transport goes while its channel and service
    // still exist.
    boost::asio::io_context service;
    boost::shared_ptr<StunChunkedStreamChannel> channel;
    boost::shared_ptr<StunTransportProtocolTurnTcpTls> transport;
    std::list<std::string> outgoing;
    std::vector<std::string> sent;
};

TEST_F(TurnTcpFixture, AnswersForAStreamTransportToItsServer)
{
    EXPECT_EQ(transport->GetProtocolType(), Stun::StunProtocolType::Tcp);
    EXPECT_EQ(transport->GetAddressFamily(), Stun::StunAddressFamily::IPv4);
    EXPECT_EQ(transport->GetLocalEndPoint(), TcpPeer("10.0.0.1", 5000));
    EXPECT_EQ(transport->GetRemoteEndPoint(), TcpPeer("192.0.2.1", 3478));
    EXPECT_EQ(transport->GetDescription(), Description);
    EXPECT_EQ(transport->GetLockLevel(), 11);
    EXPECT_EQ(transport->GetMaxMessageSize(), 65535u);
    EXPECT_EQ(&transport->GetIoService(), &service);
    // The same channel with IPv6 endpoints gives IPv6, so the family comes from the endpoints
    // passed in, not from the channel.
    const auto v6 = boost::make_shared<StunTransportProtocolTurnTcpTls>(channel, TcpPeer("fe80::1", 1),
                                                                        TcpPeer("fe80::2", 2), "[v6]");
    EXPECT_EQ(v6->GetAddressFamily(), Stun::StunAddressFamily::IPv6);
}

TEST_F(TurnTcpFixture, ReceiveFailuresAreLoggedBehindTheDescription)
{
    // Ten bytes are half a STUN header, after which the stream ends.
    channel->Append(Stun(0).substr(0, 10));
    Receive();
    DrainService(service);
    for (const std::string& input : {std::string("\x80\x00\x00\x00", 4), Header(0x00, 6)})
    {
        // A refusal ends the stream's use, so each bad input gets a new transport and channel; 20
        // bytes a chunk hands over either input in one piece.
        transport = MakeFramingTransport(boost::make_shared<StunChunkedStreamChannel>(service, input, 20));
        Receive();
        DrainService(service);
    }
    EXPECT_EQ(ErrorLines(), (std::vector<std::string>{Description + " Receive failed:",
                                                      Description + " Receive failed: unrecognized frame type",
                                                      Description + " Receive failed: STUN message has incomplete header"}));
}

TEST_F(TurnTcpFixture, StunAndChannelDataAreWrittenUnchangedTheUnclassifiedTypeNot)
{
    const std::string message = Stun(40, 'm');
    // One send at a time, as the router hands them over.
    Send(StunPacketType::Stun, message);
    EXPECT_TRUE(sent.empty()) << "completed inside the call";
    DrainService(service);
    Send(StunPacketType::ApplicationData, ChannelData(5));
    DrainService(service);
    Send(StunPacketType::Unclassified, "data");
    EXPECT_EQ(sent.size(), 2u) << "completed inside the call";
    DrainService(service);
    // 20 + 40 bytes of STUN, then 4 + 5 + 3 of ChannelData with its padding. The unclassified send
    // fails with 0 bytes, and nothing of it is in written below.
    EXPECT_EQ(sent, (std::vector<std::string>{"sent 60", "sent 12", "failure 0 7 stun_failure:7 0"}));
    // In 3-byte steps: each write goes on until every byte is out.
    EXPECT_EQ(channel->written, message + ChannelData(5));
    EXPECT_TRUE(ErrorLines().empty());
}

TEST_F(TurnTcpFixture, AFailedWriteOrShutdownBreaksTheStreamForThePeer)
{
    channel->failAt = 0;
    Send(StunPacketType::ApplicationData, ChannelData(0));
    // Set between the two calls, with no drain between them, so that the write and then the
    // shutdown each meet a failure.
    channel->failAt = 1;
    transport->AsyncShutdownSend([this](const Stun::StunTransportErrorPtr& error, std::size_t n) {
        sent.push_back(error ? Stun::Testing::DescribeFailure(error) + " " + std::to_string(n)
                             : "shut " + std::to_string(n));
    });
    DrainService(service);
    const std::string reset = DescribeCause(boost::asio::error::connection_reset);
    // Both completions arrive in the order the operations were started, each with the channel's
    // own error and 0 bytes.
    EXPECT_EQ(sent, (std::vector<std::string>{"failure 2 9 " + reset + " 0", "failure 2 9 " + reset + " 0"}));
    EXPECT_EQ(ErrorLines(),
              (std::vector<std::string>{Description + " Send failed:", Description + " Shutdown send failed:"}));
}

TEST_F(TurnTcpFixture, DestroyingTheTransportAbortsTheStreamAndCallsNothing)
{
    // Without this the empty stream would end at once and complete the receive; now it stays
    // pending until the transport goes.
    channel->endAtEnd = false;
    bool called = false;
    transport->AsyncReceive([&](const Stun::StunTransportErrorPtr&, StunPacketType, const Stun::StunEndPoint&,
                                const boost::optional<Stun::StunTransportId>&, ConstBufferDescriptor, std::size_t,
                                std::size_t) { called = true; });
    DrainService(service);
    transport.reset();
    EXPECT_EQ(channel->aborts, 1);
    // A second drain gives a completion left behind by the abort its chance to run and set called.
    DrainService(service);
    EXPECT_FALSE(called);
}

// Reclaim, Close and Abort are those of every STUN stream transport, tried with the
// raw TCP/TLS transport.

} // namespace
