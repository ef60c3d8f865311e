/*
 * Checks that a frame reader turns a byte stream into the same events however the stream is cut,
 * and that payload masking agrees with a byte-by-byte model. Transcript drives a reader through
 * repeated Next calls and flattens the events into one string, which a table of inputs and a table
 * of close frames compare with expected text at many chunk sizes. Further tests call Next directly
 * to pin down what it consumes when the caller accepts no data or offers an empty buffer. The
 * caller has to advance by the consumed count after each call, because a call can take bytes
 * without yielding a frame.
 */
#include "Net/WebSocket/WebSocketFrameReader.h"

#include "Net/WebSocket/WebSocketMasking.h"
#include "Net/WebSocket/WebSocketTestPeer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

using Tavrin::Net::MaskWebSocketPayload;
using Tavrin::Net::WebSocketFrameReader;
using Tavrin::Testing::Bytes;
using Tavrin::Testing::MakeWebSocketFrame;
using Tavrin::Testing::Pattern;

namespace {

// What a reader makes of input fed in chunks of the given size, taking at most
// dataLimit data bytes per call: every message, control frame and violation, in
// order, as text.
std::string Transcript(const std::string& input, std::size_t chunk, bool server,
                       std::size_t dataLimit = std::numeric_limits<std::size_t>::max())
{
    std::vector<std::uint8_t> bytes(input.begin(), input.end());
    WebSocketFrameReader reader(server);
    std::string out;
    std::string message;
    std::size_t position = 0;
    // The begin == 0 test lets empty input through once, so the reader still gets a call with zero
    // bytes.
    for (std::size_t begin = 0; begin < bytes.size() || begin == 0; begin += chunk)
    {
        // end marks what has arrived and position what was consumed, so bytes the reader leaves
        // behind are offered again with the next chunk. With chunk 7 and 5 bytes consumed, the
        // second round offers bytes 5 to 13.
        const std::size_t end = std::min(bytes.size(), begin + chunk);
        // The cap keeps a reader that reports events without moving forward from hanging the test.
        for (int guard = 0; guard < 1000000; ++guard)
        {
            const WebSocketFrameReader::Event event = reader.Next(bytes.data() + position, end - position, dataLimit);
            // This comes before the NeedMoreData check because that event can consume bytes too,
            // such as the first half of a header. Breaking out first would offer those bytes
            // twice.
            position += event.consumed;
            if (event.type == WebSocketFrameReader::NeedMoreData)
                break;
            switch (event.type)
            {
            case WebSocketFrameReader::FrameHeader:
                out += "H" + std::to_string(event.opcode) + "/" + std::to_string(event.payloadLength) + " ";
                break;
            case WebSocketFrameReader::DataPayload:
                // Pieces collect across chunks, data limits and continuation frames and are
                // written out at messageEnd. Writing each piece at once would make the transcript
                // depend on where the input was cut.
                message.append(reinterpret_cast<const char*>(event.data), event.size);
                if (event.messageEnd)
                {
                    out += "M[" + message + "] ";
                    message.clear();
                }
                break;
            case WebSocketFrameReader::ControlFrame:
                out += "C" + std::to_string(event.opcode) + "[" +
                       std::string(reinterpret_cast<const char*>(event.data), event.size) + "] ";
                break;
            case WebSocketFrameReader::Violation:
                // A violation ends the transcript without the closing "end", and the rest of the
                // input is not fed.
                return out + "V" + std::to_string(event.closeCode) + " " + event.closeReason;
            default:
                // DataBlocked lands here. It consumes nothing, so calling again with the same
                // limit would make no progress.
                return out + "blocked";
            }
        }
        if (bytes.empty())
            break;
    }
    return out + "end";
}

struct Input
{
    // Becomes the suffix of the generated test name, so it has to be unique and made of characters
    // GoogleTest accepts there.
    const char* name;
    std::string bytes;
    bool server;
    std::string expected;
};

std::vector<Input> Inputs()
{
    // Four different key bytes, so that a mask position lost between chunks garbles the text
    // instead of going unnoticed.
    const std::string key = Bytes({0x11, 0x22, 0x33, 0x44});
    // In "Lengths" the second header is written by hand: 128 would fit the 16-bit form but is sent
    // in the 64-bit one and must be accepted, whereas "Short16BitLength" sends 0x007D = 125 in the
    // 16-bit form and must be refused. Frames refused for their length, masking or position after
    // a close yield no H entry; a bad close code shows up only after the header was reported.
    return {
        {"Fragmented", MakeWebSocketFrame(2, "ab", false) + MakeWebSocketFrame(9, "p") +
                           MakeWebSocketFrame(0, "", false) + MakeWebSocketFrame(0, "cde") + MakeWebSocketFrame(2, ""),
         false, "H2/2 H9/1 C9[p] H0/0 H0/3 M[abcde] H2/0 M[] end"},
        {"Lengths", MakeWebSocketFrame(2, Pattern(126)) + Bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 0, 0, 0x80}) + Pattern(128),
         false, "H2/126 M[" + Pattern(126) + "] H2/128 M[" + Pattern(128) + "] end"},
        {"CloseWithReason", MakeWebSocketFrame(8, Bytes({0x03, 0xE8}) + "bye") + MakeWebSocketFrame(10, "late"), false,
         "H8/5 C8[" + Bytes({0x03, 0xE8}) + "bye] H10/4 C10[late] end"},
        {"MaskedForServer",
         MakeWebSocketFrame(2, Pattern(300), true, key) + MakeWebSocketFrame(9, "ping", true, key), true,
         "H2/300 M[" + Pattern(300) + "] H9/4 C9[ping] end"},
        {"DataAfterClose", MakeWebSocketFrame(8, "") + MakeWebSocketFrame(2, "x"), false,
         "H8/0 C8[] V1002 Data fragment received after close"},
        {"CloseCodeZero", MakeWebSocketFrame(8, Bytes({0, 0})), false, "H8/2 V1002 Incorrect close code"},
        {"Short16BitLength", Bytes({0x82, 0x7E, 0x00, 0x7D}) + Pattern(125), false,
         "V1002 Incorrectly encoded payload length"},
        {"UnmaskedForServer", MakeWebSocketFrame(2, "x"), true, "V1002 Incorrect masking"},
    };
}

struct WebSocketFrameReaderTest : testing::TestWithParam<Input>
{
};

// Chunk boundaries are invisible: every chunk size, and every limit on the data
// taken per call, gives the same transcript.
TEST_P(WebSocketFrameReaderTest, EveryChunkingGivesTheSameTranscript)
{
    const Input& input = GetParam();
    // One byte more than the input has puts everything into a single chunk, the reference case
    // before the cuts begin.
    EXPECT_EQ(Transcript(input.bytes, input.bytes.size() + 1, input.server), input.expected);
    for (std::size_t chunk = 1; chunk <= input.bytes.size(); ++chunk)
        ASSERT_EQ(Transcript(input.bytes, chunk, input.server), input.expected) << "chunk " << chunk;
    // Limits 1 to 9 lie on both sides of the chunk size 7, so either the limit or the chunk end
    // can be what cuts a payload.
    for (std::size_t limit = 1; limit <= 9; ++limit)
        ASSERT_EQ(Transcript(input.bytes, 7, input.server, limit), input.expected) << "limit " << limit;
}

INSTANTIATE_TEST_SUITE_P(Inputs, WebSocketFrameReaderTest, testing::ValuesIn(Inputs()),
                         [](const testing::TestParamInfo<Input>& info) { return std::string(info.param.name); });

// Codes 1005, 1006 and 1015 read as a clean end, 999 and 1004 were echoed back to
// the peer, and a reason of any bytes was taken as text.
TEST(WebSocketFrameReader, RegressionCloseFramesAreValidated)
{
    struct Case
    {
        int code;
        std::string reason;
        const char* verdict; // what follows the header in the transcript
    };
    // The codes sit on both sides of each edge: 999 and 1000, 1014 and 1015, 2999 and 3000, 4999
    // and 5000. A null verdict means the frame is accepted.
    const Case cases[] = {
        {1000, "done", nullptr},
        {1001, "", nullptr},
        {1002, "", nullptr},
        {1003, "", nullptr},
        {1007, "", nullptr},
        {1014, "", nullptr},
        {3000, "", nullptr},
        {4999, "caf\xC3\xA9 \xF0\x9F\x98\x80", nullptr},
        {0, "", "V1002 Incorrect close code"},
        {999, "", "V1002 Incorrect close code"},
        {1004, "", "V1002 Incorrect close code"},
        {1005, "", "V1002 Incorrect close code"},
        {1006, "", "V1002 Incorrect close code"},
        {1015, "", "V1002 Incorrect close code"},
        {1016, "", "V1002 Incorrect close code"},
        {2999, "", "V1002 Incorrect close code"},
        {5000, "", "V1002 Incorrect close code"},
        {65535, "", "V1002 Incorrect close code"},
        {1000, "\xC3\x28", "V1007 Incorrect close reason"},
        {1000, "\xC0\x80", "V1007 Incorrect close reason"},         // overlong NUL
        {1000, "\xED\xA0\x80", "V1007 Incorrect close reason"},     // a surrogate
        {1000, "cut \xE2\x82", "V1007 Incorrect close reason"},      // truncated at the end
        {1005, "\xFF", "V1002 Incorrect close code"},                 // the code is checked first
    };
    for (const Case& c : cases)
    {
        // The code goes first, high byte before low: 1000 becomes 0x03 0xE8. The reason follows
        // directly, without a separator.
        const std::string payload = Bytes({c.code >> 8, c.code & 0xFF}) + c.reason;
        const std::string frame = MakeWebSocketFrame(8, payload);
        const std::string header = "H8/" + std::to_string(payload.size()) + " ";
        // The header is expected even for refused frames, since code and reason are judged from
        // the payload behind it. An accepted frame hands back the whole payload, the two code
        // bytes included.
        const std::string expected = c.verdict ? header + c.verdict : header + "C8[" + payload + "] end";
        for (std::size_t chunk = 1; chunk <= frame.size() + 1; ++chunk)
            ASSERT_EQ(Transcript(frame, chunk, false), expected) << c.code << " chunk " << chunk;
    }
}

TEST(WebSocketFrameReader, DataIsLeftInPlaceWhenTheCallerTakesNone)
{
    WebSocketFrameReader reader(false);
    std::string frame = MakeWebSocketFrame(2, "abc") + MakeWebSocketFrame(2, "");
    std::vector<std::uint8_t> bytes(frame.begin(), frame.end());
    WebSocketFrameReader::Event event = reader.Next(bytes.data(), bytes.size(), 0);
    EXPECT_EQ(event.type, WebSocketFrameReader::FrameHeader);
    // A limit of 0 holds back payload only; the two header bytes are still taken.
    EXPECT_EQ(event.consumed, 2u);
    EXPECT_TRUE(reader.IsAtDataPayload());
    event = reader.Next(bytes.data() + 2, bytes.size() - 2, 0);
    EXPECT_EQ(event.type, WebSocketFrameReader::DataBlocked);
    EXPECT_EQ(event.consumed, 0u);
    // The same position is offered again because the blocked call consumed nothing.
    event = reader.Next(bytes.data() + 2, bytes.size() - 2, 2);
    EXPECT_EQ(event.type, WebSocketFrameReader::DataPayload);
    EXPECT_EQ(event.size, 2u);
    // The frame is final, but "c" is still outstanding after two of its three bytes, so the
    // message has not ended.
    EXPECT_FALSE(event.messageEnd);
}

// An empty buffer may come as a null pointer (an empty vector's data()): the reader
// must copy nothing from it, at the start of a header and part-way through one.
TEST(WebSocketFrameReader, RegressionNullEmptyBufferIsNeverCopiedFrom)
{
    WebSocketFrameReader reader(false);
    WebSocketFrameReader::Event event = reader.Next(nullptr, 0, 16);
    EXPECT_EQ(event.type, WebSocketFrameReader::NeedMoreData);
    EXPECT_EQ(event.consumed, 0u);
    // Half of a two-byte header. The reader takes it and has to remember it, as the next call does
    // not offer it again.
    std::uint8_t first = 0x82;
    event = reader.Next(&first, 1, 16);
    EXPECT_EQ(event.type, WebSocketFrameReader::NeedMoreData);
    EXPECT_EQ(event.consumed, 1u);
    event = reader.Next(nullptr, 0, 16);
    EXPECT_EQ(event.type, WebSocketFrameReader::NeedMoreData);
    EXPECT_EQ(event.consumed, 0u);

    // ... and inside a control frame's payload.
    WebSocketFrameReader pinged(false);
    // The header announces three payload bytes and only one follows, so this ping stays incomplete
    // to the end of the test.
    std::uint8_t ping[] = {0x89, 0x03, 'a'};
    event = pinged.Next(ping, 2, 16);
    EXPECT_EQ(event.consumed, 2u);
    event = pinged.Next(nullptr, 0, 16);
    EXPECT_EQ(event.type, WebSocketFrameReader::NeedMoreData);
    EXPECT_EQ(event.consumed, 0u);
    event = pinged.Next(ping + 2, 1, 16);
    // The byte is consumed although the ping is still two short: the reader gathers control
    // payloads itself, which is why Transcript sees each one whole.
    EXPECT_EQ(event.consumed, 1u);
}

TEST(WebSocketMasking, WordAtATimeMatchesByteByByte)
{
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    const std::uint8_t key[4] = {0xA1, 0x5B, 0x3C, 0xF0};
    // The sizes cover empty input, lengths below one word and several words with each possible
    // remainder. The offset moves both buffers off their allocated start, so whole-word access
    // also meets unaligned addresses.
    for (std::size_t size = 0; size < 80; ++size)
        for (std::size_t phase = 0; phase < 4; ++phase)
            for (std::size_t offset = 0; offset < 3; ++offset)
            {
                std::vector<std::uint8_t> in(size + offset), out(size + offset), expected(size);
                for (std::uint8_t& byte : in)
                    byte = static_cast<std::uint8_t>(random());
                for (std::size_t i = 0; i < size; ++i)
                    expected[i] = in[offset + i] ^ key[(phase + i) % 4];
                MaskWebSocketPayload(out.data() + offset, in.data() + offset, size, key, phase);
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + offset))
                    << size << " " << phase << " " << offset;
                // Source and destination are now the same buffer. This also relies on the call
                // before having left its input unchanged, or the result would differ from
                // expected.
                MaskWebSocketPayload(in.data() + offset, in.data() + offset, size, key, phase);
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), in.begin() + offset)) << "in place";
            }
}

} // namespace
