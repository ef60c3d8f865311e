/*
 * Drives a real packet sender over a fake message channel and checks what comes out: the exact
 * bytes written, the debug line, the packet-sent event, the changes to both windows and the reuse
 * of buffers. Each test builds its own stack, queues bytes in the send buffer where the packets
 * need them, takes the peer's SYN where an acknowledgement number is needed, and then calls the
 * sender. Datagrams and events are recorded during the send call itself, while write completions
 * wait until the stack is drained. A buffer therefore counts as in flight until then, and tests of
 * reuse or write errors must drain first.
 */
#include "Net/ReliableDatagram/TcpPacketSender.h"

#include "IO/ActorQueue.h"
#include "IO/ActorQueueProxy.h"
#include "IO/Channels/ManagedMessageChannel.h"
#include "IO/FakeMessageChannel.h"
#include "Net/ReliableDatagram/ErsatzTcpPacketCodec.h"
#include "Net/ReliableDatagram/ErsatzTcpTestSupport.h"
#include "Net/ReliableDatagram/TcpEventMediator.h"
#include "Net/ReliableDatagram/TcpReceiveWindow.h"
#include "Net/ReliableDatagram/TcpSendBuffer.h"
#include "Net/ReliableDatagram/TcpSendWindow.h"
#include "Support/ManualClock.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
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

const std::string Prefix = "[ErsatzTcp SENDTEST] ";

// One stream's packet sender over a message channel that the test reads, with the
// windows and the send buffer it works on. The clock stands 2.5 ms after the stream's
// time origin, so every packet carries TSVal 3.
struct SenderStack
{
    static constexpr std::uint64_t Isn = 1000;
    static constexpr std::uint64_t PeerIsn = 7000;

    // The initializers run in the order of the members below, not in the order written here: the
    // manual clock comes first, so the time origin is read from it, and the sender comes after the
    // windows, buffer and mediator it is given.
    SenderStack()
        : channel(boost::make_shared<Tavrin::Testing::FakeMessageChannel>(service))
        , managed(boost::make_shared<Tavrin::IO::Channels::ManagedMessageChannel>(channel))
        , queue(boost::make_shared<Tavrin::IO::ActorQueue>(service))
        , proxy(boost::make_shared<Tavrin::IO::ActorQueueProxy>(queue))
        , origin(Tavrin::IO::RuntimeClock::now())
        , sender(TcpPacketSender::Create(managed, proxy, mediator, receiveWindow, sendWindow, sendBuffer, origin,
                                         Prefix))
    {
        // Moves the clock only after the origin was taken; the other way round the elapsed time
        // would be zero and the expected TSVal of 3 would not come out.
        clock.Advance(boost::chrono::microseconds(2500));
        // Copies the datagram's bytes while the event is raised. The packet kept in the list holds
        // just a pointer and a size into the sender's buffer, which a later packet may overwrite
        // once the write has completed.
        mediator.SubscribePacketSent([this](const ErsatzTcpPacket& packet) {
            sent.push_back(packet);
            views.emplace_back(reinterpret_cast<const char*>(packet.datagram.data), packet.datagram.size);
        });
    }

    // Runs the handlers still pending while the members they may reach are alive.
    ~SenderStack() { Drain(); }

    // Appends at the current queued end, so successive calls give adjoining ranges: a placeholder
    // byte and then "hello" take 1000 to 1001 and 1001 to 1006. Nothing is sent by this.
    void Queue(const std::string& bytes)
    {
        const std::uint64_t end = sendWindow.GetQueuedEnd();
        sendBuffer.Append(SequenceNumberRange(end, end + bytes.size()),
                          Tavrin::Utility::ConstBufferDescriptor(bytes.data(), bytes.size()), 0);
    }

    // The SYN placeholder and then data, as the stream queues them.
    void QueueSynAnd(const std::string& data) { Queue(std::string(1, '\0') + data); }

    // The peer's SYN arrived and was taken in order.
    void PeerSyn()
    {
        // The first right edge is 7456, which stands as the advertised window end until an
        // acknowledgement goes out. The SYN itself takes one sequence number, so the next expected
        // one is 7001.
        receiveWindow.Initialize(PeerIsn, PeerIsn + 456);
        receiveWindow.SetNextExpected(PeerIsn + 1);
    }

    // Runs every completion: the channel's, then the actor queue's.
    void Drain()
    {
        // An io_service that has run out of work stays stopped, and run would return at once
        // without this restart. It makes repeated draining in one test possible.
        service.restart();
        service.run();
    }

    // Needs at least one datagram written before; the list must not be empty.
    const std::string& LastDatagram() const { return channel->messagesWritten.back(); }

    // Must stay ahead of the origin in declaration order, so that the origin is read under this
    // clock.
    Tavrin::Testing::ManualClock clock;
    boost::asio::io_service service;
    const boost::shared_ptr<Tavrin::Testing::FakeMessageChannel> channel;
    const Tavrin::IO::Channels::ManagedMessageChannelPtr managed;
    const boost::shared_ptr<Tavrin::IO::ActorQueue> queue;
    const boost::shared_ptr<Tavrin::IO::ActorQueueProxy> proxy;
    TcpEventMediator mediator;
    TcpReceiveWindow receiveWindow{65536};
    TcpSendWindow sendWindow{Isn, Isn + 456};
    TcpSendBuffer sendBuffer{sendWindow};
    const Tavrin::Chrono::steady_clock::time_point origin;
    // Not const, so that a test can let go of the sender while a write is still in flight.
    boost::shared_ptr<TcpPacketSender> sender;
    // After a drain the datagram pointers in here are good for comparing addresses and sizes; for
    // contents use the copies below.
    std::vector<ErsatzTcpPacket> sent;
    // What each sent packet's datagram view showed while its event was raised.
    std::vector<std::string> views;
};

// A received datagram's packet, as segment processing hands it on, over an
// exact-size copy of its bytes.
struct ReceivedPacket
{
    // The decoded packet points into this vector, so the vector has to live as long as the packet
    // is used. Its exact size puts the end of the datagram at the end of the storage, with no
    // spare bytes for an overlong read to land in.
    explicit ReceivedPacket(const std::string& datagram) : bytes(datagram.begin(), datagram.end())
    {
        // The buffer and the length received are separate arguments, since a real read buffer can
        // be larger than its datagram; here the two are equal. A datagram that fails to decode is
        // a mistake in the test and throws.
        if (!ErsatzTcpPacketCodec::Decode(Tavrin::Utility::ConstBufferDescriptor(bytes.data(), bytes.size()),
                                          bytes.size(), Tavrin::Chrono::steady_clock::time_point(), Prefix, packet))
            throw std::logic_error("test datagram does not decode");
    }

    std::vector<std::uint8_t> bytes;
    ErsatzTcpPacket packet;
};

// Builds the peer's PING. The window field holds the number of payload bytes wanted back, whatever
// the payload's real length, and the timestamp value 4444 is what the PONG has to echo.
std::string PingOf(std::uint32_t asked, const std::string& payload)
{
    DatagramBytes ping;
    ping.sequence = SenderStack::PeerIsn + 1;
    ping.acknowledgement = SenderStack::Isn + 1;
    ping.window = asked;
    ping.timestampValue = 4444;
    ping.control = ControlWord(PingBit, 0);
    ping.payload = payload;
    return ping.Bytes();
}

const std::string PingPayload = "abcdefghijklmnopqrstuvwx"; // 24 bytes

// Describes the datagram a case should produce. The blocks are given as they stand on the wire, as
// distances from the acknowledgement number: with acknowledgement 7001, the range 7100 to 7200 is
// the pair 99 and 199.
DatagramBytes Expected(std::uint64_t sequence, std::uint64_t acknowledgement, std::uint32_t window,
                       std::uint32_t flags, const std::string& payload, std::uint32_t echo = 0,
                       std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks = {})
{
    DatagramBytes d;
    d.sequence = sequence;
    d.acknowledgement = acknowledgement;
    d.window = window;
    d.timestampValue = 3;
    d.timestampEcho = echo;
    // The block count goes into the control word, and it has to be read before the next line moves
    // the vector away.
    d.control = ControlWord(flags, static_cast<std::uint32_t>(blocks.size()));
    d.blocks = std::move(blocks);
    d.payload = payload;
    return d;
}

struct PacketCase
{
    const char* name;
    // May send several packets; the bytes and the debug line are compared for the last one, so the
    // packet under test has to come last.
    std::function<void(SenderStack&)> act;
    DatagramBytes expected;
    std::string debugLine;
};

// The actions run later, each on a new stack, so no case sees the queue, windows or echo that
// another one left.
std::vector<PacketCase> PacketCases()
{
    // The lambdas below use these two without capturing them, which the language allows because
    // they are const integers set from constants. A value computed at run time would have to be
    // captured.
    const std::uint64_t isn = SenderStack::Isn;
    const std::uint64_t peer = SenderStack::PeerIsn;
    // With the peer's SYN taken: acknowledgement 7001, the whole buffer from read
    // point 7000 advertised, 65,535 bytes from the acknowledgement.
    const std::uint32_t openWindow = 65535;
    return {
        {"SYN: the initial sequence number's placeholder byte",
         [](SenderStack& s) {
             s.QueueSynAnd("");
             s.sender->SendRange(SequenceNumberRange(isn, isn + 1));
         },
         Expected(isn, 0, 65536, SynBit, std::string(1, '\0')),
         "Send Seq=1000 Len=1 Win=65536 Ack=0 TSVal=3 TSEch=0 SYN"},
        {"SYN again on a retransmission",
         [](SenderStack& s) {
             // Queues six bytes, 1000 to 1006. The second send repeats just the first three, and
             // the SYN flag follows from the range starting at 1000, not from it being the first
             // send.
             s.QueueSynAnd("hello");
             s.sender->SendRange(SequenceNumberRange(isn, isn + 6));
             s.sender->SendRange(SequenceNumberRange(isn, isn + 3));
         },
         Expected(isn, 0, 65536, SynBit, std::string("\0he", 3)),
         "Send Seq=1000 Len=3 Win=65536 Ack=0 TSVal=3 TSEch=0 SYN"},
        {"data before the peer's SYN: acknowledgement 0, window 65,536",
         [](SenderStack& s) {
             // The range starts one past the placeholder, so the packet carries no SYN although
             // the SYN has never been sent.
             s.QueueSynAnd("hello");
             s.sender->SendRange(SequenceNumberRange(isn + 1, isn + 6));
         },
         Expected(isn + 1, 0, 65536, 0, "hello"), "Send Seq=1001 Len=5 Win=65536 Ack=0 TSVal=3 TSEch=0"},
        {"data with the peer's SYN known, and the echo set",
         [](SenderStack& s) {
             s.QueueSynAnd("hello");
             s.PeerSyn();
             s.sender->SetTimestampEcho(4321);
             s.sender->SendRange(SequenceNumberRange(isn + 2, isn + 5));
         },
         Expected(isn + 2, peer + 1, openWindow, 0, "ell", 4321),
         "Send Seq=1002 Len=3 Win=65535 Ack=7001 TSVal=3 TSEch=4321"},
        {"no FIN on a range that ends before the FIN's number",
         [](SenderStack& s) {
             // The queue now ends at 1006. Shutdown and one more placeholder give the FIN the
             // number 1006 and move the end to 1007; the range sent stops at 1006, just short of
             // it.
             s.QueueSynAnd("hello");
             s.sendWindow.RequestShutdown();
             s.Queue(std::string(1, '\0'));
             s.sender->SendRange(SequenceNumberRange(isn + 1, isn + 6));
         },
         Expected(isn + 1, 0, 65536, 0, "hello"), "Send Seq=1001 Len=5 Win=65536 Ack=0 TSVal=3 TSEch=0"},
        {"FIN on the range that ends at the queued end after shutdown",
         [](SenderStack& s) {
             // The same queue as in the case before, but this range runs to 1007 and so takes in
             // the FIN's placeholder, which travels as a zero byte after "lo".
             s.QueueSynAnd("hello");
             s.sendWindow.RequestShutdown();
             s.Queue(std::string(1, '\0'));
             s.sender->SendRange(SequenceNumberRange(isn + 4, isn + 7));
         },
         Expected(isn + 4, 0, 65536, FinBit, std::string("lo\0", 3)),
         "Send Seq=1004 Len=3 Win=65536 Ack=0 TSVal=3 TSEch=0 FIN"},
        {"no FIN at the queued end without shutdown",
         [](SenderStack& s) {
             // The range ends at the queued end, 1006, as a FIN's range would; without a shutdown
             // request that alone sets no flag.
             s.QueueSynAnd("hello");
             s.sender->SendRange(SequenceNumberRange(isn + 4, isn + 6));
         },
         Expected(isn + 4, 0, 65536, 0, "lo"), "Send Seq=1004 Len=2 Win=65536 Ack=0 TSVal=3 TSEch=0"},
        {"SYN and FIN in one range",
         [](SenderStack& s) {
             s.QueueSynAnd("");
             s.sendWindow.RequestShutdown();
             s.Queue(std::string(1, '\0'));
             s.sender->SendRange(SequenceNumberRange(isn, isn + 2));
         },
         Expected(isn, 0, 65536, SynBit | FinBit, std::string(2, '\0')),
         "Send Seq=1000 Len=2 Win=65536 Ack=0 TSVal=3 TSEch=0 SYN FIN"},
        {"pure acknowledgement: 32 bytes and no flag",
         [](SenderStack& s) {
             s.QueueSynAnd("hello");
             // Moves next to send by hand, with no packet sent for it, to show that a pure
             // acknowledgement carries that number, 1006, and not the initial one.
             s.sendWindow.SetNextToSend(isn + 6);
             s.PeerSyn();
             s.sender->SetTimestampEcho(9);
             s.sender->SendAcknowledgement();
         },
         Expected(isn + 6, peer + 1, openWindow, 0, "", 9), "Send Seq=1006 Len=0 Win=65535 Ack=7001 TSVal=3 TSEch=9"},
        {"pure acknowledgement with two blocks: 48 bytes",
         [](SenderStack& s) {
             // The bytes carry distances from 7001, while the debug line prints the full numbers:
             // 7300 to 7350 goes out as 299 and 349. Two blocks of 8 bytes on the 32-byte header
             // make 48.
             s.PeerSyn();
             s.sender->SetSelectiveAcknowledgements({SequenceNumberRange(peer + 100, peer + 200),
                                                     SequenceNumberRange(peer + 300, peer + 350)});
             s.sender->SendAcknowledgement();
         },
         Expected(isn, peer + 1, openWindow, 0, "", 0, {{99, 199}, {299, 349}}),
         "Send Seq=1000 Len=0 Win=65535 Ack=7001 Sacks=(7100,7200)(7300,7350) TSVal=3 TSEch=0"},
        {"pure acknowledgement with three blocks: 56 bytes",
         [](SenderStack& s) {
             s.PeerSyn();
             s.sender->SetSelectiveAcknowledgements({SequenceNumberRange(peer + 10, peer + 20),
                                                     SequenceNumberRange(peer + 30, peer + 40),
                                                     SequenceNumberRange(peer + 50, peer + 60)});
             s.sender->SendAcknowledgement();
         },
         Expected(isn, peer + 1, openWindow, 0, "", 0, {{9, 19}, {29, 39}, {49, 59}}),
         "Send Seq=1000 Len=0 Win=65535 Ack=7001 Sacks=(7010,7020)(7030,7040)(7050,7060) TSVal=3 TSEch=0"},
        {"RST: the numbers given, window 0, no echo",
         [](SenderStack& s) {
             s.PeerSyn();
             // The echo and the block are set so that the expected bytes can show the reset
             // leaving both out.
             s.sender->SetTimestampEcho(9);
             s.sender->SetSelectiveAcknowledgements({SequenceNumberRange(peer + 10, peer + 20)});
             s.sender->SendReset(1234, 5678);
         },
         Expected(1234, 5678, 0, RstBit, ""), "Send Seq=1234 Len=0 Win=0 Ack=5678 TSVal=3 TSEch=0 RST"},
        {"PING of P + 24 bytes, asking for none back",
         [](SenderStack& s) {
             s.PeerSyn();
             s.sender->SetTimestampEcho(9);
             // The dashes surround the part to be sent. Offset 2 and length 32 select the eight
             // P's and the 24-byte payload, so a wrong offset or length would bring a dash into
             // the datagram.
             const std::string probe = "--" + std::string(8, 'P') + PingPayload + "--";
             s.sender->SendPing(Tavrin::Utility::ConstBufferDescriptor(probe.data(), probe.size()), 2, 32, 0);
         },
         Expected(isn, peer + 1, 0, PingBit, std::string(8, 'P') + PingPayload),
         "Send Seq=1000 Len=32 Win=0 Ack=7001 TSVal=3 TSEch=0 PIN"},
        {"PONG of a PING of 1,000 bytes asking for none",
         [](SenderStack& s) {
             s.PeerSyn();
             s.sender->SetTimestampEcho(9);
             // The PONG's window field reports the payload the PING arrived with, 1000 bytes, even
             // though none of it is sent back. Its echo is the PING's 4444, not the 9 set on the
             // sender.
             const ReceivedPacket ping(PingOf(0, std::string(1000, 'x')));
             s.sender->SendPong(ping.packet);
         },
         Expected(isn, peer + 1, 1000, PongBit, "", 4444),
         "Send Seq=1000 Len=0 Win=1000 Ack=7001 TSVal=3 TSEch=4444 PON"},
        {"PONG before the peer's SYN",
         [](SenderStack& s) {
             const ReceivedPacket ping(PingOf(0, PingPayload));
             s.sender->SendPong(ping.packet);
         },
         Expected(isn, 0, 24, PongBit, "", 4444), "Send Seq=1000 Len=0 Win=24 Ack=0 TSVal=3 TSEch=4444 PON"},
    };
}

} // namespace

// Runs every case through four views of the same packet: the bytes on the channel, the debug line,
// the packet in the event and the bytes that event showed.
TEST(TcpPacketSender, EachPacketKindGoesOutAsExactBytesWithItsDebugLine)
{
    Tavrin::Testing::ProcessLogCapture& log = ErsatzTcpLogLines();
    for (const PacketCase& c : PacketCases())
    {
        SCOPED_TRACE(c.name);
        SenderStack s;
        c.act(s);
        ASSERT_FALSE(s.channel->messagesWritten.empty());
        EXPECT_EQ(s.LastDatagram(), c.expected.Bytes());
        // Compares with the last line logged, so this holds as long as sending logs nothing after
        // its debug line.
        EXPECT_EQ(log.Lines().back(), "D " + Prefix + c.debugLine);
        // The event shows the packet as written: its view, payload offset and length.
        ASSERT_EQ(s.sent.size(), s.channel->messagesWritten.size());
        const ErsatzTcpPacket& packet = s.sent.back();
        // The view covers the whole buffer, which may be longer than the datagram, so just the
        // datagram's length of it is compared.
        EXPECT_EQ(s.views.back().substr(0, s.LastDatagram().size()), s.LastDatagram());
        // The payload follows the blocks: with two of them it starts at 32 + 16 = 48.
        EXPECT_EQ(packet.payloadOffset, 32 + 8 * c.expected.blocks.size());
        EXPECT_EQ(packet.payloadLength, c.expected.payload.size());
        ASSERT_TRUE(packet.timestamp);
        // The count is in nanoseconds: the full 2.5 ms, not the rounded value in the TSVal field.
        EXPECT_EQ((*packet.timestamp - s.origin).count(), 2500000);
    }
}

// A PING's window field asks for bytes of its payload back. One that asked for more
// than it carried made the PONG read past the PING's datagram.
TEST(TcpPacketSender, RegressionPongOfAPingAskingMoreThanItCarriesReadPastTheDatagram)
{
    ErsatzTcpLogLines();
    // The echo is the smaller of the number asked and the 24 bytes carried. 24 and 25 stand on
    // either side of that limit, and the largest 32-bit value would show a sum that wraps around.
    const struct
    {
        std::uint32_t asked;
        std::string echoed;
    } cases[] = {
        {0, ""},
        {10, PingPayload.substr(0, 10)},
        {24, PingPayload},
        {25, PingPayload},
        {0xFFFFFFFFu, PingPayload},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.asked);
        SenderStack s;
        s.PeerSyn();
        const std::string pingBytes = PingOf(c.asked, PingPayload);
        const ReceivedPacket ping(pingBytes);
        s.sender->SendPong(ping.packet);
        ASSERT_EQ(s.channel->messagesWritten.size(), 1u);
        // The window field stays 24 for each number asked: it tells what the PING carried, not
        // what was requested or returned.
        EXPECT_EQ(s.LastDatagram(),
                  Expected(SenderStack::Isn, SenderStack::PeerIsn + 1, 24, PongBit, c.echoed, 4444).Bytes());
        // With the same 32-byte header on both, the answer reaches at most the PING's own 56
        // bytes.
        EXPECT_LE(s.LastDatagram().size(), pingBytes.size());
    }
}

// Follows the two marks through one sequence of sends. The queue holds 1000 to 1009, and each step
// starts from the marks the one before left.
TEST(TcpPacketSender, RangesMoveNextToSendAndProbesOnlyHighestSent)
{
    SenderStack s;
    const std::uint64_t isn = SenderStack::Isn;
    s.QueueSynAnd("abcdefgh");
    s.sender->SendRange(SequenceNumberRange(isn, isn + 5));
    EXPECT_EQ(s.sendWindow.GetNextToSend(), isn + 5);
    EXPECT_EQ(s.sendWindow.GetHighestSent(), isn + 5);
    EXPECT_EQ(s.sender->GetNextToSend(), isn + 5);

    // A retransmission ending at 1004 lies below both marks, and neither may go back to it.
    s.sender->SendRange(SequenceNumberRange(isn + 2, isn + 4)); // an old range again
    EXPECT_EQ(s.sendWindow.GetNextToSend(), isn + 5);
    EXPECT_EQ(s.sendWindow.GetHighestSent(), isn + 5);

    // The probe sends byte 1005 without counting it as sent in order: the highest mark goes to
    // 1006 while next to send stays at 1005, so the byte goes out again with the next regular
    // range.
    s.sender->SendProbe(SequenceNumberRange(isn + 5, isn + 6));
    EXPECT_EQ(s.sendWindow.GetNextToSend(), isn + 5);
    EXPECT_EQ(s.sendWindow.GetHighestSent(), isn + 6);
    s.sender->SendProbe(SequenceNumberRange(isn + 5, isn + 6));
    EXPECT_EQ(s.sendWindow.GetHighestSent(), isn + 6);

    s.sender->SendAcknowledgement(); // at next to send, moving nothing
    EXPECT_EQ(s.sent.back().sequenceNumber, isn + 5);
    EXPECT_EQ(s.sendWindow.GetNextToSend(), isn + 5);

    // Starts at 1005, the probed byte, and brings the two marks together again at 1009.
    s.sender->SendRange(SequenceNumberRange(isn + 5, isn + 9)); // past the probe
    EXPECT_EQ(s.sendWindow.GetNextToSend(), isn + 9);
    EXPECT_EQ(s.sendWindow.GetHighestSent(), isn + 9);

    // PINGs, PONGs and resets move nothing.
    s.sender->SendReset(isn + 20, 0);
    s.sender->SendPing(Tavrin::Utility::ConstBufferDescriptor(PingPayload.data(), PingPayload.size()), 0, 24, 0);
    const ReceivedPacket ping(PingOf(0, PingPayload));
    s.sender->SendPong(ping.packet);
    EXPECT_EQ(s.sendWindow.GetNextToSend(), isn + 9);
    EXPECT_EQ(s.sendWindow.GetHighestSent(), isn + 9);
    // The PONG does carry next to send as its sequence number; it just does not advance it.
    EXPECT_EQ(s.sent.back().sequenceNumber, isn + 9);
}

TEST(TcpPacketSender, ReceiveWindowHearsOfEveryAcknowledgementSentOnceThePeersSynIsKnown)
{
    SenderStack s;
    s.QueueSynAnd("abc");
    s.sender->SendRange(SequenceNumberRange(SenderStack::Isn, SenderStack::Isn + 4));
    // The packet above went out with acknowledgement 0, which is a filler and not a number of the
    // peer's, so the receive window keeps no record of it.
    EXPECT_EQ(s.receiveWindow.GetLastAcknowledgementSent(), 0u);
    EXPECT_EQ(s.receiveWindow.GetLastAdvertisedRightEdge(), 0u);
    EXPECT_FALSE(s.sender->IsPeerInitialSequenceNumberKnown());

    s.PeerSyn();
    EXPECT_TRUE(s.sender->IsPeerInitialSequenceNumberKnown());
    EXPECT_EQ(s.sender->GetReceiveNext(), SenderStack::PeerIsn + 1);
    // Still the edge from initialization. It moves to 7000 + 65536 = 72536 when the
    // acknowledgement below is sent.
    EXPECT_EQ(s.sender->GetAdvertisedWindowEnd(), SenderStack::PeerIsn + 456);
    s.sender->SendAcknowledgement();
    EXPECT_EQ(s.receiveWindow.GetLastAcknowledgementSent(), SenderStack::PeerIsn + 1);
    EXPECT_EQ(s.receiveWindow.GetLastAdvertisedRightEdge(), SenderStack::PeerIsn + 65536);
    EXPECT_EQ(s.sender->GetAdvertisedWindowEnd(), SenderStack::PeerIsn + 65536);

    // A reset names its own numbers and leaves the record as it was.
    s.receiveWindow.SetNextExpected(SenderStack::PeerIsn + 50);
    // The next expected number was moved to 7050 first, so a reset that was recorded by mistake
    // would show as 7050 instead of 7001.
    s.sender->SendReset(5, SenderStack::PeerIsn + 50);
    EXPECT_EQ(s.receiveWindow.GetLastAcknowledgementSent(), SenderStack::PeerIsn + 1);
}

TEST(TcpPacketSender, OnlyRegularPacketsClearTheAcknowledgementDueFlag)
{
    SenderStack s;
    s.PeerSyn();
    s.QueueSynAnd("abcdef");
    const ReceivedPacket ping(PingOf(0, PingPayload));
    // The three kinds of packet that carry the stream's current acknowledgement. The order
    // matters: the probe's byte, 1003, follows directly on the range sent before it.
    const std::function<void()> regular[] = {
        [&] { s.sender->SendAcknowledgement(); },
        [&] { s.sender->SendRange(SequenceNumberRange(SenderStack::Isn, SenderStack::Isn + 3)); },
        [&] { s.sender->SendProbe(SequenceNumberRange(SenderStack::Isn + 3, SenderStack::Isn + 4)); },
    };
    for (const std::function<void()>& send : regular)
    {
        s.sender->RequestAcknowledgement();
        EXPECT_TRUE(s.sender->IsAcknowledgementRequested());
        // A reset, a PING and a PONG go out while the flag is set and must leave it set, or an
        // acknowledgement that is due would be lost.
        s.sender->SendReset(1, 2);
        s.sender->SendPing(Tavrin::Utility::ConstBufferDescriptor(PingPayload.data(), PingPayload.size()), 0, 24, 0);
        s.sender->SendPong(ping.packet);
        EXPECT_TRUE(s.sender->IsAcknowledgementRequested());
        send();
        EXPECT_FALSE(s.sender->IsAcknowledgementRequested());
    }
}

TEST(TcpPacketSender, StoppedSenderSendsNothing)
{
    SenderStack s;
    s.QueueSynAnd("abc");
    s.sender->RequestAcknowledgement();
    // Stopped after the request, so that the end of the test can show the flag was not cleared by
    // the acknowledgement that never went out.
    s.sender->Stop();
    const ReceivedPacket ping(PingOf(0, PingPayload));
    s.sender->SendRange(SequenceNumberRange(SenderStack::Isn, SenderStack::Isn + 4));
    s.sender->SendProbe(SequenceNumberRange(SenderStack::Isn, SenderStack::Isn + 1));
    s.sender->SendAcknowledgement();
    s.sender->SendReset(1, 2);
    s.sender->SendPing(Tavrin::Utility::ConstBufferDescriptor(PingPayload.data(), PingPayload.size()), 0, 24, 0);
    s.sender->SendPong(ping.packet);
    EXPECT_TRUE(s.channel->messagesWritten.empty());
    EXPECT_TRUE(s.sent.empty());
    EXPECT_EQ(s.sendWindow.GetNextToSend(), SenderStack::Isn);
    EXPECT_TRUE(s.sender->IsAcknowledgementRequested());
}

TEST(TcpPacketSender, FailedWriteIsLoggedAndItsBufferStillReturns)
{
    Tavrin::Testing::ProcessLogCapture& log = ErsatzTcpLogLines();
    SenderStack s;
    // Makes the writes complete with this error. The send call itself does not report it; the line
    // is logged when the completion runs in the drain.
    s.channel->writeResult = boost::asio::error::network_unreachable;
    s.sender->SendReset(1, 2);
    s.Drain();
    const std::string expected = "E " + Prefix + "Send failed:\n" + s.channel->writeResult.message() + " (" +
                                 s.channel->writeResult.category().name() + ":" +
                                 std::to_string(s.channel->writeResult.value()) + ")";
    EXPECT_EQ(log.Count(expected), 1u);
    // Needs a buffer again. A count still at one means that the failed write gave its buffer back.
    s.sender->SendReset(3, 4);
    EXPECT_EQ(s.sender->GetBuffersCreated(), 1u);
}

TEST(TcpPacketSender, BufferPoolReusesTheBufferReturnedLastUnlessItIsTooSmall)
{
    SenderStack s;
    // With the placeholder this queues 201 bytes, enough for the three ranges below, which
    // together end at 1131.
    s.QueueSynAnd(std::string(200, 'x'));
    // Two in flight: two buffers.
    s.sender->SendRange(SequenceNumberRange(SenderStack::Isn, SenderStack::Isn + 101)); // 133 bytes
    // The address identifies the buffer in the comparisons further down.
    const std::uint8_t* const first = s.sent.back().datagram.data;
    s.sender->SendRange(SequenceNumberRange(SenderStack::Isn + 101, SenderStack::Isn + 111)); // 42 bytes
    const std::uint8_t* const second = s.sent.back().datagram.data;
    EXPECT_EQ(s.sender->GetBuffersCreated(), 2u);
    EXPECT_NE(first, second);
    s.Drain(); // the first returns, then the second

    // The third takes the one returned last: the second, large enough for a reset.
    s.sender->SendReset(1, 2);
    EXPECT_EQ(s.sent.back().datagram.data, second);
    EXPECT_EQ(s.sent.back().datagram.size, 42u); // a reused buffer may be larger than its datagram
    EXPECT_EQ(s.LastDatagram().size(), 32u);
    EXPECT_EQ(s.sender->GetBuffersCreated(), 2u);
    // The second buffer goes back on top of the first, so the next packet is offered the 42-byte
    // one.
    s.Drain();

    // Too small for 52 bytes: the second is let go, a new one made; the first stays.
    s.sender->SendRange(SequenceNumberRange(SenderStack::Isn + 111, SenderStack::Isn + 131));
    EXPECT_EQ(s.sender->GetBuffersCreated(), 3u);
    EXPECT_EQ(s.sent.back().datagram.size, 52u);
    // The new 52-byte buffer is still in flight, which leaves the first one, of 133 bytes, for
    // this packet.
    s.sender->SendAcknowledgement();
    EXPECT_EQ(s.sent.back().datagram.data, first);
    EXPECT_EQ(s.sender->GetBuffersCreated(), 3u);
}

TEST(TcpPacketSender, SteadyExchangeMakesNoBufferAfterTheFirstFew)
{
    SenderStack s;
    s.PeerSyn();
    s.QueueSynAnd("");
    // Gives the acknowledgements a block, so they are longer than the bare 32 bytes but still far
    // smaller than a segment.
    s.sender->SetSelectiveAcknowledgements({SequenceNumberRange(SenderStack::PeerIsn + 10, SenderStack::PeerIsn + 20)});
    const std::string segment(456, 's');
    std::uint64_t createdAfterWarmUp = 0;
    for (int i = 0; i < 5000; ++i)
    {
        // A full segment and an acknowledgement in flight together, then both done.
        s.Queue(segment);
        const std::uint64_t next = s.sendWindow.GetNextToSend();
        // In the first round this range also takes in the SYN placeholder, 457 bytes in all; later
        // rounds send 456.
        s.sender->SendRange(SequenceNumberRange(next, s.sendWindow.GetQueuedEnd()));
        s.sender->SendAcknowledgement();
        s.Drain();
        // Lets go of the sent bytes as an acknowledgement from the peer would, so that the send
        // buffer does not pile up 5000 segments.
        s.sendBuffer.Release(SequenceNumberRange(s.sendWindow.GetOldestUnacknowledged(), s.sendWindow.GetNextToSend()));
        s.channel->messagesWritten.clear();
        s.sent.clear();
        s.views.clear();
        if (i == 4)
            createdAfterWarmUp = s.sender->GetBuffersCreated();
    }
    // Round one makes two buffers. In round two the segment is offered the acknowledgement's small
    // buffer, returned last, so that one is dropped and a third made. From then on both buffers in
    // the pool can hold a segment, and either packet can take either one.
    EXPECT_LE(createdAfterWarmUp, 3u);
    EXPECT_EQ(s.sender->GetBuffersCreated(), createdAfterWarmUp);
}

TEST(TcpPacketSender, CompletionAfterTheSenderIsGoneFreesItsBuffer)
{
    SenderStack s;
    s.sender->SendReset(1, 2);
    boost::weak_ptr<TcpPacketSender> weak = s.sender;
    s.sender.reset();
    // The write is still pending here, so its completion handler must not be what keeps the sender
    // alive.
    EXPECT_TRUE(weak.expired());
    s.Drain(); // the write completes with nobody to take the buffer back
    EXPECT_EQ(s.channel->messagesWritten.size(), 1u);
}
