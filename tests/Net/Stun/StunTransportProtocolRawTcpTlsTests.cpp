/*
 * Drives the raw TCP transport over a scripted stream channel and checks its framing, failure
 * reports, log lines and handling of the stream's lifetime. The framing tests feed one input in
 * many chunk sizes, through the transport and through the router, and compare the outcome as lines
 * of text. The other tests share a fixture with one transport on one channel. Completions are
 * delivered while the io_context is drained, so a test starts its operations, calls DrainService,
 * and only then reads what was recorded.
 */
#include "Net/Stun/StunTransportProtocolRawTcpTls.h"

#include "Endpoint/ServiceDriving.h"
#include "Net/Stun/StunFailureCode.h"
#include "StunChunkedStreamChannel.h"
#include "StunTcpFramingDriver.h"
#include "Support/ProcessLogCapture.h"
#include "Utility/Logging/Logger.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;
using Tavrin::Testing::DrainService;
using Tavrin::Utility::ConstBufferDescriptor;

namespace {

const StunEndPoint Local = TcpPeer("10.0.0.1", 5000);
const StunEndPoint Remote = TcpPeer("192.0.2.1", 3478);
// Handed to the transport as ready text and used again by ErrorLines to find its log lines. The
// addresses are spelled out, so a change to Local or Remote has to be made here too.
const std::string Description = "[StunTransportRawTcp 10.0.0.1:5000 192.0.2.1:3478]";

// A STUN header: type, length field, cookie and a fixed transaction id.
std::string Header(unsigned char type0, std::size_t length, std::uint32_t cookie = 0x2112A442)
{
    std::string header;
    header += static_cast<char>(type0);
    header += '\x01';
    // High byte first: 65532 goes out as FF FC, 6 as 00 06. There are two bytes only, so a length
    // above 65535 would lose its upper bits.
    header += static_cast<char>(length >> 8);
    header += static_cast<char>(length & 0xFF);
    // Most significant byte first, giving 21 12 A4 42 for the default cookie.
    for (int shift = 24; shift >= 0; shift -= 8)
        header += static_cast<char>((cookie >> shift) & 0xFF);
    // Twelve bytes, which bring the header to 4 + 4 + 12 = 20.
    header += std::string("abcdefghijkl");
    return header;
}

// The length counts the body alone, so the result is length + 20 bytes. It has to be a multiple of
// 4 for the message to be accepted.
std::string Message(std::size_t length, char fill = 'x')
{
    return Header(0x00, length) + std::string(length, fill);
}

// The expected line for a stream that ends early. The last number is how much of the unfinished
// message had arrived: 0 between messages, 10 inside the header, 30 for a full header and 10 body
// bytes.
std::string Eof(std::size_t length)
{
    const boost::system::error_code eof = boost::asio::error::eof;
    return std::string("failure 2 9 ") + eof.category().name() + ":" + std::to_string(eof.value()) + " " +
           std::to_string(length);
}

// The closing 20 is the complete header: the refusal comes once it has been read and before any
// body byte.
const std::string HeaderRefused = "failure 2 9 stun_failure:9 20";

std::string Delivered(const std::string& message)
{
    // Offset 0 and the full size: the header is expected to be delivered along with the body. The
    // descriptor only points into the argument, which lives until the call returns, so temporaries
    // may be passed.
    return DescribeMessage(ConstBufferDescriptor(message.data(), message.size()), 0, message.size());
}

struct FramingCase
{
    const char* name;
    std::string input;
    // In the order they are expected, with the number of bytes taken from the stream as the last
    // line.
    std::vector<std::string> lines;
};

std::vector<FramingCase> FramingCases()
{
    // A valid message put behind a bad header. A transport that read on after the refusal would
    // show it as another delivery or a higher consumed count.
    const std::string tail = Message(8, 'y');
    // The last case adds up to 24 + 20 + 32 for the three messages and 20 for the refused header,
    // 96 in all, and leaves "zz" unread. Bytes 0x40 and 0xC0 set the top two bits that a STUN
    // message keeps at zero.
    return {
        {"length 0: the header alone, then end of stream",
         Message(0),
         {Delivered(Message(0)), Eof(0), "consumed 20"}},
        {"byte 0 of 0x40: refused, nothing after the header read",
         Header(0x40, 4) + "abcd" + tail,
         {HeaderRefused, "consumed 20"}},
        {"byte 0 of 0xC0", Header(0xC0, 0) + tail, {HeaderRefused, "consumed 20"}},
        {"wrong cookie", Header(0x00, 4, 0x2112A443) + "abcd", {HeaderRefused, "consumed 20"}},
        {"length not a multiple of 4", Header(0x00, 6) + "abcdef", {HeaderRefused, "consumed 20"}},
        {"end of stream after 10 header bytes", Message(0).substr(0, 10), {Eof(10), "consumed 10"}},
        {"end of stream inside the body", Message(16).substr(0, 30), {Eof(30), "consumed 30"}},
        {"several messages back to back, then a bad header",
         Message(4, 'a') + Message(0) + Message(12, 'b') + Header(0x00, 2) + "zz",
         {Delivered(Message(4, 'a')), Delivered(Message(0)), Delivered(Message(12, 'b')), HeaderRefused,
          "consumed 96"}},
    };
}

// The router's view of the same input: a message is a Receive, the failure an
// OnTransportError, and nothing is read after it.
std::vector<std::string> ThroughRouter(const std::vector<std::string>& transportLines)
{
    std::vector<std::string> lines;
    // A failure line loses its last word, the byte count: "failure 2 9 stun_failure:9 20" becomes
    // "failure 2 9 stun_failure:9". Deliveries and consumed counts pass unchanged.
    for (const std::string& line : transportLines)
        lines.push_back(line.compare(0, 8, "failure ") == 0 ? line.substr(0, line.rfind(' ')) : line);
    return lines;
}

TEST(StunRawTcpFraming, EveryCaseGivesTheSameResultInEveryChunkSize)
{
    // Chunk 1 splits the input at every byte, and size + 1 offers more room than the whole input
    // needs. The sizes between them put the read boundaries inside headers, inside bodies and
    // across messages.
    for (const FramingCase& framing : FramingCases())
        for (std::size_t chunk = 1; chunk <= framing.input.size() + 1; ++chunk)
        {
            SCOPED_TRACE(std::string(framing.name) + ", chunk " + std::to_string(chunk));
            EXPECT_EQ(FeedTransport(framing.input, chunk), framing.lines);
            EXPECT_EQ(FeedRouter(framing.input, chunk), ThroughRouter(framing.lines));
        }
}

// The largest message, length field 65,532: delivered whole, 65,552 bytes from the
// one buffer. Every chunk size up to 64 and a spread of larger ones (every size
// would take minutes under the sanitizers).
TEST(StunRawTcpFraming, TheLargestMessageIsDeliveredWholeInEveryChunkSize)
{
    // 65,532 is the highest multiple of 4 that fits the 16-bit length field.
    const std::string largest = Message(65532, 'L');
    const std::vector<std::string> expected = {Delivered(largest), Eof(0), "consumed 65552"};
    std::vector<std::size_t> chunks;
    for (std::size_t chunk = 1; chunk <= 64; ++chunk)
        chunks.push_back(chunk);
    // The sizes near the end surround the total: 65,551 leaves one byte for a second read, 65,552
    // takes the message exactly, and 70,000 asks for more than there is.
    for (std::size_t chunk : {97u, 1000u, 4096u, 65535u, 65551u, 65552u, 70000u})
        chunks.push_back(chunk);
    for (std::size_t chunk : chunks)
    {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        EXPECT_EQ(FeedTransport(largest, chunk), expected);
    }
    // One size is used for the router. As 7 divides neither 20 nor 65,552, no read ends exactly at
    // the header or at the message's end.
    EXPECT_EQ(FeedRouter(largest, 7), ThroughRouter(expected));
}

struct RawTcpFixture : testing::Test
{
    RawTcpFixture()
        : channel(boost::make_shared<StunChunkedStreamChannel>(service, "", 3, 11))
        , transport(boost::make_shared<StunTransportProtocolRawTcpTls>(channel, Local, Remote, Description))
    {
        Tavrin::Testing::ProcessLogCapture::Instance();
        Tavrin::Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Stun");
    }

    // Returns the first line of each matching entry without its "E " prefix. If an entry has no
    // newline, find gives npos, and npos - 2 is still long enough for substr to take the rest.
    std::vector<std::string> ErrorLines() const
    {
        std::vector<std::string> lines;
        for (const std::string& line : Tavrin::Testing::ProcessLogCapture::Instance().Lines())
            if (line.compare(0, 2 + Description.size(), "E " + Description) == 0)
                lines.push_back(line.substr(2, line.find('\n') - 2));
        return lines;
    }

    void Send(StunPacketType type, const std::string& bytes)
    {
        transport->AsyncSend(type, ConstBufferDescriptor(bytes.data(), bytes.size()), TcpPeer("203.0.113.9", 1),
                             [this](const StunTransportErrorPtr& error, std::size_t n) {
                                 sent.push_back(error ? DescribeFailure(error) + " " + std::to_string(n)
                                                      : "sent " + std::to_string(n));
                             });
    }

    // Declared first because the channel is built on it and the transport on the channel.
    // Destruction runs the other way, so the service goes last.
    boost::asio::io_context service;
    // Held here as well as passed to the transport, so that its counters can still be read after
    // the transport has been reset.
    boost::shared_ptr<StunChunkedStreamChannel> channel;
    boost::shared_ptr<StunTransportProtocolRawTcpTls> transport;
    std::vector<std::string> sent;
};

TEST_F(RawTcpFixture, AnswersForAStreamTransportWithItsPeer)
{
    EXPECT_EQ(transport->GetProtocolType(), StunProtocolType::Tcp);
    EXPECT_EQ(transport->GetAddressFamily(), StunAddressFamily::IPv4);
    EXPECT_EQ(transport->GetLocalEndPoint(), Local);
    EXPECT_EQ(transport->GetRemoteEndPoint(), Remote);
    EXPECT_EQ(transport->GetDescription(), Description);
    // The level given to the channel in the fixture's constructor: the transport reports its
    // stream's.
    EXPECT_EQ(transport->GetLockLevel(), 11);
    EXPECT_EQ(transport->GetMaxMessageSize(), std::numeric_limits<std::size_t>::max());
    EXPECT_EQ(&transport->GetIoService(), &service);
    // Built on the same channel, so the different family can only come from the endpoints.
    const auto v6 = boost::make_shared<StunTransportProtocolRawTcpTls>(channel, TcpPeer("fe80::1", 1),
                                                                       TcpPeer("fe80::2", 2), "[v6]");
    EXPECT_EQ(v6->GetAddressFamily(), StunAddressFamily::IPv6);
}

TEST_F(RawTcpFixture, ReceiveFailuresAreLoggedBehindTheDescription)
{
    channel->Append(Message(0).substr(0, 10));
    transport->AsyncReceive([](const StunTransportErrorPtr&, StunPacketType, const StunEndPoint&,
                               const boost::optional<StunTransportId>&, ConstBufferDescriptor, std::size_t,
                               std::size_t) {});
    DrainService(service);
    // The same description is used on purpose: ErrorLines then finds the entries of both
    // transports, in the order they were logged.
    const auto second = boost::make_shared<StunTransportProtocolRawTcpTls>(
        boost::make_shared<StunChunkedStreamChannel>(service, Header(0x40, 0), 20), Local, Remote, Description);
    second->AsyncReceive([](const StunTransportErrorPtr&, StunPacketType, const StunEndPoint&,
                            const boost::optional<StunTransportId>&, ConstBufferDescriptor, std::size_t,
                            std::size_t) {});
    DrainService(service);
    const std::vector<std::string> lines = ErrorLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], Description + " Receive failed:");
    // The text follows the description without a blank.
    EXPECT_EQ(lines[1], Description + "Receive failed: STUN header incomplete");
}

TEST_F(RawTcpFixture, ApplicationDataIsRefusedLaterWithoutWritingAByte)
{
    Send(StunPacketType::ApplicationData, "data");
    Send(StunPacketType::Unclassified, "data");
    // The refusal is known at once but must not run the completion inside AsyncSend. A caller may
    // rely on its handler running later.
    EXPECT_TRUE(sent.empty()) << "completed inside the call";
    DrainService(service);
    EXPECT_EQ(sent, (std::vector<std::string>{"failure 0 7 stun_failure:7 0", "failure 0 7 stun_failure:7 0"}));
    EXPECT_EQ(channel->written, "");
    EXPECT_EQ(ErrorLines(), std::vector<std::string>(2, Description + " Send failed: application data not supported"));
}

TEST_F(RawTcpFixture, AStunMessageIsWrittenUnchangedWhateverTheRemote)
{
    const std::string message = Message(40, 'm');
    Send(StunPacketType::Stun, message);
    DrainService(service);
    // 20 header and 40 body bytes: the total, not the size of the last write.
    EXPECT_EQ(sent, std::vector<std::string>{"sent 60"});
    // In 3-byte steps: the write goes on until every byte is out.
    EXPECT_EQ(channel->written, message);
}

TEST_F(RawTcpFixture, AFailedWriteOrShutdownBreaksTheStreamForThePeer)
{
    // The write fails at its first byte, so the completion reports 0 bytes sent.
    channel->failAt = 0;
    Send(StunPacketType::Stun, Message(0));
    transport->AsyncShutdownSend([this](const StunTransportErrorPtr& error, std::size_t n) {
        sent.push_back(error ? DescribeFailure(error) + " " + std::to_string(n) : "shut " + std::to_string(n));
    });
    DrainService(service);
    // Name and number come from the error code itself, since connection_reset has different
    // numbers on different platforms.
    const boost::system::error_code reset = boost::asio::error::connection_reset;
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], std::string("failure 2 9 ") + reset.category().name() + ":" + std::to_string(reset.value()) +
                           " 0");
    // The shutdown still reaches the channel and ends without an error after the failed write, and
    // it adds no log line.
    EXPECT_EQ(sent[1], "shut 0");
    EXPECT_EQ(channel->shutdowns, 1);
    EXPECT_EQ(ErrorLines(), std::vector<std::string>{Description + " Send failed:"});
}

TEST_F(RawTcpFixture, DestroyingTheTransportAbortsTheStreamAndCallsNothing)
{
    // Keeps the empty channel from reporting end of stream, which would complete the receive in
    // the first drain and set called before the transport is gone.
    channel->endAtEnd = false;
    bool called = false;
    transport->AsyncReceive([&](const StunTransportErrorPtr&, StunPacketType, const StunEndPoint&,
                                const boost::optional<StunTransportId>&, ConstBufferDescriptor, std::size_t,
                                std::size_t) { called = true; });
    DrainService(service);
    transport.reset();
    // Checked before the next drain: the abort takes place in the destructor and is not posted.
    // The drain that follows gives any cancelled read the chance to call the handler wrongly.
    EXPECT_EQ(channel->aborts, 1);
    DrainService(service);
    EXPECT_FALSE(called);
}

TEST_F(RawTcpFixture, AfterReclaimTheStreamOutlivesTheTransport)
{
    bool reclaimed = false;
    transport->Reclaim([&] { reclaimed = true; });
    EXPECT_FALSE(reclaimed) << "completed inside the call";
    DrainService(service);
    EXPECT_TRUE(reclaimed);
    // Destroyed without an abort or a close, unlike in the test above: after Reclaim the stream is
    // no longer the transport's to end.
    transport.reset();
    EXPECT_EQ(channel->aborts, 0);
    EXPECT_EQ(channel->closes, 0);
}

TEST_F(RawTcpFixture, CloseAndAbortGoToTheStream)
{
    transport->Close();
    transport->Abort();
    // Read while the transport is still alive, so neither count can come from its destructor.
    EXPECT_EQ(channel->closes, 1);
    EXPECT_EQ(channel->aborts, 1);
}

} // namespace
