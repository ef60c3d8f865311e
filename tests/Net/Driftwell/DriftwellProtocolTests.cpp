// The peer protocol: one table of received messages and what each raises or logs,
// the sends and their flags.
#include "Net/Driftwell/DriftwellProtocol.h"

#include "DriftwellWireFixture.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

// Given to the protocol as its log prefix and used again to find its error lines, so the two must
// stay the same.
const std::string Prefix = "[DriftwellProtocol file.bin p] ";

// Writes down each message it is given; the handlers wait for the test.
class RecordingSender : public Net::Driftwell::IDriftwellMessageSender
{
public:
    std::vector<std::string> sent;
    std::vector<SendHandler> handlers;

private:
    // Keeps the text of the message as it stood at the call, and the handler even when it is
    // empty, so sent and handlers match index by index. No handler runs by itself: every write
    // stays pending until a test calls its handler.
    void AsyncSendImpl(const ProtoBuf::Message& message, const SendHandler& handler) override
    {
        sent.push_back(message.ShortDebugString());
        handlers.push_back(handler);
    }
};

struct ProtocolFixture : WireFixture
{
    // The receiver is null because the tests pass messages straight to Receive. The final 16 is
    // the piece count, the limit for piece indexes and bitmap lengths in the table below. The
    // sender is declared before the protocol because the protocol is built with it.
    ProtocolFixture()
        : sender(boost::make_shared<RecordingSender>())
        , protocol(boost::make_shared<Net::Driftwell::DriftwellProtocol>(
              "p", mediator, Net::Driftwell::IDriftwellMessageReceiverPtr(), sender, "Tavrin.Net.Driftwell", Prefix,
              16))
    {
    }

    const boost::shared_ptr<RecordingSender> sender;
    const boost::shared_ptr<Net::Driftwell::DriftwellProtocol> protocol;
};

TEST(DriftwellProtocol, ReceivedMessagesRaiseTheseEventsAndLines)
{
    // The log outlives each row's fixture and several rows expect the same line, so the rows
    // compare counts from before and after instead of totals.
    ProcessLogCapture& log = DriftwellLogLines();
    struct Case
    {
        // Protobuf text, fed in order to one protocol object, so state carries over within a row:
        // a second "choke: false" changes nothing and raises no second event.
        std::vector<std::string> messages;
        // Everything raised by all messages of the row, in order. A refused command raises "failed
        // p" in place of its own event.
        std::vector<std::string> events;
        // The text after the prefix; when empty, the log is not checked. "Incomplete" means a
        // field is absent, "invalid" that its value is refused, and absence is checked first: a
        // bitmap length of 17 is incomplete without piece_bitmap but invalid with an empty one.
        std::string errorLine;
        // One digit per piece, piece 0 leftmost. HavePiece 3 grows an empty bitmap to four digits,
        // "0001". The byte '\t' is 9, bits 0 and 3, which with length 10 gives "1001000000":
        // absent trailing bytes count as zero, while three bytes, more than ten bits need, are
        // refused.
        std::string bitmap;
    } cases[] = {
        {{""}, {}, "", ""},
        // The peer-choking and peer-interested flags start true.
        {{"choke: true", "interested: true"}, {}, "", ""},
        {{"choke: false", "choke: false"}, {"unchoked p"}, "", ""},
        {{"choke: false", "choke: true"}, {"unchoked p", "choked p"}, "", ""},
        {{"interested: false", "interested: true"}, {"not interested p", "interested p"}, "", ""},
        // Choke and interest apply before the command, also one that is refused.
        {{"choke: false command: HavePiece piece_index: 3"}, {"unchoked p", "have p 3"}, "", "0001"},
        {{"interested: false command: HavePiece"}, {"not interested p", "failed p"},
         "Received incomplete HavePiece message", ""},
        {{"command: HavePiece piece_index: 10"}, {"have p 10"}, "", "00000000001"},
        // At or past the piece count: refused, not grown to.
        {{"command: HavePiece piece_index: 16"}, {"failed p"}, "Received invalid HavePiece message", ""},
        {{"command: HavePiece piece_index: 4294967295"}, {"failed p"}, "Received invalid HavePiece message", ""},
        {{"command: PieceBitmap piece_bitmap_length: 10 piece_bitmap: '\\t'"}, {"bitmap p 1001000000"}, "",
         "1001000000"},
        {{"command: PieceBitmap piece_bitmap_length: 9 piece_bitmap: '\\001'"}, {"bitmap p 100000000"}, "",
         "100000000"},
        {{"command: HavePiece piece_index: 3", "command: PieceBitmap piece_bitmap_length: 0 piece_bitmap: ''"},
         {"have p 3", "bitmap p "}, "", ""},
        // Bits above the length are cleared.
        {{"command: PieceBitmap piece_bitmap_length: 10 piece_bitmap: '\\377\\377'"}, {"bitmap p 1111111111"}, "",
         "1111111111"},
        {{"command: PieceBitmap piece_bitmap_length: 10 piece_bitmap: '\\t\\000\\000'"}, {"failed p"},
         "Received invalid PieceBitmap message", ""},
        {{"command: PieceBitmap piece_bitmap_length: 17"}, {"failed p"}, "Received incomplete PieceBitmap message",
         ""},
        {{"command: PieceBitmap piece_bitmap: ''"}, {"failed p"}, "Received incomplete PieceBitmap message", ""},
        {{"command: PieceBitmap piece_bitmap_length: 17 piece_bitmap: ''"}, {"failed p"},
         "Received invalid PieceBitmap message", ""},
        {{"command: PieceBitmap piece_bitmap_length: 4294967295 piece_bitmap: ''"}, {"failed p"},
         "Received invalid PieceBitmap message", ""},
        {{"command: WantBlock piece_index: 1 block_offset: 0 block_length: 16"}, {"want p 1 0 16"}, "", ""},
        {{"command: WantBlock piece_index: 1 block_length: 16"}, {"failed p"}, "Received incomplete WantBlock message",
         ""},
        {{"command: WantBlock piece_index: 1 block_offset: 0 block_length: 0"}, {"failed p"},
         "Received invalid WantBlock message", ""},
        {{"command: CancelBlock piece_index: 1 block_offset: 8 block_length: 16"}, {"cancel p 1 8 16"}, "", ""},
        {{"command: CancelBlock block_offset: 0 block_length: 16"}, {"failed p"},
         "Received incomplete CancelBlock message", ""},
        {{"command: CancelBlock piece_index: 1 block_offset: 0 block_length: 0"}, {"failed p"},
         "Received invalid CancelBlock message", ""},
        {{"command: Block piece_index: 1 block_offset: 0 block_length: 5 block_data: 'hello'"},
         {"block p 1 0 5 hello", "downloaded 5"}, "", ""},
        {{"command: Block piece_index: 1 block_offset: 0 block_length: 5 block_data: 'hell'"}, {"failed p"},
         "Received invalid Block message", ""},
        {{"command: Block piece_index: 1 block_offset: 0 block_length: 0 block_data: ''"}, {"failed p"},
         "Received invalid Block message", ""},
        {{"command: Block piece_index: 1 block_offset: 0 block_length: 5"}, {"failed p"},
         "Received incomplete Block message", ""},
        // Fields of other kinds travel along without effect.
        {{"command: None piece_index: 3 block_data: 'x'"}, {}, "", ""},
    };
    for (const Case& c : cases)
    {
        // A new protocol for each row, so flags and bitmap start afresh.
        ProtocolFixture f;
        const std::size_t before = c.errorLine.empty() ? 0 : log.Count("E " + Prefix + c.errorLine);
        for (const std::string& text : c.messages)
            f.protocol->Receive(MessageFromText(text));
        EXPECT_EQ(f.events.Take(), c.events) << c.messages.back();
        if (!c.errorLine.empty())
        {
            EXPECT_EQ(log.Count("E " + Prefix + c.errorLine), before + 1) << c.messages.back();
        }
        // After a refused message the bitmap must still be what it was, which in these rows is
        // empty.
        EXPECT_EQ(BitmapText(f.protocol->GetPeerPieceBitmap()), c.bitmap) << c.messages.back();
        EXPECT_TRUE(f.sender->sent.empty());
    }
}

TEST(DriftwellProtocol, FlagsStartTrueAndSendsGoOnlyOnAChange)
{
    ProtocolFixture f;
    EXPECT_TRUE(f.protocol->IsPeerChoking());
    EXPECT_TRUE(f.protocol->IsChoking());
    EXPECT_TRUE(f.protocol->IsInterested());
    EXPECT_TRUE(f.protocol->IsPeerInterested());
    // Both flags are already true, so these two calls send nothing.
    f.protocol->SendInterested();
    f.protocol->SendChoke();
    EXPECT_TRUE(f.sender->sent.empty());
    // Of the six calls from here, the repeated SendNotInterested is dropped, which leaves five
    // messages.
    f.protocol->SendNotInterested();
    f.protocol->SendNotInterested();
    f.protocol->SendInterested();
    f.protocol->SendUnchoke();
    f.protocol->SendChoke();
    f.protocol->SendNotInterested();
    EXPECT_EQ(f.sender->sent, (std::vector<std::string>{"interested: false", "interested: true", "choke: false",
                                                        "choke: true", "interested: false"}));
    EXPECT_TRUE(f.protocol->IsChoking());
    EXPECT_FALSE(f.protocol->IsInterested());
    // Choking is already on after the last SendChoke, so the count stays at five.
    f.protocol->SendChoke();
    EXPECT_EQ(f.sender->sent.size(), 5u);
}

TEST(DriftwellProtocol, SendBlockCountsTheUploadEvenWhenTheWriteFails)
{
    ProtocolFixture f;
    std::vector<std::string> outcomes;
    const std::string data = "..hello..";
    // The 8 is the block's place in the piece, while the 2 is where its bytes begin in data: five
    // bytes from index 2 of "..hello.." are "hello".
    f.protocol->SendBlock(4, 8, 5, Utility::ConstBufferDescriptor(data.data(), data.size()), 2,
                          [&](const boost::system::error_code& error) { outcomes.push_back(error.message()); });
    EXPECT_EQ(f.sender->sent, (std::vector<std::string>{
                                  "command: Block piece_index: 4 block_offset: 8 block_length: 5 block_data: \"hello\""}));
    // The upload is counted while the write is still pending, since its handler has not been
    // called yet.
    EXPECT_EQ(f.events.Take(), (std::vector<std::string>{"uploaded 5"}));
    // The write now fails, and the error must reach the caller's handler.
    f.sender->handlers.front()(boost::asio::error::connection_reset);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"Connection reset by peer"}));
}

TEST(DriftwellProtocol, RequestsAndAnnouncementsCarryOnlyTheirFields)
{
    ProtocolFixture f;
    Net::Driftwell::PieceBitset bitmap(10);
    // Bits 0 and 3 make the first byte 1 + 8 = 9, printed as \t; bit 9 is bit 1 of the second
    // byte, printed as \002.
    bitmap.set(0).set(3).set(9);
    f.protocol->SendWantBlock(1, 8192, 4096);
    f.protocol->SendCancelBlock(1, 8192, 4096);
    f.protocol->SendHavePiece(7);
    f.protocol->SendPieceBitmap(bitmap);
    // Trailing zero bytes are left out, so a bitmap with no pieces is sent as an empty string; the
    // length of 10 still tells how many pieces it covers.
    f.protocol->SendPieceBitmap(Net::Driftwell::PieceBitset(10));
    EXPECT_EQ(f.sender->sent,
              (std::vector<std::string>{
                  "command: WantBlock piece_index: 1 block_offset: 8192 block_length: 4096",
                  "command: CancelBlock piece_index: 1 block_offset: 8192 block_length: 4096",
                  "command: HavePiece piece_index: 7",
                  "command: PieceBitmap piece_bitmap: \"\\t\\002\" piece_bitmap_length: 10",
                  "command: PieceBitmap piece_bitmap: \"\" piece_bitmap_length: 10"}));
    // These sends pass an empty handler, so a sender has to test the handler before calling it.
    for (const auto& handler : f.sender->handlers)
        EXPECT_FALSE(handler);
}

} // namespace
} // namespace Testing
} // namespace Tavrin
