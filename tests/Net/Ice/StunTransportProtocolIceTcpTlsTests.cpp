// ICE-TCP framing: what the transport reads out of a stream whatever the sizes the
// stream delivers it in, the frames it writes, the chunking of application data,
// and that a failure at any operation ends every operation once.

#include "Net/Ice/StunTransportProtocolIceTcpTls.h"

#include "Net/Ice/IceTcpFramingDriver.h"
#include "Net/Ice/IceTcpTestBytes.h"
#include "Net/Stun/StunPacket.h"

#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Tavrin;
using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;
using Stun::StunPacketType;

namespace {

// The payload must include the two bytes in front of the data: the description starts at offset 2
// and covers size - 2 bytes, which would wrap around for a payload shorter than 2.
std::string Frame(const std::string& payload, const char* type = "frame 0")
{
    return std::string(type) + " " + DescribeBytes(Utility::ConstBufferDescriptor(payload.data(), payload.size()), 2,
                                                   payload.size() - 2);
}

// "frame 0 2 <length> <hash>" for a payload as the transport hands it over.
std::string Received(const std::string& payload)
{
    // Two zero bytes take the place of the length prefix, so "hello" becomes 7 bytes, described at
    // offset 2 with length 5.
    return Frame(std::string(2, '\0') + payload);
}

std::string Failed(const std::string& cause, const std::string& payload)
{
    // With an empty type Frame returns a text that begins with a blank; substr(1) drops it, so
    // just one blank stands between the cause and the bytes. The payload is what had arrived of
    // the frame at which the transport failed.
    return "failure 2 9 " + cause + " " + Frame(std::string(2, '\0') + payload, "").substr(1);
}

std::vector<std::size_t> ChunkSizes(std::size_t inputSize)
{
    // Every size up to a little past the input for small inputs; for the largest
    // frames the Fibonacci sizes (the small ones, which cut every field, in full).
    std::vector<std::size_t> sizes;
    // The sizes go to one past the input, so that a single read could deliver everything with room
    // to spare: 30 bytes of input give the sizes 1 to 31.
    if (inputSize <= 4096)
    {
        for (std::size_t size = 1; size <= inputSize + 1; ++size)
            sizes.push_back(size);
        return sizes;
    }
    // next is advanced first and size is then computed from the new next: (1, 2) becomes (2, 3),
    // then (3, 5), (5, 8). Swapping the two steps would break the series.
    for (std::size_t size = 1, next = 2; size <= inputSize + 1; next += size, size = next - size)
        sizes.push_back(size);
    // The series usually jumps over this size: for the 65,576 bytes of the largest case it ends at
    // 46,368, and 65,577 adds the delivery in one piece.
    sizes.push_back(inputSize + 1);
    return sizes;
}

// The expected lines are one for each reception, the last of them a failure, and then "consumed"
// with the number of bytes taken from the stream.
struct ReceiveCase
{
    const char* name;
    std::string input;
    std::vector<std::string> expected;
};

TEST(IceTcpFraming, ReceivedFramesDoNotDependOnHowTheStreamDeliversThem)
{
    const std::string stun = FingerprintedStun(28);
    // 65,535 is the largest length the two-byte prefix can state.
    const std::string big = PlainData(65535);
    std::string unfingerprinted = stun;
    // Flips one bit in the last byte, which belongs to the FINGERPRINT value. Header and lengths
    // stay correct, so only the check of the value can tell this message from a good one.
    unfingerprinted[27] ^= 1;
    // The category name and value of boost::asio::error::eof.
    const std::string eof = "asio.misc:2";
    // A frame consumes two bytes more than its payload, so "hello" takes 7. A refused first frame
    // ends the reading: "consumed 7" means that the STUN frame behind it was not touched. In the
    // cut payload, 30 bytes of the first frame and 4 of the second, two of them the length, make
    // 34 and leave "he" in the failure.
    const std::vector<ReceiveCase> cases = {
        {"a STUN message, then data of every size up to the largest, then the end",
         IceTcpFrame(stun) + IceTcpFrame("hello") + IceTcpFrame("") + IceTcpFrame(big),
         {Received(stun), Received("hello"), Received(""), Received(big), Failed(eof, ""),
          "consumed " + std::to_string(30 + 7 + 2 + 65537)}},
        {"a first frame that is data",
         IceTcpFrame("hello") + IceTcpFrame(stun),
         {Failed("stun_failure:9", "hello"), "consumed 7"}},
        {"a first STUN message without a correct FINGERPRINT",
         IceTcpFrame(unfingerprinted),
         {Failed("stun_failure:9", unfingerprinted), "consumed 30"}},
        {"an empty first frame", IceTcpFrame(""), {Failed("stun_failure:9", ""), "consumed 2"}},
        {"after the first STUN message no payload is tested",
         IceTcpFrame(stun) + IceTcpFrame(unfingerprinted) + IceTcpFrame(""),
         {Received(stun), Received(unfingerprinted), Received(""), Failed(eof, ""), "consumed 62"}},
        {"a STUN message that shares its frame with data behind it",
         IceTcpFrame(stun + "tail"),
         {Received(stun + "tail"), Failed(eof, ""), "consumed 34"}},
        {"a payload cut short", IceTcpFrame(stun) + IceTcpFrame("hello").substr(0, 4),
         {Received(stun), Failed(eof, "he"), "consumed 34"}},
        {"a length cut short", IceTcpFrame(stun) + "\x01",
         {Received(stun), Failed(eof, ""), "consumed 31"}},
        {"nothing at all", "", {Failed(eof, ""), "consumed 0"}},
    };
    for (const ReceiveCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every delivery size must give the same lines. The assertion leaves the test at the first
        // size that does not.
        for (const std::size_t chunk : ChunkSizes(c.input.size()))
        {
            const std::vector<std::string> lines = FeedIceTcp(c.input, chunk);
            ASSERT_EQ(c.expected, lines) << "in reads of " << chunk;
        }
    }
}

// The lines hold one entry for each completion, with the failure's text in front if there was one;
// written is all that reached the channel over all calls.
struct Sent
{
    std::vector<std::string> lines;
    std::string written;
};

// Sends the bytes with one call, or for application data with as many calls as it
// takes, writing in pieces of at most chunk bytes. No completion may run inside the
// call that started it.
Sent Send(StunPacketType type, const std::string& bytes, std::size_t chunk = 4096)
{
    boost::asio::io_context service;
    // The empty input leaves nothing to read, as only the written side matters here.
    const auto channel = boost::make_shared<Stun::Testing::StunChunkedStreamChannel>(service, "", chunk);
    const auto transport = boost::make_shared<StunTransportProtocolIceTcpTls>(
        channel, TcpEndPoint("10.0.0.1", 5000), TcpEndPoint("192.0.2.1", 6000), "[StunTransportIceTcp test]");
    Sent sent;
    std::size_t offset = 0;
    bool more = true;
    while (more)
    {
        // Cleared before each call and set again only by a completion without error, so a failure
        // or a missing completion ends the loop. Types other than application data get a single
        // call.
        more = false;
        bool called = false;
        // Offers all the bytes that are left and lets the transport decide how many go into this
        // frame; the count it reports moves the offset.
        transport->AsyncSend(type, Utility::ConstBufferDescriptor(bytes.data() + offset, bytes.size() - offset),
                             TcpEndPoint("192.0.2.1", 6000),
                             [&](const Stun::StunTransportErrorPtr& error, std::size_t count) {
                                 called = true;
                                 sent.lines.push_back((error ? DescribeTransportFailure(error) + " " : "") + "sent " +
                                                      std::to_string(count));
                                 offset += count;
                                 more = !error && type == StunPacketType::ApplicationData && offset < bytes.size();
                             });
        // The service has not run since the call, so a completion seen here ran inside AsyncSend.
        // The extra line matches no expected result and so fails the test.
        if (called)
            sent.lines.push_back("completed inside the call");
        // The completion refers to variables of this loop turn, so it has to run before the turn
        // ends.
        RunIceTcpToRest(service);
    }
    sent.written = channel->written;
    return sent;
}

struct SendCase
{
    const char* name;
    StunPacketType type;
    std::string bytes;
    std::vector<std::string> expected;
    // The exact bytes expected on the channel, length prefixes included; empty for a send that is
    // refused.
    std::string written;
};

TEST(IceTcpFraming, EachSendWritesOneFrameOrNothing)
{
    const std::string stun = FingerprintedStun(28);
    const std::string largest = PlainData(65535);
    const std::string tooLarge = PlainData(65536);
    const std::string data = PlainData(100000);
    // 28 + 100 = 128 bytes. The first frame stops at 27, one byte short of the whole message, so
    // that the receiver cannot take it for STUN; the other 101 bytes follow in a second frame.
    const std::string behindStun = stun + PlainData(100);
    const std::string refused = "failure 0 11 stun_failure:11 sent 0";
    // The same 65,536 bytes that are refused as a STUN message would be split as application data,
    // as the 100,000 bytes are: 65,535 and then 34,465.
    const std::vector<SendCase> cases = {
        {"the largest STUN message as one frame", StunPacketType::Stun, largest, {"sent 65535"}, IceTcpFrame(largest)},
        {"a STUN message one byte too large", StunPacketType::Stun, tooLarge, {refused}, ""},
        {"a fingerprinted STUN message", StunPacketType::Stun, stun, {"sent 28"}, IceTcpFrame(stun)},
        {"application data without a lookalike, 65,535 bytes a frame", StunPacketType::ApplicationData, data,
         {"sent 65535", "sent 34465"}, IceTcpFrame(data.substr(0, 65535)) + IceTcpFrame(data.substr(65535))},
        {"application data that begins with a whole fingerprinted STUN message", StunPacketType::ApplicationData,
         behindStun, {"sent 27", "sent 101"}, IceTcpFrame(behindStun.substr(0, 27)) + IceTcpFrame(behindStun.substr(27))},
        {"an unclassified packet whole", StunPacketType::Unclassified, PlainData(100), {"sent 100"},
         IceTcpFrame(PlainData(100))},
        {"the largest unclassified packet", StunPacketType::Unclassified, largest, {"sent 65535"},
         IceTcpFrame(largest)},
    };
    for (const SendCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // 65,537 is exactly the largest frame with its prefix. 1,000 forces a large frame into
        // many writes, and 70,000 leaves room to spare.
        for (const std::size_t chunk : {std::size_t(1000), std::size_t(65537), std::size_t(70000)})
        {
            const Sent sent = Send(c.type, c.bytes, chunk);
            EXPECT_EQ(c.expected, sent.lines) << "in writes of " << chunk;
            EXPECT_TRUE(sent.written == c.written) << "in writes of " << chunk << ": " << sent.written.size()
                                                   << " bytes written";
        }
    }
}

// A packet of the unclassified type is framed whole, and a frame holds 65,535 bytes:
// a larger one used to be copied whole into the 65,537-byte send buffer.
TEST(IceTcpFraming, RegressionUnclassifiedPacketLargerThanAFrameIsRefusedUnwritten)
{
    const Sent sent = Send(StunPacketType::Unclassified, PlainData(70000));
    EXPECT_EQ(std::vector<std::string>{"failure 0 11 stun_failure:11 sent 0"}, sent.lines);
    // Not even a length prefix may go out, since the receiver would then wait for a payload that
    // never comes.
    EXPECT_EQ(0u, sent.written.size());
}

// The one-byte rule as written: shorten the chunk by one byte while it passes.
std::size_t ChunkSizeByOneByteSteps(const Utility::ConstBufferDescriptor& bytes)
{
    // For a 28-byte message with 100,000 bytes behind it this starts at 65,535 and steps down to
    // 27: the test also passes with other bytes behind the message, and first fails when the
    // message itself is cut.
    std::size_t size = std::min<std::size_t>(bytes.size, 65535);
    while (Stun::IsStunPacket(bytes, 0, size, true) != 0)
        --size;
    return size;
}

// Each expected size is checked against the slow rule above and against the transport's own
// function, so a wrong number in the table shows up as well as a wrong result.
TEST(IceTcpFraming, ApplicationDataChunksEndWhereTheOneByteRuleEndsThem)
{
    const std::string stun = FingerprintedStun(28);
    std::string unfingerprinted = stun;
    // With the value broken the message is no lookalike, so all 28 + 100 = 128 bytes stay in one
    // chunk.
    unfingerprinted[27] ^= 1;
    const struct
    {
        const char* name;
        std::string bytes;
        // 65,532 is the largest multiple of four, as STUN lengths are, that fits in a frame, and
        // gives 65,531. The 500 bytes cut from a message of 1,000 stay whole, because a message
        // that is not all there does not pass. The lookalike at offset 30,000 changes nothing,
        // because only the start of the chunk is tested.
        std::size_t size;
    } cases[] = {
        {"no lookalike", PlainData(100000), 65535},
        {"a short Binding first", stun + PlainData(100000), 27},
        {"a Binding without a correct FINGERPRINT first", unfingerprinted + PlainData(100), 128},
        {"the largest STUN message first", FingerprintedStun(65532) + PlainData(34468), 65531},
        {"a STUN message of 1,000 bytes and nothing behind it", FingerprintedStun(1000), 999},
        {"a header announcing more than there is", FingerprintedStun(1000).substr(0, 500), 500},
        {"a lookalike past the largest chunk", PlainData(30000) + FingerprintedStun(65532), 65535},
        {"a few bytes", PlainData(10), 10},
        {"nothing", "", 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Utility::ConstBufferDescriptor bytes(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(c.size, ChunkSizeByOneByteSteps(bytes));
        EXPECT_EQ(c.size, StunTransportProtocolIceTcpTls::GetApplicationDataChunkSize(bytes));
    }
}

// The n-th operation on the channel fails, for every n up to the count of a run
// without failure: every receive, send and shutdown the transport was asked for
// completes exactly once, and the service comes to rest.
TEST(IceTcpFraming, AFailureAtAnyChannelOperationEndsEachOperationOnce)
{
    // Three frames of 30, 7 and 7 bytes, delivered in pieces of 5, so that one frame takes several
    // channel operations.
    const std::string input = IceTcpFrame(FingerprintedStun(28)) + IceTcpFrame("hello") + IceTcpFrame("world");
    int operations = -1;
    // The first pass has failAt at -1 and no failure; it runs because operations is also -1. It
    // then sets operations to the count it saw, which becomes the limit for the passes with a
    // failure.
    for (int failAt = -1; failAt <= operations; ++failAt)
    {
        SCOPED_TRACE(failAt);
        boost::asio::io_context service;
        const auto channel = boost::make_shared<Stun::Testing::StunChunkedStreamChannel>(service, input, 5);
        channel->failAt = failAt;
        auto transport = boost::make_shared<StunTransportProtocolIceTcpTls>(
            channel, TcpEndPoint("10.0.0.1", 5000), TcpEndPoint("192.0.2.1", 6000), "[StunTransportIceTcp test]");
        int receivesStarted = 0;
        int receivesEnded = 0;
        int sendsStarted = 0;
        int sendsEnded = 0;
        // Two frames: the first ends one byte before the STUN lookalike's end.
        const std::string data = FingerprintedStun(28) + PlainData(100);
        // Starts the next receive from inside the completion until an error comes. The end of the
        // input is such an error, so the chain also ends in the pass without failure.
        std::function<void()> receive = [&] {
            ++receivesStarted;
            transport->AsyncReceive([&](const Stun::StunTransportErrorPtr& error, StunPacketType,
                                        const Stun::StunEndPoint&, const boost::optional<Stun::StunTransportId>&,
                                        Utility::ConstBufferDescriptor, std::size_t, std::size_t) {
                ++receivesEnded;
                if (!error)
                    receive();
            });
        };
        // Sends from the offset, continues where the reported count ends, and asks for the
        // shutdown once all 128 bytes are out. The shutdown counts as a send, so the pass without
        // failure starts three: 27 bytes, 101 bytes and the shutdown.
        std::function<void(std::size_t)> send = [&](std::size_t offset) {
            ++sendsStarted;
            const bool shutdown = offset >= data.size();
            // The offset is captured by value, because the parameter is gone by the time the
            // completion runs; the rest lives until the end of the pass.
            const Stun::StunTransportSendCompletion done = [&, offset](const Stun::StunTransportErrorPtr& error,
                                                                        std::size_t count) {
                ++sendsEnded;
                if (!error && offset < data.size())
                    send(offset + count);
            };
            if (shutdown)
                transport->AsyncShutdownSend(done);
            else
                transport->AsyncSend(StunPacketType::ApplicationData,
                                     Utility::ConstBufferDescriptor(data.data() + offset, data.size() - offset),
                                     Stun::StunEndPoint(), done);
        };
        // Both chains start before the service runs, so a failure on one side finds an operation
        // of the other pending, which has to end as well.
        receive();
        send(0);
        RunIceTcpToRest(service);
        // Fewer ends than starts would mean a lost completion, more would mean one that ran twice.
        EXPECT_EQ(receivesStarted, receivesEnded);
        EXPECT_EQ(sendsStarted, sendsEnded);
        if (failAt == -1)
            operations = channel->operations;
        // The lambdas hold the pointer by reference, so this drops the test's only reference to
        // the transport. The channel must then have been aborted exactly once, whether or not a
        // failure came before.
        transport.reset();
        EXPECT_EQ(1, channel->aborts);
    }
    // Makes sure that the first pass really counted operations; with a count near zero the loop
    // would have tried hardly any failures and still passed.
    EXPECT_GT(operations, 10);
}

} // namespace
