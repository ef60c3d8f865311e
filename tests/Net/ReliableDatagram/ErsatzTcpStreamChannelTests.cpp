#include "Net/ReliableDatagram/ErsatzTcpStreamChannel.h"

#include "IO/FakeMessageChannel.h"
#include "Net/ReliableDatagram/ErsatzTcpTestSupport.h"
#include "Net/ReliableDatagram/StreamPair.h"
#include "Support/ManualClock.h"

#include <boost/asio/error.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Tavrin::Net::ErsatzTcp;
using Tavrin::Testing::DatagramBytes;
using Tavrin::Testing::DatagramPair;
using Tavrin::Testing::StreamPair;
using Tavrin::Testing::StreamReader;
using Tavrin::Testing::StreamWriter;
using Tavrin::Testing::WireHeader;

namespace {

boost::system::error_code Errno(int value)
{
    return boost::system::error_code(value, boost::system::system_category());
}

std::string Pattern(std::size_t size, unsigned seed)
{
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes)
    {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return bytes;
}

TEST(ErsatzTcpStreamChannel, SimultaneousOpenCarriesOneByteEachWayAsOneByte)
{
    StreamPair p;
    p.Open();
    StreamReader readers[2] = {StreamReader(p.streams[0]), StreamReader(p.streams[1])};
    readers[0].Start();
    readers[1].Start();
    StreamWriter a(p.streams[0], "a", 1), b(p.streams[1], "b", 1);
    ASSERT_TRUE(p.Pump([&] { return readers[0].data.size() == 1 && readers[1].data.size() == 1; }, 1000));
    EXPECT_EQ(readers[1].data, "a");
    EXPECT_EQ(readers[0].data, "b");
    EXPECT_EQ(a.completed, 1);
    EXPECT_EQ(b.completed, 1);
    // Each end's first datagram is its SYN, which the other acknowledges.
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_FALSE(p.wire[i].empty());
        EXPECT_TRUE(p.wire[i][0].syn);
        EXPECT_EQ(p.wire[i][0].acknowledgement, 0u);
        EXPECT_EQ(p.wire[i][0].payloadLength, 1u);
        bool acknowledged = false;
        for (const WireHeader& h : p.wire[1 - i])
            acknowledged |= h.acknowledgement > p.wire[i][0].sequence;
        EXPECT_TRUE(acknowledged);
    }
    for (int i = 0; i < 2; ++i)
        p.streams[i]->abort();
    ASSERT_TRUE(p.Pump([&] { return readers[0].done && readers[1].done; }, 100));
}

TEST(ErsatzTcpStreamChannel, InitialSequenceNumbersAreUnpredictableAndWithinOneToTwoToThe31Minus1)
{
    boost::asio::io_service service;
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 64; ++i)
    {
        const auto channel = boost::make_shared<Tavrin::Testing::FakeMessageChannel>(service);
        const auto stream = ErsatzTcpStreamChannel::Create(channel, 0);
        ASSERT_EQ(channel->messagesWritten.size(), 1u) << "the SYN leaves from Create";
        const WireHeader syn = WireHeader::Parse(channel->messagesWritten[0], 0);
        EXPECT_TRUE(syn.syn);
        EXPECT_GE(syn.sequence, 1u);
        EXPECT_LE(syn.sequence, 0x7FFFFFFFu);
        seen.insert(syn.sequence);
    }
    Tavrin::Testing::RunAWhile(service);
    // 64 draws from 2^31 values collide with a probability of about 1 in a million.
    EXPECT_EQ(seen.size(), 64u);
}

// One stream over a channel the test plays the peer on, with the own initial
// sequence number fixed. The clock stands still: what the stream writes answers what
// the test delivered, never one of its own timers (a delayed acknowledgement, a
// segment-size probe, a retransmitted SYN) that a slow run let fire.
class CraftedPeer
{
public:
    static constexpr std::uint64_t Isn = 1000;
    static constexpr std::uint64_t PeerIsn = 5000;

    CraftedPeer()
        : channel(boost::make_shared<Tavrin::Testing::FakeMessageChannel>(service))
        , stream(ErsatzTcpStreamChannel::Create(channel, 0, Isn))
    {
        Run();
        Read();
    }

    ~CraftedPeer()
    {
        stream->abort();
        stream.reset();
        Run();
    }

    void Run() { Tavrin::Testing::RunAWhile(service); }

    void Read()
    {
        stream->async_read_some(boost::asio::buffer(buffer), [this](const boost::system::error_code& e, std::size_t n) {
            readResults.push_back(e);
            data.append(buffer, n);
            if (!e)
                Read();
        });
    }

    // Delivers the datagram and returns what the stream wrote in answer.
    std::vector<WireHeader> Deliver(const DatagramBytes& datagram)
    {
        const std::size_t before = channel->messagesWritten.size();
        channel->DeliverMessage(datagram.Bytes());
        Run();
        std::vector<WireHeader> answers;
        for (std::size_t i = before; i < channel->messagesWritten.size(); ++i)
            answers.push_back(WireHeader::Parse(channel->messagesWritten[i], 0));
        return answers;
    }

    // The peer's SYN, acknowledging the stream's.
    void Synchronize()
    {
        DatagramBytes syn;
        syn.sequence = PeerIsn;
        syn.acknowledgement = Isn + 1;
        syn.window = 65536;
        syn.control = Tavrin::Testing::ControlWord(Tavrin::Testing::SynBit, 0);
        syn.payload = std::string(1, '\0');
        Deliver(syn);
    }

    Tavrin::Testing::ManualClock clock;
    boost::asio::io_service service;
    const boost::shared_ptr<Tavrin::Testing::FakeMessageChannel> channel;
    Tavrin::IO::Channels::IStreamChannelPtr stream;
    char buffer[4096];
    std::vector<boost::system::error_code> readResults;
    std::string data;
};

DatagramBytes Packet(std::uint64_t seq, std::uint64_t ack, std::uint32_t flags, const std::string& payload = "",
                     std::uint32_t window = 65536)
{
    DatagramBytes d;
    d.sequence = seq;
    d.acknowledgement = ack;
    d.window = window;
    d.control = Tavrin::Testing::ControlWord(flags, 0);
    d.payload = payload;
    return d;
}

enum class Answer
{
    None,
    Reset,          // an RST with the expected numbers
    Acknowledgement // a regular packet without RST
};

struct SegmentCase
{
    const char* name;
    bool synchronized;
    DatagramBytes packet;
    Answer answer;
    std::uint64_t resetSequence; // for Answer::Reset
    std::uint64_t resetAcknowledgement;
    int failure; // 0: the stream goes on
    std::string delivered;
};

TEST(ErsatzTcpStreamChannel, SegmentProcessingAnswersEachCraftedPacket)
{
    using namespace Tavrin::Testing;
    constexpr std::uint64_t Isn = CraftedPeer::Isn, PeerIsn = CraftedPeer::PeerIsn;
    constexpr std::uint64_t Max = std::numeric_limits<std::uint64_t>::max();
    DatagramBytes hostileSack = Packet(PeerIsn + 1, Isn + 1, 0, "x");
    hostileSack.control = ControlWord(0, 3);
    hostileSack.blocks = {{0xFFFFFFFFu, 0xFFFFFFFFu}, {0xFFFFFFF0u, 0xFFFFFFFFu}, {5, 0xFFFFFFFFu}};
    DatagramBytes farSack = Packet(PeerIsn + 1, Isn + 1, 0, "y");
    farSack.control = ControlWord(0, 1);
    farSack.blocks = {{0xFFFFFFF0u, 0xFFFFFFFFu}};
    DatagramBytes fin = Packet(PeerIsn + 1, Isn + 1, FinBit, "ab" + std::string(1, '\0'));
    const std::vector<SegmentCase> cases = {
        // Before the peer's SYN.
        {"no SYN, no acknowledgement: dropped", false, Packet(PeerIsn, 0, 0, "x"), Answer::None, 0, 0, 0, ""},
        {"unacceptable acknowledgement: reset at it", false, Packet(PeerIsn, Isn, 0, "xy"), Answer::Reset, Isn,
         PeerIsn + 2, 0, ""},
        {"acknowledgement beyond next to send: reset", false, Packet(PeerIsn, Isn + 2, SynBit, std::string(1, '\0')), Answer::Reset,
         Isn + 2, PeerIsn + 1, 0, ""},
        {"RST without acknowledgement: ignored", false, Packet(PeerIsn, 0, RstBit), Answer::None, 0, 0, 0, ""},
        {"RST with an unacceptable acknowledgement: dropped", false, Packet(PeerIsn, Isn + 7, RstBit), Answer::None,
         0, 0, 0, ""},
        {"RST acknowledging the SYN: refused", false, Packet(PeerIsn, Isn + 1, RstBit), Answer::None, 0, 0,
         ECONNREFUSED, ""},
        {"SYN at 0: dropped", false, Packet(0, 0, SynBit, std::string(1, '\0')), Answer::None, 0, 0, 0, ""},
        {"SYN at 2^64 - 1: dropped", false, Packet(Max, 0, SynBit, std::string(1, '\0')), Answer::None, 0, 0, 0, ""},
        {"SYN too high for any stream: dropped", false, Packet(Max - 100000, 0, SynBit, std::string(1, '\0')),
         Answer::None, 0, 0, 0, ""},
        // After it.
        {"retransmitted SYN: acknowledged, nothing else", true, Packet(PeerIsn, Isn + 1, SynBit, std::string(1, '\0')),
         Answer::Acknowledgement, 0, 0, 0, ""},
        {"acceptable RST: reset", true, Packet(PeerIsn + 1, Isn + 1, RstBit), Answer::None, 0, 0, ECONNRESET, ""},
        {"RST outside the window: dropped", true, Packet(PeerIsn + 900000, Isn + 1, RstBit), Answer::None, 0, 0, 0,
         ""},
        {"second SYN at another number: reset and abort", true, Packet(PeerIsn + 1, Isn + 1, SynBit, "z"),
         Answer::Reset, Isn + 1, PeerIsn + 2, ECONNABORTED, ""},
        {"acknowledgement 0 once the SYN is acknowledged: dropped", true, Packet(PeerIsn + 1, 0, 0, "q"),
         Answer::None, 0, 0, 0, ""},
        {"acknowledgement beyond the highest sent: acknowledged and dropped", true,
         Packet(PeerIsn + 1, Isn + 5000, 0, "q"), Answer::Acknowledgement, 0, 0, 0, ""},
        {"payload straddling next expected: only the new part", true, Packet(PeerIsn, Isn + 1, 0, std::string("\0new", 4)),
         Answer::None, 0, 0, 0, "new"},
        {"window at 2^32 - 1", true, Packet(PeerIsn + 1, Isn + 1, 0, "w", 0xFFFFFFFFu), Answer::None, 0, 0, 0, "w"},
        {"SACK blocks at 2^32 - 1 that do not form ranges: refused", true, hostileSack, Answer::None, 0, 0, 0, ""},
        {"SACK block 2^32 - 1 beyond the acknowledgement: refused", true, farSack, Answer::None, 0, 0, 0, ""},
        {"sequence number whose payload runs past 2^64: dropped", true, Packet(Max - 1, Isn + 1, 0, "abc"),
         Answer::None, 0, 0, 0, ""},
        {"data then FIN", true, fin, Answer::None, 0, 0, 0, "ab"},
    };
    for (const SegmentCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CraftedPeer peer;
        if (c.synchronized)
            peer.Synchronize();
        const std::vector<WireHeader> answers = peer.Deliver(c.packet);
        std::vector<WireHeader> resets, regular;
        for (const WireHeader& h : answers)
            (h.rst ? resets : regular).push_back(h);
        switch (c.answer)
        {
        case Answer::None:
            EXPECT_TRUE(resets.empty());
            break;
        case Answer::Reset:
            ASSERT_EQ(resets.size(), 1u);
            EXPECT_EQ(resets[0].sequence, c.resetSequence);
            EXPECT_EQ(resets[0].acknowledgement, c.resetAcknowledgement);
            break;
        case Answer::Acknowledgement:
            EXPECT_TRUE(resets.empty());
            ASSERT_FALSE(regular.empty());
            EXPECT_EQ(regular.back().acknowledgement, PeerIsn + 1);
            break;
        }
        if (c.answer == Answer::None && !c.synchronized)
        {
            EXPECT_TRUE(answers.empty()) << "no answer at all before the peer's SYN";
        }
        EXPECT_EQ(peer.data, c.delivered);
        if (c.failure)
        {
            ASSERT_FALSE(peer.readResults.empty());
            EXPECT_EQ(peer.readResults.back(), Errno(c.failure));
        }
        else
        {
            const bool readEnded = !peer.readResults.empty() && peer.readResults.back();
            EXPECT_TRUE(!readEnded || peer.readResults.back() == boost::asio::error::eof)
                << peer.readResults.back().message();
        }
    }
}

TEST(ErsatzTcpStreamChannel, APingInTheWindowIsAnsweredWithAPongAndNotDelivered)
{
    using namespace Tavrin::Testing;
    CraftedPeer peer;
    peer.Synchronize();
    const std::vector<WireHeader> answers =
        peer.Deliver(Packet(CraftedPeer::PeerIsn + 1, CraftedPeer::Isn + 1, PingBit, std::string(100, 'p'), 10));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].pong);
    EXPECT_EQ(answers[0].window, 100u);
    EXPECT_EQ(peer.data, "");
}

TEST(ErsatzTcpStreamChannel, ASilentPeerGetsSynsBackingOffAndTheStreamTimesOutAt91Seconds)
{
    Tavrin::Testing::ManualClock clock;
    boost::asio::io_service service;
    const auto start = Tavrin::IO::RuntimeClock::now();
    const auto channel = boost::make_shared<Tavrin::Testing::FakeMessageChannel>(service);
    auto stream = ErsatzTcpStreamChannel::Create(channel, 0);
    boost::system::error_code readResult;
    int readCalls = 0;
    char buffer[16];
    stream->async_read_some(boost::asio::buffer(buffer), [&](const boost::system::error_code& e, std::size_t) {
        readResult = e;
        ++readCalls;
    });
    std::vector<std::int64_t> expected = {0, 1000, 3000};
    for (std::int64_t t = 7000; t <= 88000; t += 3000)
        expected.push_back(t);
    const auto at = [&](std::int64_t ms) {
        clock.Set(start + boost::chrono::milliseconds(ms));
        Tavrin::Testing::RunAWhile(service);
    };
    std::vector<std::int64_t> synTimes;
    std::size_t seen = 0;
    const auto record = [&](std::int64_t ms) {
        for (; seen < channel->messagesWritten.size(); ++seen)
            if (WireHeader::Parse(channel->messagesWritten[seen], 0).syn)
                synTimes.push_back(ms);
    };
    at(0);
    record(0);
    for (std::size_t i = 1; i < expected.size(); ++i)
    {
        at(expected[i] - 1);
        record(expected[i] - 1);
        // Waits for the retransmission itself, so that a slow moment of the machine
        // cannot move the clock on before the timer has fired.
        const std::size_t before = channel->messagesWritten.size();
        clock.Set(start + boost::chrono::milliseconds(expected[i]));
        Tavrin::Testing::RunUntil(service, [&] { return channel->messagesWritten.size() > before; });
        record(expected[i]);
    }
    EXPECT_EQ(synTimes, expected);
    at(90999);
    EXPECT_EQ(readCalls, 0);
    at(91000);
    Tavrin::Testing::RunUntil(service, [&] { return readCalls > 0; });
    EXPECT_EQ(readCalls, 1);
    EXPECT_EQ(readResult, Errno(ETIMEDOUT));
    EXPECT_EQ(channel->aborts, 1);
    stream.reset();
    Tavrin::Testing::RunAWhile(service);
}

// Close: both ends read everything; the closing end has written and closes at once.
TEST(ErsatzTcpStreamChannel, RegressionCloseAfterALostLastWriteStillDeliversEverythingThenEof)
{
    StreamPair p;
    p.Open();
    StreamReader reader(p.streams[1]);
    reader.Start();
    ASSERT_TRUE(p.Pump([&] { return p.wire[0].size() >= 2 && p.wire[1].size() >= 2; }, 100));
    // The write's one datagram is lost; Close follows at once.
    p.pair.Script(0, p.pair.GetCounts(0).written, DatagramPair::Fate::Drop);
    const std::string bytes = Pattern(300, 1);
    StreamWriter writer(p.streams[0], bytes, bytes.size());
    p.streams[0]->close();
    p.streams[0].reset();
    ASSERT_TRUE(p.Pump([&] { return reader.done; }, 5000));
    EXPECT_EQ(reader.end, boost::asio::error::eof) << reader.end.message();
    EXPECT_TRUE(reader.data == bytes) << reader.data.size() << " bytes";
    EXPECT_EQ(p.pair.GetCounts(0).lost, 1u);
    // The write completed on its first transmission, before the close.
    EXPECT_EQ(writer.calls, 1);
    EXPECT_EQ(writer.completed, 1);
    p.streams[1]->close();
    ASSERT_TRUE(p.Pump([&] { return p.pair.GetCounts(0).aborts == 1 && p.pair.GetCounts(1).aborts == 1; }, 5000));
    EXPECT_TRUE(p.Resets(0).empty());
    EXPECT_TRUE(p.Resets(1).empty());
}

TEST(ErsatzTcpStreamChannel, RegressionAPeerThatNeverClosesIsResetAtExactlyTheLingerLimit)
{
    StreamPair p;
    p.Open();
    StreamReader reader(p.streams[1]);
    reader.Start();
    p.At(5);
    StreamReader closing(p.streams[0]);
    closing.Start();
    const std::string bytes = Pattern(20000, 2);
    StreamWriter writer(p.streams[0], bytes, 4096);
    p.streams[0]->close();
    // The owner's handles go, aborting as they go: the close still runs its course.
    p.streams[0]->abort();
    p.streams[0].reset();
    p.At(5);
    EXPECT_EQ(closing.end, Errno(ECANCELED));
    // The writes not yet sent whole fail at once too; their bytes still go out.
    EXPECT_EQ(writer.calls, writer.started);
    EXPECT_EQ(writer.firstError, Errno(ECANCELED));
    ASSERT_TRUE(p.Pump([&] { return reader.done; }, 3000));
    EXPECT_EQ(reader.end, boost::asio::error::eof) << reader.end.message();
    EXPECT_TRUE(reader.data == bytes) << reader.data.size() << " bytes";
    EXPECT_TRUE(p.Resets(0).empty());
    // The peer reads on and never closes: the reset comes at exactly 10 s.
    StreamReader after(p.streams[1]);
    after.Start();
    p.At(10004);
    EXPECT_TRUE(p.Resets(0).empty()) << "reset before the linger limit";
    p.At(10005);
    Tavrin::Testing::RunUntil(p.service, [&] { return !p.Resets(0).empty(); });
    ASSERT_EQ(p.Resets(0).size(), 1u);
    EXPECT_EQ(p.Resets(0)[0].at, 10005);
    EXPECT_EQ(p.pair.GetCounts(0).aborts, 1u);
    p.streams[1]->close();
    ASSERT_TRUE(p.Pump([&] { return p.pair.GetCounts(1).aborts == 1; }, 1000));
}

TEST(ErsatzTcpStreamChannel, RegressionAStreamStillLingeringWhenItsIOServiceGoesIsReleased)
{
    // The lingering close holds the stream; that hold must go with the I/O service,
    // or the stream and its channel are never freed.
    boost::weak_ptr<Tavrin::IO::Channels::IMessageChannel> channel;
    {
        StreamPair p;
        p.Open();
        p.At(1);
        channel = p.pair.End(0);
        p.streams[0]->close();
        p.streams[0].reset();
        p.At(2);
        EXPECT_FALSE(channel.expired()) << "the close no longer lingers";
    }
    EXPECT_TRUE(channel.expired());
}

TEST(ErsatzTcpStreamChannel, RegressionBothEndsCloseAndNeitherResets)
{
    StreamPair p;
    p.SetPathBothWays(boost::chrono::milliseconds(1));
    p.Open();
    StreamReader readers[2] = {StreamReader(p.streams[0]), StreamReader(p.streams[1])};
    readers[0].Start();
    readers[1].Start();
    const std::string bytes[2] = {Pattern(30000, 3), Pattern(30000, 4)};
    StreamWriter a(p.streams[0], bytes[0], 8192), b(p.streams[1], bytes[1], 8192);
    for (int i = 0; i < 2; ++i)
        p.streams[i]->close();
    p.streams[0].reset();
    p.streams[1].reset();
    ASSERT_TRUE(p.Pump([&] { return p.pair.GetCounts(0).aborts == 1 && p.pair.GetCounts(1).aborts == 1; }, 5000))
        << "the close did not finish";
    EXPECT_LT(p.Now(), 5000);
    EXPECT_TRUE(p.Resets(0).empty());
    EXPECT_TRUE(p.Resets(1).empty());
}

// A close still sending its FIN again and again ends the moment the peer resets: no
// datagram after the reset, no reset of its own at the linger limit, and its channel
// let go at once.
TEST(ErsatzTcpStreamChannel, ALingeringCloseEndsAtOnceWhenThePeerResets)
{
    StreamPair p;
    p.Open();
    p.At(5);
    // Everything end 0 sends from here on is lost: its data and FIN go out again.
    DatagramPair::Path lost;
    lost.loss = 1.0;
    p.pair.SetPath(0, lost);
    StreamReader closing(p.streams[0]);
    closing.Start();
    const std::string bytes = Pattern(300, 5);
    StreamWriter writer(p.streams[0], bytes, bytes.size());
    p.streams[0]->close();
    p.streams[0].reset();
    const auto fins = [&] {
        std::size_t n = 0;
        for (const WireHeader& h : p.wire[0])
            n += h.fin ? 1 : 0;
        return n;
    };
    ASSERT_TRUE(p.Pump([&] { return fins() >= 3; }, 9000)) << "the FIN was not sent again";
    EXPECT_EQ(closing.end, Errno(ECANCELED));
    EXPECT_EQ(p.pair.GetCounts(0).aborts, 0u);

    // The peer resets; the clock stands still until end 0 has let its channel go.
    const std::size_t sentBefore = p.wire[0].size();
    p.streams[1]->abort();
    Tavrin::Testing::RunUntil(p.service, [&] { return p.pair.GetCounts(0).aborts == 1; });
    ASSERT_EQ(p.Resets(1).size(), 1u);
    EXPECT_EQ(p.wire[0].size(), sentBefore);

    // Past the linger limit: still nothing from end 0.
    p.Pump([] { return false; }, 15000, 100);
    EXPECT_EQ(p.wire[0].size(), sentBefore) << "end 0 sent after the peer's reset";
    EXPECT_TRUE(p.Resets(0).empty());
    EXPECT_EQ(p.pair.GetCounts(0).aborts, 1u);
    EXPECT_EQ(writer.calls, writer.started);
}

TEST(ErsatzTcpStreamChannel, ManyLargeWritesToAPeerThatReadsLateAllCompleteInOrder)
{
    StreamPair p;
    p.Open();
    std::string bytes;
    for (int i = 0; i < 100; ++i)
        bytes += Pattern(65536, 100 + i);
    StreamWriter writer(p.streams[0], bytes, 65536);
    // The peer does not read for a while: its window closes, the writes wait.
    p.Pump([] { return false; }, 2000, 100);
    EXPECT_LT(writer.completed, 100);
    StreamReader reader(p.streams[1]);
    reader.Start();
    ASSERT_TRUE(p.Pump([&] { return writer.Done() && reader.data.size() == bytes.size(); }, 60000, 20));
    EXPECT_EQ(writer.completed, 100);
    EXPECT_TRUE(reader.data == bytes) << "the bytes arrived out of order or changed";
    for (int i = 0; i < 2; ++i)
        p.streams[i]->close();
    ASSERT_TRUE(p.Pump([&] { return p.pair.GetCounts(0).aborts == 1 && p.pair.GetCounts(1).aborts == 1; }, 5000));
}

// A receive buffer larger than 65,536 goes on the wire whole: the window field and
// the SACK offsets are 32 bits, so a peer of the usual size fills the wider window
// and its SACKs far above the acknowledgement still name the right bytes.
TEST(ErsatzTcpStreamChannel, AWiderReceiveWindowIsAdvertisedWholeAndAUsualPeerFillsIt)
{
    constexpr std::uint64_t Wide = 1 << 20;
    StreamPair p;
    // Both ends' datagrams in the order they were written, to follow the flight.
    std::vector<std::pair<int, WireHeader>> order;
    p.pair.SetTap([&](int from, const std::string& datagram) {
        order.emplace_back(from, WireHeader::Parse(datagram, p.Now()));
    });
    // Two losses once the flight is wide: the SACKs above each hole reach far past
    // 65,536 bytes from the acknowledgement.
    p.pair.Script(0, 1200, DatagramPair::Fate::Drop);
    p.pair.Script(0, 2200, DatagramPair::Fate::Drop);
    p.streams[0] = ErsatzTcpStreamChannel::Create(p.pair.End(0), 1500);
    p.streams[1] = ErsatzTcpStreamChannel::CreateWithReceiveBuffer(p.pair.End(1), 1500, Wide);
    StreamReader reader(p.streams[1]);
    reader.Start();
    const std::string bytes = Pattern(4 << 20, 21);
    StreamWriter writer(p.streams[0], bytes, 65536);
    ASSERT_TRUE(p.Pump([&] { return reader.data.size() == bytes.size(); }, 60000));
    EXPECT_TRUE(reader.data == bytes) << "the bytes arrived changed or out of order";
    EXPECT_EQ(p.pair.GetCounts(0).lost, 2u);
    std::uint32_t widest = 0;
    std::uint64_t acknowledged = 0, furthest = 0, flight = 0;
    for (const auto& [from, h] : order)
    {
        if (from == 0)
            furthest = std::max<std::uint64_t>(furthest, h.sequence + h.payloadLength);
        else if (!h.rst && !h.ping && !h.pong && h.acknowledgement != 0)
        {
            widest = std::max(widest, h.window);
            acknowledged = std::max(acknowledged, h.acknowledgement);
        }
        if (acknowledged != 0 && furthest > acknowledged)
            flight = std::max(flight, furthest - acknowledged);
    }
    EXPECT_GT(widest, 65536u);
    EXPECT_LE(widest, Wide);
    EXPECT_GT(flight, 65536u) << "no more than the usual window was ever under way";
    EXPECT_LE(flight, Wide);
    for (int k = 0; k < 2; ++k)
        p.streams[k]->abort();
    p.Pump([] { return false; }, 50);
}

TEST(ErsatzTcpStreamChannel, AReceiveBufferOutsideOneByteToTwoToThe30IsRefused)
{
    boost::asio::io_service service;
    const auto channel = boost::make_shared<Tavrin::Testing::FakeMessageChannel>(service);
    EXPECT_THROW(ErsatzTcpStreamChannel::CreateWithReceiveBuffer(channel, 0, 0), std::invalid_argument);
    EXPECT_THROW(ErsatzTcpStreamChannel::CreateWithReceiveBuffer(channel, 0, (std::uint64_t(1) << 30) + 1),
                 std::invalid_argument);
    EXPECT_TRUE(channel->messagesWritten.empty());
}

// End 0 writes 1 MiB in 64 KiB writes and closes at once; end 1 reads to the end
// and then closes. With the script's fault, whatever it is, both streams end (no
// hang), every handler runs once, the bytes that arrive are the bytes written, and
// nothing is left holding the datagram channels.
struct TransferOutcome
{
    std::uint64_t written[2];
    std::uint64_t reads[2];
};

TransferOutcome TransferAndClose(const std::function<void(DatagramPair&)>& script)
{
    const std::string bytes = Pattern(1 << 20, 9);
    StreamPair p(3);
    p.Open();
    script(p.pair);
    StreamReader reader(p.streams[1]), closingReader(p.streams[0]);
    reader.Start();
    closingReader.Start();
    StreamWriter writer(p.streams[0], bytes, 65536);
    p.streams[0]->close();
    p.streams[0].reset();
    bool peerClosed = false;
    const bool ended = p.Pump(
        [&] {
            if (reader.done && !peerClosed)
            {
                p.streams[1]->close();
                p.streams[1].reset();
                peerClosed = true;
            }
            return peerClosed && p.pair.GetCounts(0).aborts == 1 && p.pair.GetCounts(1).aborts == 1;
        },
        100000, 50);
    EXPECT_TRUE(ended) << "a stream hangs: reader done " << reader.done << ", channels aborted "
                       << p.pair.GetCounts(0).aborts << " and " << p.pair.GetCounts(1).aborts;
    Tavrin::Testing::RunAWhile(p.service);
    EXPECT_EQ(reader.calls, reader.started);
    EXPECT_EQ(closingReader.calls, closingReader.started);
    EXPECT_EQ(closingReader.end, Errno(ECANCELED));
    EXPECT_EQ(writer.calls, writer.started);
    EXPECT_TRUE(bytes.compare(0, reader.data.size(), reader.data) == 0) << "the bytes that arrived differ";
    if (reader.end == boost::asio::error::eof)
    {
        EXPECT_EQ(reader.data.size(), bytes.size());
    }
    // Once the readers and the writer let go of the streams, nothing holds the
    // channels but the pair (and the copy taken to count).
    reader.Release();
    closingReader.Release();
    writer.Release();
    Tavrin::Testing::RunAWhile(p.service);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(p.pair.End(i).use_count(), 2) << "end " << i << " is still held: the stream leaked";
    TransferOutcome outcome;
    for (int i = 0; i < 2; ++i)
    {
        outcome.written[i] = p.pair.GetCounts(i).written;
        outcome.reads[i] = p.pair.GetCounts(i).delivered;
    }
    return outcome;
}

// Which datagrams of one end fail: those it writes, or those it reads.
struct FailingDatagrams
{
    int end;
    bool reading;
};

// The failure points of one end's writes or reads, for a transfer that used total of
// them with nothing failing: each of the first Edge, each of the last Edge and one
// past the last, the middle, and a seeded sample of the rest. Every point would be
// about 6,900 transfers (end 0 writes some 2,300 datagrams, end 1 some 1,150), one to
// three seconds each in the sanitizer build. What the stream does changes in the
// first datagrams (the handshake, the first flight, the first segment-size probes)
// and in the last ones (the last data, the FIN and its acknowledgements); in the long
// middle one datagram is like the next, and the sample moves with the seed.
std::set<std::uint64_t> FailurePoints(std::uint64_t total, std::uint32_t seed)
{
    constexpr std::uint64_t Edge = 5;
    constexpr int Sampled = 4;
    std::set<std::uint64_t> points;
    for (std::uint64_t n = 0; n <= total; ++n)
        if (n < Edge || n + Edge >= total)
            points.insert(n);
    points.insert(total / 2);
    if (total > 2 * Edge)
    {
        std::mt19937 random(seed);
        for (int i = 0; i < Sampled; ++i)
            points.insert(Edge + random() % (total - 2 * Edge));
    }
    return points;
}

class ErsatzTcpStreamChannelFailures : public testing::TestWithParam<FailingDatagrams>
{
};

TEST_P(ErsatzTcpStreamChannelFailures, TheNthDatagramReadOrWriteFailsDuringAMebibyteAndClose)
{
    const FailingDatagrams failing = GetParam();
    const TransferOutcome reference = TransferAndClose([](DatagramPair&) {});
    // Reads at an end are the datagrams the other end delivered.
    const std::uint64_t total = failing.reading ? reference.reads[1 - failing.end] : reference.written[failing.end];
    for (const std::uint64_t n : FailurePoints(total, 17 + 2 * failing.end + (failing.reading ? 1 : 0)))
    {
        SCOPED_TRACE("end " + std::to_string(failing.end) + (failing.reading ? " read " : " write ") +
                     std::to_string(n) + " of " + std::to_string(total));
        TransferAndClose([&](DatagramPair& pair) {
            if (failing.reading)
                pair.ScriptReadFailure(failing.end, n, boost::asio::error::connection_reset);
            else
                pair.Script(failing.end, n, DatagramPair::Fate::FailWrite, boost::asio::error::no_buffer_space);
        });
    }
}

INSTANTIATE_TEST_SUITE_P(EachEndAndDirection, ErsatzTcpStreamChannelFailures,
                         testing::Values(FailingDatagrams{0, false}, FailingDatagrams{0, true},
                                         FailingDatagrams{1, false}, FailingDatagrams{1, true}),
                         [](const testing::TestParamInfo<FailingDatagrams>& info) {
                             return std::string("End") + std::to_string(info.param.end) +
                                    (info.param.reading ? "Reads" : "Writes");
                         });

} // namespace
