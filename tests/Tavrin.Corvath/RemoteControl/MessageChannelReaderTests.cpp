/*
 * Hand-built byte streams go through a MessageChannelReader here, and what its handler was called
 * with is compared with expected text. A test joins frames into one input; Feed plays it through a
 * scripted channel in chunks of a given size and runs the io_service until no work is left. Each
 * handler call becomes one string in Received: type, colon and payload, or an end text. Comparing
 * the whole list checks content, order and a single end report at once. The last two tests build
 * the reader themselves, since they are about who owns it.
 */
#include "Tavrin.Corvath/RemoteControl/MessageChannelReader.h"

#include "IO/Channels/ManagedStreamChannel.h"
#include "Support/ProcessLogCapture.h"
#include "Tavrin.Corvath/RemoteControl/RCMessageHeader.h"
#include "Tavrin.Corvath/RemoteControl/ScriptedStreamChannel.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using Tavrin::IO::Channels::ManagedStreamChannel;
using Tavrin::RemoteControl::MessageChannelReader;
using Tavrin::RemoteControl::RCMessageHeader;
using Tavrin::Testing::ProcessLogCapture;
using Tavrin::Testing::ScriptedStreamChannel;

namespace {

// Shifts put both words in big-endian order whatever the host's byte order. The type is a full
// 32-bit word, so that a test can set its upper bytes: Header(0x0000011F, 2) gives 00 00 01 1F 00
// 00 00 02.
std::string Header(std::uint32_t typeWord, std::uint32_t length)
{
    const unsigned char bytes[8] = {
        static_cast<unsigned char>(typeWord >> 24), static_cast<unsigned char>(typeWord >> 16),
        static_cast<unsigned char>(typeWord >> 8),  static_cast<unsigned char>(typeWord),
        static_cast<unsigned char>(length >> 24),   static_cast<unsigned char>(length >> 16),
        static_cast<unsigned char>(length >> 8),    static_cast<unsigned char>(length)};
    // The size is passed because the header holds zero bytes, at which a string made from the
    // pointer alone would stop.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The announced length matches the payload here. Tests that need a cut-off payload or a lying
// length call Header themselves.
std::string Frame(std::uint8_t type, const std::string& payload)
{
    return Header(type, static_cast<std::uint32_t>(payload.size())) + payload;
}

// Bytes that differ from place to place, so that a payload read from the wrong
// offset shows.
std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    // i * 7 alone repeats every 256 bytes; the i / 251 term shifts it. Position 0 holds 0 and
    // position 256 holds (1792 + 1) & 0xFF = 1, so a payload displaced by 256 bytes does not pass.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// A payload as the tests compare it: itself when short, else its size and whether
// it is the pattern.
std::string Describe(const Tavrin::Utility::ConstBufferDescriptor& payload)
{
    const std::string bytes(reinterpret_cast<const char*>(payload.data), payload.size);
    if (bytes.size() <= 16)
        return bytes;
    return "<" + std::to_string(bytes.size()) + (bytes == Pattern(bytes.size()) ? " pattern>" : " other>");
}

// The outcome of one run. Events stand in the order of the handler calls, and the buffer size is
// taken after the run, so growth shows in it.
struct Received
{
    std::vector<std::string> events;
    std::size_t bufferSize = 0;
    std::size_t reads = 0;
};

// An ordinary close has a fixed text. Other errors carry their message, which a test can build
// from the same error code.
std::string EndText(const boost::system::error_code& error)
{
    return error == boost::asio::error::eof ? "end" : "error " + error.message();
}

// Runs a reader over the input, chunk bytes at a time, until it has reported the end.
Received Feed(const std::string& input, std::size_t chunk,
              const boost::system::error_code& end = boost::asio::error::eof)
{
    // Declared first and so destroyed last, after the reader and the channel that were built on
    // it.
    Tavrin::IO::io_service service;
    const boost::shared_ptr<ScriptedStreamChannel> raw =
        boost::make_shared<ScriptedStreamChannel>(service, input, chunk, end);
    const boost::shared_ptr<MessageChannelReader> reader =
        boost::make_shared<MessageChannelReader>(boost::make_shared<ManagedStreamChannel>(raw));
    Received received;
    // The payload becomes a string inside the call, so nothing is kept that points into the
    // reader's buffer. The reference to the local is good for as long as run() below is inside
    // Feed.
    reader->Start([&received](const boost::system::error_code& error, RCMessageHeader::RCMessageType type,
                              const Tavrin::Utility::ConstBufferDescriptor& payload) {
        if (error)
        {
            // Type 0 and an empty payload go with each error report, an ordinary close included.
            EXPECT_EQ(type, 0);
            EXPECT_EQ(payload.size, 0u);
            received.events.push_back(EndText(error));
        }
        else
            received.events.push_back(std::to_string(type) + ":" + Describe(payload));
    });
    // Returns once no work is left, so a second end report would appear as one more event. The
    // reader pointer has to live until then, because a reader that is gone calls no handler.
    service.run();
    received.bufferSize = reader->GetBufferSize();
    received.reads = raw->reads;
    return received;
}

// Every chunk size from 1 byte to past the whole input for short inputs; long ones,
// whose headers the short ones split in every way already, in a few sizes that
// split their payloads unevenly.
std::vector<std::size_t> ChunkSizes(std::size_t inputSize)
{
    std::vector<std::size_t> sizes;
    if (inputSize <= 64)
    {
        // The bound of inputSize + 1 gives an empty input one size, 1, and lets the last size ask
        // for more than there is. The 32-byte input of three messages gets sizes 1 to 33.
        for (std::size_t chunk = 1; chunk <= inputSize + 1; ++chunk)
            sizes.push_back(chunk);
        return sizes;
    }
    // The 409,622-byte input of the growth case passes the filter with all three sizes.
    for (std::size_t chunk : {std::size_t(4093), std::size_t(65536), inputSize})
        if (chunk <= inputSize)
            sizes.push_back(chunk);
    return sizes;
}

class MessageChannelReaderTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ProcessLogCapture::Instance(); }
};

// Chunk size must not show in the result: a header or payload split at any of the tried places
// gives the same events and the same buffer size as one read in a single piece.
TEST_F(MessageChannelReaderTest, FramesReadAlikeInEveryChunkSize)
{
    const std::string big = Pattern(409601);
    struct Case
    {
        const char* name;
        std::string input;
        std::vector<std::string> expected;
        // 409600 while each payload fits into the first buffer. A payload of 409601 bytes grows it
        // to just that size, and the smaller message after it does not shrink it.
        std::size_t bufferSize;
    };
    // A message that is cut off leaves no event of its own: Header(31, 5) + "abc" announces five
    // bytes and brings three, so "end" is all that is reported.
    const Case cases[] = {
        {"type word 00 00 01 1F is type 31", Header(0x0000011F, 2) + "ab", {"31:ab", "end"}, 409600},
        {"the type word's upper bytes are ignored", Header(0xFFFFFF12, 1) + "p", {"18:p", "end"}, 409600},
        {"length 0: an empty payload, then the next header",
         Frame(18, "") + Frame(31, "x"),
         {"18:", "31:x", "end"},
         409600},
        {"messages follow each other", Frame(31, std::string("\x08\x02", 2)) + Frame(2, "mouse") + Frame(200, "?"),
         {"31:\x08\x02", "2:mouse", "200:?", "end"}, 409600},
        {"no bytes at all", "", {"end"}, 409600},
        {"the connection closes after 3 header bytes", Header(31, 2).substr(0, 3), {"end"}, 409600},
        {"the connection closes inside a payload", Header(31, 5) + "abc", {"end"}, 409600},
        {"length 409,601 grows the buffer, which a smaller message reuses",
         Frame(1, big) + Frame(2, "small"),
         {"1:<409601 pattern>", "2:small", "end"},
         409601},
    };
    for (const Case& c : cases)
    {
        for (const std::size_t chunk : ChunkSizes(c.input.size()))
        {
            SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
            const Received received = Feed(c.input, chunk);
            EXPECT_EQ(received.events, c.expected);
            EXPECT_EQ(received.bufferSize, c.bufferSize);
        }
    }
}

// The first frame is whole and is delivered. The second announces four bytes and brings two before
// the reset, so its part is discarded and the error is the last event.
TEST_F(MessageChannelReaderTest, ReadErrorEndsTheReadingOnce)
{
    const Received received = Feed(Frame(31, "a") + Header(31, 4) + "ab", 3, boost::asio::error::connection_reset);
    EXPECT_EQ(received.events,
              (std::vector<std::string>{"31:a", "error " + boost::system::error_code(boost::asio::error::connection_reset).message()}));
}

// The bound is exclusive: 1,048,576 bytes pass without a log line, one byte more logs one line,
// and both payloads are delivered whole.
TEST_F(MessageChannelReaderTest, LengthsAboveOneMebibyteAreSuspectAndStillRead)
{
    for (const std::uint32_t length : {1048576u, 1048577u})
    {
        SCOPED_TRACE(length);
        // The capture is shared by the whole process, so the test compares the counts before and
        // after its own run.
        const std::size_t before =
            ProcessLogCapture::Instance().Count("E [MessageChannelReader] Suspect message size, Type: VideoPacket Size: " +
                                                std::to_string(length));
        const Received received = Feed(Frame(1, Pattern(length)), 65536);
        EXPECT_EQ(received.events,
                  (std::vector<std::string>{"1:<" + std::to_string(length) + " pattern>", "end"}));
        const std::size_t after =
            ProcessLogCapture::Instance().Count("E [MessageChannelReader] Suspect message size, Type: VideoPacket Size: " +
                                                std::to_string(length));
        EXPECT_EQ(after - before, length > 1048576 ? 1u : 0u);
    }
}

TEST_F(MessageChannelReaderTest, RegressionOversizedPayloadIsDroppedAndReadingGoesOn)
{
    // A host that announces more than the reader will hold: its payload passes
    // through the buffer that the reader has, and the next message still arrives.
    const std::size_t oversized = 20 * 1024 * 1024;
    const std::string input = Frame(1, Pattern(oversized)) + Frame(31, std::string("\x08\x02", 2));
    // The sizes are one far below the reader's first buffer, one equal to it, and the whole input,
    // so the skipped payload ends at different places within a read.
    for (const std::size_t chunk : {std::size_t(8193), std::size_t(409600), input.size()})
    {
        SCOPED_TRACE(chunk);
        const Received received = Feed(input, chunk);
        EXPECT_EQ(received.events, (std::vector<std::string>{"31:\x08\x02", "end"}));
        // A buffer still at its initial size shows that the 20,971,520 bytes were not collected
        // before being dropped.
        EXPECT_EQ(received.bufferSize, MessageChannelReader::InitialBufferSize);
    }
    // One line for each of the three runs. The plain total will do, as no other test here
    // announces this size.
    EXPECT_EQ(ProcessLogCapture::Instance().Count(
                  "E [MessageChannelReader] Dropping message larger than 16777216 bytes, Type: VideoPacket Size: 20971520"),
              3u);
}

// The header announces 4,294,967,295 bytes and 1,000 follow. The close comes while the payload is
// being skipped, and is reported like an ordinary end.
TEST_F(MessageChannelReaderTest, RegressionAnnouncedFourGiBThenCloseEndsWithoutAllocating)
{
    const Received received = Feed(Header(1, 0xFFFFFFFFu) + Pattern(1000), 4096);
    EXPECT_EQ(received.events, (std::vector<std::string>{"end"}));
    EXPECT_EQ(received.bufferSize, MessageChannelReader::InitialBufferSize);
}

// The limit is inclusive: 16,777,216 bytes are still delivered. The message after it shows that
// the reader stopped at the payload's last byte.
TEST_F(MessageChannelReaderTest, ALengthOfExactlyTheLimitIsDelivered)
{
    const Received received = Feed(Frame(1, Pattern(MessageChannelReader::MaxPayloadSize)) + Frame(2, "next"), 1 << 20);
    EXPECT_EQ(received.events, (std::vector<std::string>{"1:<16777216 pattern>", "2:next", "end"}));
}

// The inner block destroys the last outside pointer to the reader after Start but before run().
// The pending read must neither keep the reader alive nor call the handler, not even to report an
// end.
TEST_F(MessageChannelReaderTest, ReaderThatIsGoneIsNotCalled)
{
    Tavrin::IO::io_service service;
    bool called = false;
    {
        const boost::shared_ptr<MessageChannelReader> reader = boost::make_shared<MessageChannelReader>(
            boost::make_shared<ManagedStreamChannel>(boost::make_shared<ScriptedStreamChannel>(service, Frame(31, "a"), 64)));
        reader->Start([&called](const boost::system::error_code&, RCMessageHeader::RCMessageType,
                                const Tavrin::Utility::ConstBufferDescriptor&) { called = true; });
    }
    service.run();
    EXPECT_FALSE(called);
}

// A reader on the stack belongs to no shared_ptr, so Start throws bad_weak_ptr, as
// shared_from_this does. The size of 0 before it shows that construction alone gives the reader no
// buffer.
TEST_F(MessageChannelReaderTest, StartNeedsAnOwner)
{
    Tavrin::IO::io_service service;
    MessageChannelReader reader(
        boost::make_shared<ManagedStreamChannel>(boost::make_shared<ScriptedStreamChannel>(service, "", 1)));
    EXPECT_EQ(reader.GetBufferSize(), 0u);
    EXPECT_THROW(reader.Start(MessageChannelReader::MessageHandler()), boost::bad_weak_ptr);
}

} // namespace
