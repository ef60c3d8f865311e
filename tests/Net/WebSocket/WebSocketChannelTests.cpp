#include "Net/WebSocket/WebSocketChannel.h"

#include "IO/FakeStreamChannel.h"
#include "IO/RuntimeClock.h"
#include "Net/WebSocket/ErrorCategoryWebSocketStatus.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "Net/WebSocket/WebSocketTestPeer.h"
#include "Utility/Random/CryptographicRandomByteGenerator.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include <sys/ioctl.h>
#include <stdexcept>
#include <vector>
#include <string>

using Tavrin::Net::ErrorCategoryWebSocketStatus;
using Tavrin::Net::WebSocketChannel;
using Tavrin::Net::Sockets::TcpSocket;
using Tavrin::Net::Sockets::TcpSocketPtr;
using Tavrin::Net::Sockets::TcpStreamChannel;
using Tavrin::Testing::Bytes;
using Tavrin::Testing::ChannelResult;
using Tavrin::Testing::MakeWebSocketFrame;
using Tavrin::Testing::Outcome;
using Tavrin::Testing::Pattern;
using Tavrin::Testing::ReadMessage;
using Tavrin::Testing::WebSocketFrame;
using Tavrin::Testing::WriteMessage;

namespace {

boost::system::error_code Status(int code)
{
    return ErrorCategoryWebSocketStatus::MakeErrorCode(code);
}

std::string Binary(const std::string& payload, bool final = true)
{
    return MakeWebSocketFrame(2, payload, final);
}

struct WebSocketChannelTest : Tavrin::Testing::WebSocketChannelFixture
{
    Tavrin::Testing::RawWebSocketPeer peer;
    TcpSocketPtr socket; // the channel's end of the connection

    // Connects, has the peer answer with a 101 followed at once by extra, and makes the
    // channel over the connection with the given ping settings (seconds).
    void Open(const std::string& extra = std::string(), int interval = 90, int timeout = 45)
    {
        socket = Connect(peer.Port(), "/", interval, timeout);
        peer.Accept();
        peer.Reply101(extra);
        MakeChannel(socket);
    }

    // The next frame at the peer, skipping nothing; fails the test when none comes.
    WebSocketFrame NextFrame()
    {
        boost::optional<WebSocketFrame> frame = peer.ReadFrame();
        if (!frame)
        {
            ADD_FAILURE() << "no frame came";
            return WebSocketFrame();
        }
        return *frame;
    }

    // Sends bytes and proves that the channel has read everything before them: a ping
    // after them is answered.
    void SendAndSync(const std::string& bytes)
    {
        peer.Send(bytes + MakeWebSocketFrame(9, "sync"));
        // Pongs for pings among the bytes come first.
        for (int i = 0; i < 100; ++i)
        {
            const WebSocketFrame frame = NextFrame();
            ASSERT_EQ(frame.opcode, 10);
            if (frame.payload == "sync")
                return;
        }
        ADD_FAILURE() << "no answer to the last ping";
    }

    // The peer sends bytes while a read is pending; the channel must answer with a
    // close frame [code][reason] and fail the read with readError.
    void ExpectViolation(const std::string& bytes, int code, const std::string& reason,
                         const boost::system::error_code& readError)
    {
        Open();
        std::future<ChannelResult> read = ReadMessage(*channel, 1000);
        peer.Send(bytes);
        const boost::optional<WebSocketFrame> close = peer.ReadUntilClose();
        ASSERT_TRUE(close) << "no close frame";
        EXPECT_TRUE(close->masked);
        EXPECT_EQ(close->CloseCode(), code);
        EXPECT_EQ(close->CloseReason(), reason);
        EXPECT_EQ(Outcome(std::move(read)).error, readError);
        // Every later operation fails.
        EXPECT_TRUE(Outcome(WriteMessage(*channel, "late")).error);
    }
};

// ---------------------------------------------------------------------------------
// Protocol violations.

struct Violation
{
    const char* name;
    std::string bytes;
    int code;
    const char* reason;
    bool readEndsCleanFirst; // a clean close came before the violation
};

std::vector<Violation> Violations()
{
    return {
        {"ReservedBit", Bytes({0xC2, 0x00}), 1002, "Unrecognised reserved flag", false},
        {"MaskedByServer", Bytes({0x82, 0x81, 1, 2, 3, 4, 5}), 1002, "Incorrect masking", false},
        {"Opcode3", Bytes({0x83, 0x00}), 1002, "Unrecognised message", false},
        {"Opcode11", Bytes({0x8B, 0x00}), 1002, "Unrecognised message", false},
        {"LoneContinuation", Bytes({0x80, 0x01, 'a'}), 1002, "Out of sequence continuation fragment", false},
        {"Text", MakeWebSocketFrame(1, "hello"), 1003, "Text message not supported", false},
        {"BinaryInsideFragments", Binary("a", false) + Binary("b"), 1002, "Out of sequence application fragment",
         false},
        // The peer's close is answered before the data behind it is parsed.
        {"DataAfterClose", MakeWebSocketFrame(8, "") + Binary("x"), 1000, "", true},
        {"FragmentedPing", Bytes({0x09, 0x00}), 1002, "Control message fragmented", false},
        {"LongPing", Bytes({0x89, 0x7E, 0x00, 0x7E}), 1002, "Control message too long", false},
        {"Short16BitLength", Bytes({0x82, 0x7E, 0x00, 0x7D}), 1002, "Incorrectly encoded payload length", false},
        {"Short64BitLength", Bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0x7D}), 1002,
         "Incorrectly encoded payload length", false},
        {"TopBitOf64BitLength", Bytes({0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 0}), 1002, "Payload length too large",
         false},
        {"OneByteClose", Bytes({0x88, 0x01, 0x03}), 1002, "Incorrect close message", false},
        {"CloseCodeZero", Bytes({0x88, 0x02, 0x00, 0x00}), 1002, "Incorrect close code", false},
        {"CloseCode1005", Bytes({0x88, 0x02, 0x03, 0xED}), 1002, "Incorrect close code", false},
        {"CloseReasonNotUtf8", Bytes({0x88, 0x04, 0x03, 0xE8, 0xC3, 0x28}), 1007, "Incorrect close reason", false},
        {"PeerCloseCode1011", MakeWebSocketFrame(8, Bytes({0x03, 0xF3}) + "server error"), 1011, "server error",
         false},
        {"PeerCloseCode4000", MakeWebSocketFrame(8, Bytes({0x0F, 0xA0}) + "custom"), 4000, "custom", false},
    };
}

struct WebSocketChannelViolationTest : WebSocketChannelTest, testing::WithParamInterface<Violation>
{
};

TEST_P(WebSocketChannelViolationTest, IsAnsweredWithCloseCodeAndReason)
{
    const Violation& violation = GetParam();
    ExpectViolation(violation.bytes, violation.code, violation.reason,
                    violation.readEndsCleanFirst ? boost::system::error_code(boost::asio::error::eof)
                                                 : Status(violation.code));
}

INSTANTIATE_TEST_SUITE_P(Table, WebSocketChannelViolationTest, testing::ValuesIn(Violations()),
                         [](const testing::TestParamInfo<Violation>& info) { return std::string(info.param.name); });

// A code of 0 used to read as success: the read completed "successfully" with 0 bytes.
TEST_F(WebSocketChannelTest, ReceivedCloseCodeZeroIsProtocolError)
{
    ExpectViolation(Bytes({0x88, 0x05, 0x00, 0x00, 'b', 'y', 'e'}), 1002, "Incorrect close code", Status(1002));
}

// ---------------------------------------------------------------------------------
// Configuration.

struct PingSettings
{
    int interval;
    int timeout;
    const char* text;
};

TEST_F(WebSocketChannelTest, PingIntervalOfZeroIsRefusedAsConfigurationError)
{
    const PingSettings cases[] = {
        {0, 45, "Invalid WebSocketChannel ClientPingInterval specified."},
        {-1, 45, "Invalid WebSocketChannel ClientPingInterval specified."},
        {90, 0, "Invalid WebSocketChannel ClientPingTimeout specified."},
        {90, -5, "Invalid WebSocketChannel ClientPingTimeout specified."},
    };
    for (const PingSettings& settings : cases)
    {
        Tavrin::Testing::SetWebSocketPingSettings(settings.interval, settings.timeout);
        const auto stream = boost::make_shared<TcpStreamChannel>(boost::make_shared<TcpSocket>(runner.Service()), 0);
        try
        {
            WebSocketChannel::Create(stream);
            ADD_FAILURE() << settings.interval << "/" << settings.timeout << " accepted";
        }
        catch (const std::logic_error& e)
        {
            EXPECT_STREQ(e.what(), settings.text);
        }
    }
}

// ---------------------------------------------------------------------------------
// Masking.

TEST_F(WebSocketChannelTest, MaskingKeysComeFromCryptographicGenerator)
{
    EXPECT_TRUE(dynamic_cast<Tavrin::Utility::CryptographicRandomByteGenerator*>(
        WebSocketChannel::CreateMaskGenerator().get()));

    // And every frame carries a key of its own.
    Open();
    for (int i = 0; i < 100; ++i)
    {
        ASSERT_FALSE(Outcome(WriteMessage(*channel, std::string(4, '\0'))).error);
        const WebSocketFrame frame = NextFrame();
        ASSERT_TRUE(frame.masked);
        EXPECT_EQ(frame.payload, std::string(4, '\0'));
    }
}

// ---------------------------------------------------------------------------------
// Reading.

TEST_F(WebSocketChannelTest, FragmentsAndControlFramesBetweenThemMakeOneMessage)
{
    Open();
    std::future<ChannelResult> read = ReadMessage(*channel, 100);
    peer.Send(Binary("frag", false) + MakeWebSocketFrame(9, "p1") + MakeWebSocketFrame(10, "x") +
              MakeWebSocketFrame(0, "ment", false) + MakeWebSocketFrame(0, "ed"));
    const ChannelResult result = Outcome(std::move(read));
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.data, "fragmented");
    const WebSocketFrame pong = NextFrame();
    EXPECT_EQ(pong.opcode, 10);
    EXPECT_EQ(pong.payload, "p1");
}

TEST_F(WebSocketChannelTest, BytesReadPastTheReplyComeFirst)
{
    Open(Binary("early") + MakeWebSocketFrame(9, "ahead"));
    const ChannelResult result = Outcome(ReadMessage(*channel, 100));
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.data, "early");
    EXPECT_EQ(NextFrame().payload, "ahead");
}

TEST_F(WebSocketChannelTest, LengthForms)
{
    Open();
    // 16-bit 126, 64-bit 200 (accepted though it fits the shorter form), 70,000.
    const std::string frame200 = Bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 0, 0, 200}) + Pattern(200);
    peer.Send(Binary(Pattern(126)) + frame200 + Binary(Pattern(70000)) + Binary(""));
    for (std::size_t size : {126, 200, 70000, 0})
    {
        const ChannelResult result = Outcome(ReadMessage(*channel, 100000));
        EXPECT_FALSE(result.error);
        EXPECT_EQ(result.data, Pattern(size)) << size;
    }
}

struct Oversized
{
    const char* name;
    std::string bytes;
    bool readFirst;     // the read is pending before the bytes arrive (else they are held)
    bool fittingFirst;  // a message of exactly the buffer's size comes first
};

std::vector<Oversized> OversizedCases()
{
    const std::string big = Pattern(100);
    const std::string fragments = Binary(big.substr(0, 5), false) + MakeWebSocketFrame(0, big.substr(5, 30), false) +
                                  MakeWebSocketFrame(9, "") + MakeWebSocketFrame(0, big.substr(35));
    return {
        {"OneFrameReadPending", Binary(big) + Binary("next"), true, false},
        {"FragmentsReadPending", fragments + Binary("next"), true, false},
        {"OneFrameHeld", Binary(big) + Binary("next"), false, false},
        {"FragmentsHeld", fragments + Binary("next"), false, false},
        {"FullBufferBeforeEmptyLastFragment",
         Binary(big.substr(0, 10), false) + MakeWebSocketFrame(0, "") + Binary(big) + Binary("next"), true, true},
    };
}

struct WebSocketChannelOversizedTest : WebSocketChannelTest, testing::WithParamInterface<Oversized>
{
};

// The rest of a message too large for the buffer was delivered as a message of its own.
TEST_P(WebSocketChannelOversizedTest, RestOfOversizedMessageIsSkipped)
{
    const Oversized& c = GetParam();
    const std::string big = Pattern(100);
    Open();
    std::future<ChannelResult> read;
    if (c.readFirst)
    {
        read = ReadMessage(*channel, 10);
        peer.Send(c.bytes);
    }
    else
    {
        SendAndSync(c.bytes);
        read = ReadMessage(*channel, 10);
    }
    ChannelResult result = Outcome(std::move(read));
    if (c.fittingFirst)
    {
        // Ten bytes in a buffer of ten: that message fits.
        EXPECT_FALSE(result.error);
        EXPECT_EQ(result.data, big.substr(0, 10));
        result = Outcome(ReadMessage(*channel, 10));
    }
    EXPECT_EQ(result.error, boost::asio::error::message_size);
    EXPECT_EQ(result.data, big.substr(0, 10));
    result = Outcome(ReadMessage(*channel, 100));
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.data, "next");
}

INSTANTIATE_TEST_SUITE_P(Table, WebSocketChannelOversizedTest, testing::ValuesIn(OversizedCases()),
                         [](const testing::TestParamInfo<Oversized>& info) { return std::string(info.param.name); });

// A pong behind a message that the owner has not read yet counts: the peer is alive.
TEST_F(WebSocketChannelTest, ControlFramesAreReadWhileNoReadIsPending)
{
    Open(std::string(), 10, 5);
    clock.Advance(boost::chrono::seconds(10));
    const WebSocketFrame ping = NextFrame();
    ASSERT_EQ(ping.opcode, 9);
    // The answer waits behind data nobody reads yet; the peer's own ping after it
    // proves that the channel has read that far.
    SendAndSync(Binary(Pattern(1000)) + MakeWebSocketFrame(10, ping.payload) + Binary("second"));
    // Past the ping time-out, short of the next interval: a channel that missed the
    // pong would fail here and send its close frame first.
    clock.Advance(boost::chrono::seconds(6));
    clock.Advance(boost::chrono::seconds(4));
    EXPECT_EQ(NextFrame().opcode, 9);
    EXPECT_EQ(Outcome(ReadMessage(*channel, 2000)).data, Pattern(1000));
    EXPECT_EQ(Outcome(ReadMessage(*channel, 2000)).data, "second");
}

// The owner reads nothing for long: once the channel's buffer is full the peer's
// pongs cannot be read, and the ping time-out must not end the connection for it.
TEST_F(WebSocketChannelTest, BusyReaderIsNotTakenForDeadPeer)
{
    Open(std::string(), 10, 5);
    // The clock moves in steps of the interval, each followed by a short wait: reads
    // re-arm the interval, so a ping comes once the channel has stopped reading.
    const auto nextFrameAfterIntervals = [this] {
        boost::optional<WebSocketFrame> frame;
        for (int attempt = 0; attempt < 20 && !frame; ++attempt)
        {
            clock.Advance(boost::chrono::seconds(10));
            frame = peer.ReadFrame(500);
        }
        return frame;
    };
    boost::optional<WebSocketFrame> ping = nextFrameAfterIntervals();
    ASSERT_TRUE(ping);
    ASSERT_EQ(ping->opcode, 9);
    // 150,000 bytes, more than the channel holds, and the pong behind them.
    const std::string message = Pattern(30000);
    std::string bytes;
    for (int i = 0; i < 5; ++i)
        bytes += Binary(message);
    peer.Send(bytes + MakeWebSocketFrame(10, ping->payload));
    // Until the channel holds the peer back: bytes wait unread on its socket, and
    // stay. (Moving the clock earlier would rightly find the peer silent.)
    int unread = -1;
    for (int steady = 0, polls = 0; steady < 100 && polls < 10000; ++polls)
    {
        int now = 0;
        ASSERT_EQ(::ioctl(socket->native_handle(), FIONREAD, &now), 0);
        steady = now > 0 && now == unread ? steady + 1 : 0;
        unread = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(unread, 0);
    // The next ping finds the channel stalled; its pong waits behind the data too.
    ping = nextFrameAfterIntervals();
    ASSERT_TRUE(ping);
    ASSERT_EQ(ping->opcode, 9);
    peer.Send(MakeWebSocketFrame(10, ping->payload));
    // The first step passes the time-out: a channel that took the stall for a dead
    // peer sends its close frame there. This one goes on pinging.
    const boost::optional<WebSocketFrame> next = nextFrameAfterIntervals();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->opcode, 9);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Outcome(ReadMessage(*channel, 40000)).data, message) << i;
}

TEST_F(WebSocketChannelTest, SecondReadWhilePendingIsRefused)
{
    Open();
    std::future<ChannelResult> first = ReadMessage(*channel, 10);
    EXPECT_EQ(Outcome(ReadMessage(*channel, 10)).error, boost::asio::error::already_started);
    peer.Send(Binary("ok"));
    EXPECT_EQ(Outcome(std::move(first)).data, "ok");
}

TEST_F(WebSocketChannelTest, EndOfStreamWithoutCloseIs1006)
{
    Open();
    std::future<ChannelResult> read = ReadMessage(*channel, 10);
    peer.Send(Bytes({0x82, 0x05, 'a'}));
    peer.ShutdownWrite();
    EXPECT_EQ(Outcome(std::move(read)).error, Status(1006));
}

// ---------------------------------------------------------------------------------
// Writing.

TEST_F(WebSocketChannelTest, MessagesGoOutInMaskedFramesOfAtMost32768Bytes)
{
    Open();
    const std::string big = Pattern(70000);
    EXPECT_EQ(Outcome(WriteMessage(*channel, big)).bytes, 70000u);
    std::string received;
    const std::size_t sizes[] = {32768, 32768, 4464};
    for (int i = 0; i < 3; ++i)
    {
        const WebSocketFrame frame = NextFrame();
        EXPECT_EQ(frame.opcode, i == 0 ? 2 : 0);
        EXPECT_EQ(frame.final, i == 2);
        EXPECT_TRUE(frame.masked);
        EXPECT_EQ(frame.payload.size(), sizes[i]);
        received += frame.payload;
    }
    EXPECT_EQ(received, big);

    struct Form
    {
        std::size_t size;
        unsigned length7;
    };
    for (const Form form : {Form{0, 0}, Form{125, 125}, Form{126, 126}})
    {
        EXPECT_EQ(Outcome(WriteMessage(*channel, Pattern(form.size))).bytes, form.size);
        const WebSocketFrame frame = NextFrame();
        EXPECT_EQ(frame.opcode, 2);
        EXPECT_TRUE(frame.final);
        EXPECT_TRUE(frame.masked);
        EXPECT_EQ(frame.length7, form.length7);
        EXPECT_EQ(frame.payload, Pattern(form.size));
    }
}

// ---------------------------------------------------------------------------------
// On a stream held by the test: it takes writes only when told to, brings only the
// bytes the test gives, and every handler runs on the test's thread. Ping interval
// 10 s, time-out 5 s.

struct WebSocketChannelOnHeldStream : testing::Test
{
    static constexpr boost::chrono::seconds Interval{10};
    static constexpr boost::chrono::seconds Timeout{5};

    void SetUp() override
    {
        channel = boost::make_shared<WebSocketChannel>(stream, true, Interval, Timeout);
        channel->Start();
        Tavrin::Testing::Drain(service);
    }

    void TearDown() override
    {
        channel->abort();
        Tavrin::Testing::Drain(service);
    }

    // Runs the handlers until done holds, for at most rounds waits of 5 ms; whether
    // it holds.
    bool RunUntil(const std::function<bool()>& done, int rounds = 400)
    {
        for (int i = 0; i < rounds && !done(); ++i)
        {
            service.restart();
            service.run_one_for(std::chrono::milliseconds(5));
        }
        Tavrin::Testing::Drain(service);
        return done();
    }

    // Runs the handlers for a while: long enough for a timer that is due to fire.
    void RunAWhile()
    {
        RunUntil([] { return false; }, 20);
    }

    void At(const boost::chrono::nanoseconds& sinceStart) { clock.Set(start + sinceStart); }

    // The frames written so far, each as text: "ping", "pong", "message <size>",
    // "close <code>[ <reason>]".
    std::vector<std::string> Written() const
    {
        std::vector<std::uint8_t> bytes(stream->written.begin(), stream->written.end());
        Tavrin::Net::WebSocketFrameReader reader(true);
        std::vector<std::string> frames;
        std::size_t position = 0;
        std::size_t message = 0;
        for (;;)
        {
            const auto event = reader.Next(bytes.data() + position, bytes.size() - position, bytes.size());
            position += event.consumed;
            switch (event.type)
            {
            case Tavrin::Net::WebSocketFrameReader::NeedMoreData:
                return frames;
            case Tavrin::Net::WebSocketFrameReader::DataPayload:
                message += event.size;
                if (event.messageEnd)
                {
                    frames.push_back("message " + std::to_string(message));
                    message = 0;
                }
                break;
            case Tavrin::Net::WebSocketFrameReader::ControlFrame:
                if (event.opcode == 8)
                    frames.push_back("close " + std::to_string(event.closeCode) +
                                     (event.closeReason.empty() ? "" : " " + event.closeReason));
                else
                    frames.push_back(event.opcode == 9 ? "ping" : "pong");
                break;
            case Tavrin::Net::WebSocketFrameReader::Violation:
                frames.push_back("unreadable");
                return frames;
            default:
                break;
            }
        }
    }

    static bool IsReady(const std::future<ChannelResult>& future)
    {
        return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

    Tavrin::Testing::ManualClock clock;
    const Tavrin::IO::RuntimeClock::time_point start = Tavrin::IO::RuntimeClock::now();
    boost::asio::io_service service;
    const boost::shared_ptr<Tavrin::Testing::FakeStreamChannel> stream =
        boost::make_shared<Tavrin::Testing::FakeStreamChannel>(service);
    Tavrin::Net::WebSocketChannelPtr channel;
};

constexpr boost::chrono::seconds WebSocketChannelOnHeldStream::Interval;
constexpr boost::chrono::seconds WebSocketChannelOnHeldStream::Timeout;

struct Silence
{
    const char* name;
    bool writeStuck; // the stream takes no byte of the owner's message
    bool closeSent;  // the owner shuts the sending side down at 2 s
    boost::chrono::seconds deadline;
    std::vector<std::string> written; // the frames that reach the stream, the stuck write let go
    bool aborted;                     // the channel ends the stream itself at the deadline
};

void PrintTo(const Silence& silence, std::ostream* out)
{
    *out << silence.name;
}

std::vector<Silence> Silences()
{
    return {
        {"NothingToSend", false, false, boost::chrono::seconds(15), {"ping", "close 1002 No response to ping"}, false},
        // The ping never gets past the stuck write: the deadline stands regardless.
        {"WriteStuck", true, false, boost::chrono::seconds(15), {"message 4", "close 1002 No response to ping"},
         false},
        // No ping after our close; the close handshake gets one time-out.
        {"OurCloseSent", false, true, boost::chrono::seconds(7), {"close 1000"}, true},
    };
}

struct WebSocketChannelSilenceTest : WebSocketChannelOnHeldStream, testing::WithParamInterface<Silence>
{
};

// With a write in progress or our close frame out, the due ping set a flag that
// nothing looked at again: a silent peer was never found out.
TEST_P(WebSocketChannelSilenceTest, RegressionSilentPeerFailsTheReadAtItsDeadlineWhateverTheWriterDoes)
{
    const Silence& c = GetParam();
    stream->autoWrite = !c.writeStuck;
    std::future<ChannelResult> read = ReadMessage(*channel, 100);
    std::future<ChannelResult> write;
    if (c.writeStuck)
    {
        write = WriteMessage(*channel, "data");
        ASSERT_TRUE(RunUntil([&] { return stream->HasPendingWrite(); }));
    }
    if (c.closeSent)
    {
        At(boost::chrono::seconds(2));
        std::future<ChannelResult> shutdown = Tavrin::Testing::ShutdownWrite(*channel);
        ASSERT_TRUE(RunUntil([&] { return IsReady(shutdown); }));
        EXPECT_FALSE(shutdown.get().error);
    }
    else
    {
        At(Interval);
    }
    RunAWhile();

    At(c.deadline - boost::chrono::nanoseconds(1));
    RunAWhile();
    ASSERT_FALSE(IsReady(read)) << "failed before its deadline";
    At(c.deadline);
    ASSERT_TRUE(RunUntil([&] { return IsReady(read); })) << "still waiting at its deadline";
    EXPECT_EQ(read.get().error, Status(1002));

    if (c.writeStuck)
    {
        EXPECT_EQ(write.get().error, Status(1002));
        stream->autoWrite = true;
        stream->CompleteWrite(stream->writeRequests.back());
        Tavrin::Testing::Drain(service);
    }
    EXPECT_EQ(Written(), c.written);
    EXPECT_EQ(stream->aborts, c.aborted ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Table, WebSocketChannelSilenceTest, testing::ValuesIn(Silences()),
                         [](const testing::TestParamInfo<Silence>& info) { return std::string(info.param.name); });

struct PeerClose
{
    const char* name;
    std::string payload; // of the peer's close frame
    const char* answer;  // our close frame
};

void PrintTo(const PeerClose& close, std::ostream* out)
{
    *out << close.name;
}

struct WebSocketChannelPeerCloseTest : WebSocketChannelOnHeldStream, testing::WithParamInterface<PeerClose>
{
};

// A clean close from the peer ended the reads but was never answered, and 1001
// (going away) failed the channel: a write in progress completed with 1001.
TEST_P(WebSocketChannelPeerCloseTest, RegressionCleanCloseIsAnsweredInKindAndCutsTheWriteShort)
{
    const PeerClose& c = GetParam();
    stream->autoWrite = false;
    std::future<ChannelResult> read = ReadMessage(*channel, 100);
    std::future<ChannelResult> write = WriteMessage(*channel, "data");
    ASSERT_TRUE(RunUntil([&] { return stream->HasPendingWrite() && stream->HasPendingRead(); }));
    stream->CompleteRead(MakeWebSocketFrame(8, c.payload));
    ASSERT_TRUE(RunUntil([&] { return IsReady(read) && IsReady(write); }));
    EXPECT_EQ(read.get().error, boost::asio::error::eof);
    EXPECT_EQ(write.get().error, boost::asio::error::operation_aborted);
    std::future<ChannelResult> late = WriteMessage(*channel, "late");
    ASSERT_TRUE(RunUntil([&] { return IsReady(late); }));
    EXPECT_EQ(late.get().error, boost::asio::error::shut_down);

    // Our close follows the frame that was being written; the handshake is complete.
    stream->autoWrite = true;
    stream->CompleteWrite(stream->writeRequests.back());
    Tavrin::Testing::Drain(service);
    EXPECT_EQ(Written(), (std::vector<std::string>{"message 4", c.answer}));
    EXPECT_EQ(stream->shutdowns, 1);
}

INSTANTIATE_TEST_SUITE_P(Table, WebSocketChannelPeerCloseTest,
                         testing::Values(PeerClose{"Normal", Bytes({0x03, 0xE8}) + "done", "close 1000"},
                                         PeerClose{"GoingAway", Bytes({0x03, 0xE9}) + "going away", "close 1001"},
                                         PeerClose{"NoCode", "", "close 1000"}),
                         [](const testing::TestParamInfo<PeerClose>& info) { return std::string(info.param.name); });

// The shutdown completed at once, before our close frame was on the stream: an owner
// that aborted then (the endpoint's stop) cut the frame off, and the peer saw 1006.
TEST_F(WebSocketChannelOnHeldStream, RegressionShutdownCompletesOnceOurCloseFrameIsOut)
{
    stream->autoWrite = false;
    std::future<ChannelResult> shutdown = Tavrin::Testing::ShutdownWrite(*channel);
    ASSERT_TRUE(RunUntil([&] { return stream->HasPendingWrite(); }));
    RunAWhile();
    EXPECT_FALSE(IsReady(shutdown)) << "completed before the close frame was written";
    stream->autoWrite = true;
    stream->CompleteWrite(stream->writeRequests.back());
    ASSERT_TRUE(RunUntil([&] { return IsReady(shutdown); }));
    EXPECT_FALSE(shutdown.get().error);
    EXPECT_EQ(Written(), (std::vector<std::string>{"close 1000"}));
}

TEST_F(WebSocketChannelOnHeldStream, ShutdownWhoseCloseFrameIsStuckEndsWithTheAbort)
{
    stream->autoWrite = false;
    std::future<ChannelResult> shutdown = Tavrin::Testing::ShutdownWrite(*channel);
    ASSERT_TRUE(RunUntil([&] { return stream->HasPendingWrite(); }));
    channel->abort();
    ASSERT_TRUE(RunUntil([&] { return IsReady(shutdown); }));
    EXPECT_EQ(shutdown.get().error, boost::asio::error::operation_aborted);
}

// ---------------------------------------------------------------------------------
// Ping keep-alive and close.

TEST_F(WebSocketChannelTest, PingIsAnsweredWithItsPayload)
{
    Open();
    peer.Send(MakeWebSocketFrame(9, "payload"));
    const WebSocketFrame pong = NextFrame();
    EXPECT_EQ(pong.opcode, 10);
    EXPECT_EQ(pong.payload, "payload");
}

TEST_F(WebSocketChannelTest, UnansweredPingFailsWithNoResponseToPing)
{
    Open(std::string(), 10, 5);
    std::future<ChannelResult> read = ReadMessage(*channel, 10);
    clock.Advance(boost::chrono::seconds(9));
    peer.Send(MakeWebSocketFrame(10, "unasked")); // traffic re-arms the interval
    SendAndSync("");
    clock.Advance(boost::chrono::seconds(9));
    clock.Advance(boost::chrono::seconds(1));
    const WebSocketFrame ping = NextFrame();
    EXPECT_EQ(ping.opcode, 9);
    EXPECT_EQ(ping.payload.size(), 8u);
    clock.Advance(boost::chrono::seconds(5));
    const WebSocketFrame close = NextFrame();
    EXPECT_EQ(close.opcode, 8);
    EXPECT_EQ(close.CloseCode(), 1002);
    EXPECT_EQ(close.CloseReason(), "No response to ping");
    EXPECT_EQ(Outcome(std::move(read)).error, Status(1002));
}

TEST_F(WebSocketChannelTest, CloseStartedByOwner)
{
    Open();
    std::future<ChannelResult> read = ReadMessage(*channel, 10);
    EXPECT_FALSE(Outcome(Tavrin::Testing::ShutdownWrite(*channel)).error);
    EXPECT_EQ(Outcome(WriteMessage(*channel, "late")).error, boost::asio::error::shut_down);
    const WebSocketFrame close = NextFrame();
    EXPECT_EQ(close.opcode, 8);
    EXPECT_EQ(close.CloseCode(), 1000);
    peer.Send(MakeWebSocketFrame(8, Bytes({0x03, 0xE8})));
    EXPECT_EQ(Outcome(std::move(read)).error, boost::asio::error::eof);
    // The handshake is complete: the stream's sending side is shut down.
    EXPECT_TRUE(peer.ReadsEndOfStream());
}

TEST_F(WebSocketChannelTest, CloseStartedByPeer)
{
    Open();
    std::future<ChannelResult> read = ReadMessage(*channel, 10);
    peer.Send(Binary("last") + MakeWebSocketFrame(8, Bytes({0x03, 0xE8}) + "bye"));
    EXPECT_EQ(Outcome(std::move(read)).data, "last");
    EXPECT_EQ(Outcome(ReadMessage(*channel, 10)).error, boost::asio::error::eof);
    EXPECT_FALSE(Outcome(Tavrin::Testing::ShutdownWrite(*channel)).error);
    const WebSocketFrame close = NextFrame();
    EXPECT_EQ(close.CloseCode(), 1000);
    EXPECT_TRUE(peer.ReadsEndOfStream());
}

} // namespace
