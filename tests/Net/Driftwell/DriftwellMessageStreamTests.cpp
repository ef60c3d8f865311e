// The frames of the peer wire on a stream: what the sender writes, what the receiver
// makes of what it reads, in every read size, and how both end when the stream
// breaks at any operation.
#include "Net/Driftwell/DriftwellMessageReceiver.h"

#include "IO/Channels/ManagedStreamChannel.h"
#include "Net/Driftwell/DriftwellFraming.h"
#include "Net/Driftwell/DriftwellMessageSender.h"
#include "Net/Driftwell/DriftwellProtocol.h"
#include "Net/Driftwell/DriftwellProtocolFactory.h"
#include "SteppedStreamChannel.h"
#include "DriftwellWireFixture.h"
#include "Support/ProtobufInterop.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

using Net::Driftwell::DriftwellMessageReceiver;
using Net::Driftwell::DriftwellMessageSender;

const std::string Peer = "a";
const std::string SenderPrefix = "[DriftwellMessageSender file.bin a] ";
const std::string ReceiverPrefix = "[DriftwellMessageReceiver file.bin a] ";

std::string Frame(const ProtoBuf::Message& message)
{
    const boost::shared_ptr<Utility::SimpleBuffer> frame = Net::Driftwell::EncodeFrame(message);
    return std::string(reinterpret_cast<const char*>(frame->GetData()), frame->GetSize());
}

std::string Frame(const std::string& text)
{
    return Frame(MessageFromText(text));
}

std::string BlockText(std::size_t piece, std::uint64_t offset, const std::string& data)
{
    ProtoBuf::Message message;
    message.set_command(ProtoBuf::Block);
    message.set_piece_index(static_cast<std::uint32_t>(piece));
    message.set_block_offset(offset);
    message.set_block_length(data.size());
    message.set_block_data(data);
    return Frame(message);
}

// The parts of one peer over a stepped stream: the factory's receiver and sender.
struct StreamFixture : WireFixture
{
    StreamFixture(const std::string& input, std::size_t readStep, std::size_t writeStep,
                  std::size_t failAt = SteppedStreamChannel::Never)
        : raw(boost::make_shared<SteppedStreamChannel>(service, input, readStep, writeStep, failAt))
        , stream(boost::make_shared<IO::Channels::ManagedStreamChannel>(raw))
        , factory(proxy, mediator, L"file.bin", 16, 8192)
        , receiver(boost::dynamic_pointer_cast<DriftwellMessageReceiver>(factory.CreateMessageReceiver(Peer, stream)))
        , sender(boost::dynamic_pointer_cast<DriftwellMessageSender>(factory.CreateMessageSender(Peer, stream)))
    {
    }

    const boost::shared_ptr<SteppedStreamChannel> raw;
    const boost::shared_ptr<IO::Channels::ManagedStreamChannel> stream;
    Net::Driftwell::DriftwellProtocolFactory factory;
    boost::shared_ptr<DriftwellMessageReceiver> receiver;
    boost::shared_ptr<DriftwellMessageSender> sender;
};

// Bytes exactly as the wire has them, written by the protocol through the sender.
TEST(DriftwellWire, ProtocolMessagesTravelAsTheseBytes)
{
    StreamFixture f("", 1, 1000);
    Net::Driftwell::DriftwellProtocol protocol(Peer, f.mediator, f.receiver, f.sender, "Tavrin.Net.Driftwell", "", 16);
    Net::Driftwell::PieceBitset bitmap(10);
    bitmap.set(0).set(3).set(9);
    struct Case
    {
        std::function<void()> send;
        std::string frame;
    } cases[] = {
        {[&] { protocol.SendHavePiece(3); }, "0000000408023003"},
        // Pieces 0, 3 and 9 of 10: bytes 09 02.
        {[&] { protocol.SendPieceBitmap(bitmap); }, "0000000808012202090228" "0a"},
        // No bit set: the bitmap field is present and empty beside the length.
        {[&] { protocol.SendPieceBitmap(Net::Driftwell::PieceBitset(10)); }, "00000006080122002" "80a"},
        {[&] { protocol.SendWantBlock(1, 8192, 4096); }, "0000000a0803300138804040802" "0"},
        {[&] { protocol.SendCancelBlock(1, 8192, 4096); }, "0000000a0804300138804040802" "0"},
        {[&] { protocol.SendNotInterested(); }, "000000021800"},
        {[&] { protocol.SendUnchoke(); }, "000000021000"},
        {[&] { protocol.SendBlock(2, 0, 3, Utility::ConstBufferDescriptor("xabc", 4), 1, {}); },
         "0000000d08053002380040034a03616263"},
    };
    for (const Case& c : cases)
    {
        f.raw->written.clear();
        c.send();
        f.RunAll();
        EXPECT_EQ(Hex(f.raw->written), c.frame);
    }
}

// What the receiver and the protocol make of frames that peers may send.
TEST(DriftwellWire, FramesReadAsTheseEvents)
{
    const std::string input = Unhex("00000000"              // an empty message
                                    "000000021000"          // unchoke
                                    "0000000408061001"      // command 6 and choke: a choke
                                    "0000000408023003");    // HavePiece 3
    StreamFixture f(input, 1000, 1000);
    Net::Driftwell::DriftwellProtocol protocol(Peer, f.mediator, f.receiver, f.sender, "Tavrin.Net.Driftwell", "", 16);
    f.mediator.SubscribeMessageReceived(
        [&](const std::string&, const ProtoBuf::Message& message) { protocol.Receive(message); });
    f.receiver->Start();
    f.RunAll();
    EXPECT_EQ(f.events.Take(), (std::vector<std::string>{"message a {}", "message a {choke: false}", "unchoked a",
                                                         "message a {choke: true 1: 6}", "choked a",
                                                         "message a {command: HavePiece piece_index: 3}", "have a 3",
                                                         "failed a"}));
}

// A stream of frames of every kind, fed in reads of every size from 1 byte up to all
// of it at once: the same events each time.
TEST(DriftwellMessageReceiver, EveryReadSizeGivesTheSameEvents)
{
    const std::string input = Frame("") + Frame("command: HavePiece piece_index: 3") + Frame("choke: false") +
                              Frame("command: WantBlock piece_index: 1 block_offset: 16 block_length: 8") +
                              BlockText(2, 4, std::string(200, 'z')) +
                              Frame("command: PieceBitmap piece_bitmap_length: 10 piece_bitmap: '\\t\\002'");
    std::vector<std::string> expected;
    for (std::size_t step = input.size(); step >= 1; --step)
    {
        StreamFixture f(input, step, 1000);
        f.receiver->Start();
        f.RunAll();
        if (expected.empty())
        {
            expected = f.events.Take();
            ASSERT_EQ(expected.size(), 7u);
            EXPECT_EQ(expected.back(), "failed a");
        }
        else
        {
            ASSERT_EQ(f.events.Take(), expected) << "reads of " << step;
        }
    }
}

TEST(DriftwellMessageReceiver, BufferGrowsToTheLongestFrameAndIsKept)
{
    const std::string large = BlockText(0, 0, std::string(20000, 'x'));
    StreamFixture f(large + BlockText(0, 0, std::string(84, 'y')), 4096, 1000);
    EXPECT_EQ(f.receiver->GetBufferSize(), 8192u);
    std::vector<std::size_t> sizes;
    f.mediator.SubscribeMessageReceived(
        [&](const std::string&, const ProtoBuf::Message&) { sizes.push_back(f.receiver->GetBufferSize()); });
    f.receiver->Start();
    f.RunAll();
    EXPECT_EQ(sizes, (std::vector<std::size_t>{large.size() - 4, large.size() - 4}));
}

// Each way a receive ends: its Error line and one peer failed, after the frames that
// came whole; nothing is read after it.
TEST(DriftwellMessageReceiver, EndsOnceWithItsLineWhenTheStreamOrAFrameIsBad)
{
    ProcessLogCapture& log = DriftwellLogLines();
    const std::string have = Frame("command: HavePiece piece_index: 3");
    const std::string eof = "\nEnd of file (asio.misc:2)";
    struct Case
    {
        std::string input;
        std::string line;
    } cases[] = {
        {have, "E " + ReceiverPrefix + "Receive header failed:" + eof},
        {have + Unhex("0000"), "E " + ReceiverPrefix + "Receive header failed:" + eof},
        {have + Unhex("00000004080230"), "E " + ReceiverPrefix + "Receive message failed:" + eof},
        // Field 1 as a length-delimited field that runs past the end.
        {have + Unhex("000000020a05") + have, "E " + ReceiverPrefix + "Received corrupt message"},
    };
    for (const Case& c : cases)
    {
        const std::size_t before = log.Count(c.line);
        StreamFixture f(c.input, 3, 1000);
        f.receiver->Start();
        f.RunAll();
        EXPECT_EQ(f.events.Take(), (std::vector<std::string>{"message a {command: HavePiece piece_index: 3}",
                                                             "failed a"}));
        EXPECT_EQ(log.Count(c.line), before + 1) << c.line;
        const std::size_t operations = f.raw->operations;
        f.RunAll();
        EXPECT_EQ(f.raw->operations, operations);
    }
}

// The length is the peer's to choose, up to 4 GiB - 1; the receiver used to allocate
// whatever it said. Now a frame longer than the longest Block or PieceBitmap of the
// file is refused as corrupt before anything is allocated for it.
TEST(DriftwellMessageReceiver, RegressionFrameLongerThanTheBoundIsRefusedUnallocated)
{
    ProcessLogCapture& log = DriftwellLogLines();
    const std::uint64_t bound = Net::Driftwell::MaximumFrameLength(8192, 16);
    EXPECT_EQ(bound, 1024 * 1024 + 64u);
    EXPECT_EQ(Net::Driftwell::MaximumFrameLength(4 << 20, 16), (4u << 20) + 64);
    EXPECT_EQ(Net::Driftwell::MaximumFrameLength(8192, 100000000), 12500000u + 64);
    for (const std::uint64_t length : {bound + 1, std::uint64_t(0xffffffff)})
    {
        std::string header;
        for (int shift = 24; shift >= 0; shift -= 8)
            header += static_cast<char>((length >> shift) & 0xff);
        StreamFixture f(header + std::string(100, 'x'), 4096, 1000);
        f.receiver->Start();
        f.RunAll();
        EXPECT_EQ(f.events.Take(), (std::vector<std::string>{"failed a"}));
        EXPECT_EQ(f.receiver->GetBufferSize(), 8192u);
        EXPECT_EQ(log.Count("E " + ReceiverPrefix + "Received corrupt message: a frame of " + std::to_string(length) +
                            " bytes, longer than the longest of " + std::to_string(bound)),
                  1u);
    }
    // The longest Block is read.
    const std::string largest = BlockText(0, 0, std::string(1024 * 1024, 'b'));
    StreamFixture f(largest, 1 << 20, 1000);
    f.receiver->Start();
    f.RunAll();
    EXPECT_EQ(f.events.Lines().size(), 2u);
    EXPECT_EQ(f.receiver->GetBufferSize(), largest.size() - 4);
}

TEST(DriftwellMessageReceiver, AReadCompletingAfterStopRaisesNothing)
{
    StreamFixture f(Frame("command: HavePiece piece_index: 3"), 1000, 1000);
    f.receiver->Start();
    f.receiver->Stop();
    EXPECT_TRUE(f.receiver->IsStarted());
    EXPECT_TRUE(f.receiver->IsStopped());
    EXPECT_EQ(f.raw->closes, 1);
    f.RunAll();
    EXPECT_TRUE(f.events.Lines().empty());
}

// The n-th read failing, for every n: one peer failed after the frames before it, no
// read after it, and nothing left behind once the test lets go.
TEST(DriftwellMessageReceiver, ABreakAtAnyReadEndsTheLoopOnce)
{
    const std::string input =
        Frame("command: HavePiece piece_index: 1") + Frame("") + BlockText(1, 0, "hello") + Frame("choke: false");
    StreamFixture clean(input, 3, 1000);
    clean.receiver->Start();
    clean.RunAll();
    const std::size_t reads = clean.raw->operations;
    const std::vector<std::string> all = clean.events.Take();
    for (std::size_t n = 0; n <= reads; ++n)
    {
        StreamFixture f(input, 3, 1000, n);
        f.receiver->Start();
        f.RunAll();
        const std::vector<std::string> lines = f.events.Take();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "failed a") << n;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "failed a"), 1) << n;
        EXPECT_TRUE(std::equal(lines.begin(), lines.end() - 1, all.begin())) << n;
        const boost::weak_ptr<DriftwellMessageReceiver> weak = f.receiver;
        f.receiver.reset();
        EXPECT_TRUE(weak.expired()) << n;
    }
}

// The n-th write step failing, for every n: one peer failed, before any handler hears
// of the failure; every handler called once, the frames before the break with success
// and the rest with the error; nothing left behind.
TEST(DriftwellMessageSender, ABreakAtAnyWriteFailsEachSendOnce)
{
    const std::size_t sends = 5;
    auto run = [&](std::size_t failAt, std::vector<std::string>& outcomes, std::size_t& operations) {
        StreamFixture f("", 1000, 7, failAt);
        f.mediator.SubscribePeerFailed([&](const std::string&) { outcomes.push_back("failed"); });
        for (std::size_t i = 0; i < sends; ++i)
            f.sender->AsyncSend(MessageFromText("command: HavePiece piece_index: " + std::to_string(i * 1000)),
                                [&outcomes, i](const boost::system::error_code& error) {
                                    outcomes.push_back(std::to_string(i) + (error ? " error" : " ok"));
                                });
        EXPECT_TRUE(outcomes.empty());
        f.RunAll();
        // A send after the break fails at once, with a posted handler.
        f.sender->AsyncSend(MessageFromText(""), [&](const boost::system::error_code& error) {
            outcomes.push_back(error ? "late error" : "late ok");
        });
        f.RunAll();
        operations = f.raw->operations;
        const boost::weak_ptr<DriftwellMessageSender> weak = f.sender;
        f.sender.reset();
        EXPECT_TRUE(weak.expired());
    };
    std::vector<std::string> clean;
    std::size_t writes = 0;
    run(SteppedStreamChannel::Never, clean, writes);
    ASSERT_EQ(clean, (std::vector<std::string>{"0 ok", "1 ok", "2 ok", "3 ok", "4 ok", "late ok"}));
    for (std::size_t n = 0; n < writes; ++n)
    {
        std::vector<std::string> outcomes;
        std::size_t operations = 0;
        run(n, outcomes, operations);
        const auto failed = std::find(outcomes.begin(), outcomes.end(), "failed");
        ASSERT_NE(failed, outcomes.end()) << n;
        EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "failed"), 1) << n;
        std::vector<std::string> expected;
        const std::size_t okCount = static_cast<std::size_t>(failed - outcomes.begin());
        for (std::size_t i = 0; i < okCount; ++i)
            expected.push_back(std::to_string(i) + " ok");
        expected.push_back("failed");
        for (std::size_t i = okCount; i < sends; ++i)
            expected.push_back(std::to_string(i) + " error");
        expected.push_back("late error");
        EXPECT_EQ(outcomes, expected) << n;
        EXPECT_EQ(operations, n + 1) << n;
    }
}

TEST(DriftwellMessageSender, AFailedWriteIsLoggedBeforeHandlersHearOfIt)
{
    ProcessLogCapture& log = DriftwellLogLines();
    StreamFixture f("", 1000, 1000, 0);
    f.sender->AsyncSend(MessageFromText(""), {});
    f.RunAll();
    EXPECT_EQ(f.events.Take(), (std::vector<std::string>{"failed a"}));
    EXPECT_EQ(log.Count("E " + SenderPrefix + "Send message failed:\nConnection reset by peer (system:104)"), 1u);
}

// The stream's composed write is a loop of partial writes: frames written at once used
// to interleave on a stream that takes a byte per step. Now they queue and are written
// one at a time: 100 Blocks of 8 KiB arrive whole and in order.
TEST(DriftwellMessageSender, RegressionConcurrentFramesInterleaveOnPartialWrites)
{
    StreamFixture f("", 1000, 1);
    std::string expected;
    std::vector<int> completed;
    for (int i = 0; i < 100; ++i)
    {
        const std::string data(8192, static_cast<char>('A' + i % 50));
        ProtoBuf::Message message;
        message.set_command(ProtoBuf::Block);
        message.set_piece_index(static_cast<std::uint32_t>(i));
        message.set_block_offset(0);
        message.set_block_length(data.size());
        message.set_block_data(data);
        expected += Frame(message);
        f.sender->AsyncSend(message, [&completed, i](const boost::system::error_code& error) {
            EXPECT_FALSE(error);
            completed.push_back(i);
        });
    }
    EXPECT_EQ(f.sender->GetQueuedCount(), 100u);
    f.RunAll();
    ASSERT_EQ(f.raw->written.size(), expected.size());
    EXPECT_TRUE(f.raw->written == expected);
    ASSERT_EQ(completed.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(completed[i], i);
    EXPECT_EQ(f.sender->GetQueuedCount(), 0u);
}

} // namespace
} // namespace Testing
} // namespace Tavrin
