/*
 * Runs the read and write request handlers through scripts and compares the completions, in the
 * order they ran, with an expected list. The peer's bytes go through the data receiver and the
 * mediator to the read handler; on the write side the tests play the data sender, calling
 * OnDataSent with the ranges that went out. Some completions run inside the call that causes them
 * and others are posted to the io_service, so a script calls Run where the order depends on the
 * posted ones.
 */
#include "Net/ReliableDatagram/TcpReadRequestHandler.h"
#include "Net/ReliableDatagram/TcpWriteRequestHandler.h"

#include "FakeTcpPacketSender.h"
#include "Net/ReliableDatagram/ErsatzTcpTestSupport.h"
#include "Net/ReliableDatagram/ITcpDataSender.h"
#include "Net/ReliableDatagram/TcpDataReceiver.h"
#include "Net/ReliableDatagram/TcpEventMediator.h"
#include "Net/ReliableDatagram/TcpReceiveBuffer.h"
#include "Net/ReliableDatagram/TcpReceiveWindow.h"
#include "Net/ReliableDatagram/TcpSendBuffer.h"
#include "Net/ReliableDatagram/TcpSendWindow.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <list>
#include <ostream>
#include <string>
#include <vector>

using namespace Tavrin::Net::ErsatzTcp;

namespace {

constexpr std::uint64_t PeerIsn = 7000;
constexpr std::uint64_t Isn = 1000;

boost::system::error_code Errno(int value)
{
    return boost::system::error_code(value, boost::system::system_category());
}

// Stands where the real data sender would, so a window update asked for by the read handler sends
// nothing and records no acknowledgement in the receive window; the request is just counted.
class CountingDataSender : public ITcpDataSender
{
public:
    int windowUpdates = 0;

private:
    void SetMaximumSegmentSizeImpl(std::uint64_t) override {}
    void SendDataImpl() override {}
    void SendWindowProbeImpl() override {}
    void SendDataOrAcknowledgementImpl() override { ++windowUpdates; }
    void OnAcknowledgementImpl(std::uint64_t, const std::vector<SequenceNumberRange>&) override {}
    void OnRetransmissionTimeoutImpl(std::uint64_t, bool) override {}
};

struct Completion
{
    std::string name;
    boost::system::error_code error;
    std::size_t bytes;
    std::string data;
};

bool operator==(const Completion& a, const Completion& b)
{
    return a.name == b.name && a.error == b.error && a.bytes == b.bytes && a.data == b.data;
}

void PrintTo(const Completion& c, std::ostream* os)
{
    *os << "{" << c.name << ", " << c.error.message() << ", " << c.bytes << ", \"" << c.data << "\"}";
}

// Both handlers over the real receive and send sides; the peer's bytes arrive through
// the real data receiver, whose data-received event reaches the read handler.
class Handlers
{
public:
    Handlers()
        : dataReceiver(mediator, receiveWindow, receiveBuffer, packetSender)
        , reads(service, receiveWindow, receiveBuffer, dataSender)
        , writes(service, mediator, sendWindow, sendBuffer)
    {
        receiveWindow.Initialize(PeerIsn, PeerIsn + receiveWindow.GetBufferSize());
        receiveWindow.SetWindowThreshold(456);
        mediator.SubscribeDataReceived([this](const SequenceNumberRange& r) { reads.OnDataReceived(r); });
        mediator.SubscribeDataQueued([this](const SequenceNumberRange& r) { queued.push_back(r); });
    }

    // The peer's SYN placeholder, then its bytes, as they arrive in order.
    void PeerSends(const std::string& bytes, bool fin = false)
    {
        // Sequence number 7000 belongs to the SYN, so the first call puts one zero byte before the
        // data, and a FIN adds one after it. A first PeerSends("xy", true) thus delivers 4 bytes,
        // 7000 to 7003, and leaves peerNext at 7004; later calls no longer match PeerIsn and add
        // no SYN byte.
        std::string payload = (peerNext == PeerIsn ? std::string(1, '\0') : std::string()) + bytes;
        if (fin)
            payload.push_back('\0');
        dataReceiver.OnData(peerNext, Tavrin::Utility::ConstBufferDescriptor(payload.data(), payload.size()), 0,
                            payload.size(), fin);
        peerNext += payload.size();
    }

    void Read(const std::string& name, std::size_t size)
    {
        // A list keeps its elements in place as it grows. The descriptor and the lambda both refer
        // to this string until the completion runs, which may be after further reads; a vector
        // could move it.
        buffers.emplace_back(size, '\0');
        std::string& buffer = buffers.back();
        reads.AsyncReadSome(Tavrin::Utility::MutableBufferDescriptor(&buffer[0], size),
                            [this, name, &buffer](const boost::system::error_code& e, std::size_t n) {
                                done.push_back(Completion{name, e, n, buffer.substr(0, n)});
                            });
    }

    void Write(const std::string& name, std::size_t size)
    {
        // This string is gone when Write returns, so the helper suits writes that are copied at
        // once, well below SendLimit. Writes that may have to wait need storage that outlives
        // them, as in the send-limit test below.
        const std::string bytes(size, 'w');
        writes.AsyncWriteSome(Tavrin::Utility::ConstBufferDescriptor(bytes.data(), bytes.size()),
                              [this, name](const boost::system::error_code& e, std::size_t n) {
                                  done.push_back(Completion{name, e, n, ""});
                              });
    }

    void Shutdown(const std::string& name)
    {
        writes.AsyncShutdownWrite(
            [this, name](const boost::system::error_code& e) { done.push_back(Completion{name, e, 0, ""}); });
    }

    // Runs what was posted.
    void Run()
    {
        // run() leaves the service stopped once it is out of work, and a stopped service runs
        // nothing. Without restart() the second Run of a script would return with its handlers
        // still queued.
        service.restart();
        service.run();
    }

    // Members are constructed in this order, whatever the initialiser list says, so the mediator,
    // windows and buffers must stay above the receiver and handlers that are built from them.
    boost::asio::io_service service;
    TcpEventMediator mediator;
    TcpReceiveWindow receiveWindow{65536};
    TcpReceiveBuffer receiveBuffer{receiveWindow};
    TcpSendWindow sendWindow{Isn, Isn + 65536};
    TcpSendBuffer sendBuffer{sendWindow};
    Tavrin::Testing::FakeTcpPacketSender packetSender;
    TcpDataReceiver dataReceiver;
    CountingDataSender dataSender;
    TcpReadRequestHandler reads;
    TcpWriteRequestHandler writes;
    std::uint64_t peerNext = PeerIsn;
    std::list<std::string> buffers;
    std::vector<SequenceNumberRange> queued;
    std::vector<Completion> done;
};

const boost::system::error_code Success;
const boost::system::error_code Eof = boost::asio::error::eof;

// One case: a script over fresh handlers, and every completion in the order they ran.
struct Case
{
    const char* name;
    std::function<void(Handlers&)> script;
    std::vector<Completion> expected;
};

// Failures and shutdowns last, so each case gets its own Handlers. The final Run collects what the
// script left posted, and a missing, extra or reordered completion fails the case.
void RunCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Handlers h;
        c.script(h);
        h.Run();
        EXPECT_EQ(h.done, c.expected);
    }
}

TEST(TcpRequestHandlers, ReadWriteAndShutdownCases)
{
    RunCases({
        {"a read of 0 bytes completes at once, posted",
         [](Handlers& h) {
             h.Read("r", 0);
             EXPECT_TRUE(h.done.empty());
         },
         {{"r", Success, 0, ""}}},
        {"the SYN and three bytes complete a pending read with the three",
         [](Handlers& h) {
             h.Read("r", 10);
             h.PeerSends("abc");
         },
         {{"r", Success, 3, "abc"}}},
        {"data that waits is read at once",
         [](Handlers& h) {
             // Both reads can be issued before Run because data is waiting: r1 is satisfied at
             // once and is not pending when r2 comes. r2 asks for 4 and gets the 2 that are left.
             h.PeerSends("abcdef");
             h.Read("r1", 4);
             h.Read("r2", 4);
         },
         {{"r1", Success, 4, "abcd"}, {"r2", Success, 2, "ef"}}},
        {"after the FIN and all data a read gets eof, never the placeholder",
         [](Handlers& h) {
             h.PeerSends("xy", true);
             h.Read("r1", 10);
             h.Run();
             h.Read("r2", 10);
         },
         {{"r1", Success, 2, "xy"}, {"r2", Eof, 0, ""}}},
        {"a read pending when the FIN arrives with nothing left gets eof",
         [](Handlers& h) {
             h.PeerSends("xy");
             h.Read("r1", 10);
             h.Run();
             h.Read("r2", 10);
             // With no text and the SYN already sent, this segment is the FIN's single placeholder
             // byte. It has to wake r2 although it brings no data.
             h.PeerSends("", true);
         },
         {{"r1", Success, 2, "xy"}, {"r2", Eof, 0, ""}}},
        {"a second read while one is pending gets EALREADY",
         [](Handlers& h) {
             h.Read("r1", 10);
             h.Read("r2", 10);
             h.Run();
             h.PeerSends("z");
         },
         {{"r2", Errno(EALREADY), 0, ""}, {"r1", Success, 1, "z"}}},
        {"a failure completes the pending read and later reads with it",
         [](Handlers& h) {
             h.PeerSends("");
             h.Read("r1", 10);
             h.reads.Fail(Errno(ETIMEDOUT));
             h.reads.Fail(Errno(ECONNRESET)); // the first failure stays
             h.Read("r2", 10);
         },
         {{"r1", Errno(ETIMEDOUT), 0, ""}, {"r2", Errno(ETIMEDOUT), 0, ""}}},
        {"the stream's own close or abort drops what was received",
         [](Handlers& h) {
             h.PeerSends("hello");
             // ECANCELED discards the 5 waiting bytes, while ECONNRESET and ECONNABORTED in the
             // regression test below let them be read before the error.
             h.reads.Fail(Errno(ECANCELED));
             h.Read("r", 10);
         },
         {{"r", Errno(ECANCELED), 0, ""}}},
        {"two writes complete in order as their ends are sent",
         [](Handlers& h) {
             h.Write("w1", 100);
             h.Write("w2", 50);
             // Ranges are half-open. w1 occupies Isn to Isn + 100, so a range ending at Isn + 99
             // leaves its last byte unsent and w1 must not complete yet; the one-byte range that
             // follows completes it.
             h.writes.OnDataSent(SequenceNumberRange(Isn, Isn + 99));
             EXPECT_TRUE(h.done.empty());
             h.writes.OnDataSent(SequenceNumberRange(Isn + 99, Isn + 100));
             h.writes.OnDataSent(SequenceNumberRange(Isn + 100, Isn + 150));
             EXPECT_EQ(h.queued, (std::vector<SequenceNumberRange>{SequenceNumberRange(Isn, Isn + 100),
                                                                   SequenceNumberRange(Isn + 100, Isn + 150)}));
         },
         {{"w1", Success, 100, ""}, {"w2", Success, 50, ""}}},
        {"one sent range covering both writes completes both",
         [](Handlers& h) {
             h.Write("w1", 100);
             h.Write("w2", 50);
             // Completion goes by the end of the range: it starts inside w1 at Isn + 20, yet Isn +
             // 150 lies past w1's end and at w2's, so both complete in one call.
             h.writes.OnDataSent(SequenceNumberRange(Isn + 20, Isn + 150));
         },
         {{"w1", Success, 100, ""}, {"w2", Success, 50, ""}}},
        {"a write of 0 bytes completes at once, posted, and queues nothing",
         [](Handlers& h) {
             h.Write("w", 0);
             EXPECT_TRUE(h.done.empty());
             EXPECT_TRUE(h.queued.empty());
         },
         {{"w", Success, 0, ""}}},
        {"shutdown queues the FIN and completes when it is sent; later writes and shutdowns get ESHUTDOWN",
         [](Handlers& h) {
             h.Write("w1", 10);
             h.Shutdown("s1");
             EXPECT_TRUE(h.sendWindow.IsShutdownRequested());
             // The FIN takes one sequence number behind w1's 10 bytes: its placeholder is at Isn +
             // 10, and the value checked is the end after it, Isn + 11.
             EXPECT_EQ(h.sendWindow.GetFinSequenceNumber(), Isn + 11);
             h.Write("w2", 10);
             h.Shutdown("s2");
             // Runs the posted refusals of w2 and s2 now, so they are recorded before OnDataSent
             // completes w1 and s1.
             h.Run();
             h.writes.OnDataSent(SequenceNumberRange(Isn, Isn + 11));
         },
         {{"w2", Errno(ESHUTDOWN), 0, ""},
          {"s2", Errno(ESHUTDOWN), 0, ""},
          {"w1", Success, 10, ""},
          {"s1", Success, 0, ""}}},
        {"a failure completes every queued write, in order, and later writes",
         [](Handlers& h) {
             h.Write("w1", 10);
             h.Write("w2", 10);
             h.writes.Fail(Errno(ETIMEDOUT));
             h.writes.Fail(Errno(ECONNRESET));
             h.Run();
             h.Write("w3", 10);
         },
         {{"w1", Errno(ETIMEDOUT), 0, ""}, {"w2", Errno(ETIMEDOUT), 0, ""}, {"w3", Errno(ETIMEDOUT), 0, ""}}},
    });
}

TEST(TcpRequestHandlers, RegressionBytesReceivedBeforeThePeersFailureAreReadFirst)
{
    RunCases({
        {"bytes received before the peer's reset are read before the error",
         [](Handlers& h) {
             h.PeerSends("hello");
             h.reads.Fail(Errno(ECONNRESET));
             h.Read("r1", 3);
             h.Run();
             h.Read("r2", 10);
             h.Run();
             h.Read("r3", 10);
         },
         {{"r1", Success, 3, "hel"}, {"r2", Success, 2, "lo"}, {"r3", Errno(ECONNRESET), 0, ""}}},
        {"after a time-out or abort, data and then the error; the FIN's placeholder is not data",
         [](Handlers& h) {
             h.PeerSends("ok", true);
             // The peer's FIN arrived before the failure, yet once "ok" is read the error is
             // reported and not eof, so a failed stream does not look like a normal end.
             h.reads.Fail(Errno(ECONNABORTED));
             h.Read("r1", 10);
             h.Run();
             h.Read("r2", 10);
         },
         {{"r1", Success, 2, "ok"}, {"r2", Errno(ECONNABORTED), 0, ""}}},
    });
}

TEST(TcpRequestHandlers, RegressionShutdownAfterAFailureCompletes)
{
    RunCases({
        {"a shutdown after a failure completes, posted, with the failure",
         [](Handlers& h) {
             h.writes.Fail(Errno(ECONNRESET));
             h.Shutdown("s1");
             EXPECT_TRUE(h.done.empty());
             EXPECT_FALSE(h.sendWindow.IsShutdownRequested());
         },
         {{"s1", Errno(ECONNRESET), 0, ""}}},
        {"a shutdown after a shutdown and a failure gets ESHUTDOWN",
         [](Handlers& h) {
             h.Shutdown("s1");
             h.writes.Fail(Errno(ETIMEDOUT));
             // An earlier shutdown takes precedence over the stored failure: s1 was waiting for
             // its FIN and gets ETIMEDOUT, but s2 is refused as a repeat.
             h.Shutdown("s2");
         },
         {{"s1", Errno(ETIMEDOUT), 0, ""}, {"s2", Errno(ESHUTDOWN), 0, ""}}},
    });
}

TEST(TcpRequestHandlers, ReadingSendsTheWindowUpdateOnceTheAcknowledgementIsOut)
{
    // Whether the acknowledgement of what arrived has gone out, the bytes read, and
    // whether the read sends a window update.
    struct Case
    {
        bool acknowledged;
        std::size_t read;
        int updates;
    };
    // The threshold is 456. Reading 1000 frees enough to move the edge, but an update is sent only
    // if the acknowledgement has gone already, not while one is still owed. Reading 400 frees too
    // little.
    for (const Case& c : {Case{true, 1000, 1}, Case{false, 1000, 0}, Case{true, 400, 0}})
    {
        SCOPED_TRACE(std::to_string(c.acknowledged) + " " + std::to_string(c.read));
        Handlers h;
        h.PeerSends(std::string(1000, 'a'));
        if (c.acknowledged)
            h.receiveWindow.SetLastAcknowledgement(h.receiveWindow.GetNextExpected(),
                                                   h.receiveWindow.GetLastAdvertisedRightEdge());
        h.Read("r", c.read);
        h.Run();
        EXPECT_EQ(h.dataSender.windowUpdates, c.updates);
    }
}

} // namespace

TEST(TcpRequestHandlers, RegressionSendBufferStaysWithinTheLimitUntilAcknowledgementsMakeRoom)
{
    // 100 writes of 64 KiB to a peer that acknowledges nothing: at most 1 MiB plus one
    // write is copied; the rest waits, uncopied, and goes in order as room opens.
    constexpr std::size_t WriteSize = 65536;
    constexpr int Writes = 100;
    Handlers h;
    std::vector<std::string> buffers;
    for (int i = 0; i < Writes; ++i)
        buffers.emplace_back(WriteSize, static_cast<char>('A' + i % 50));
    for (int i = 0; i < Writes; ++i)
        h.writes.AsyncWriteSome(Tavrin::Utility::ConstBufferDescriptor(buffers[i].data(), WriteSize),
                                [&h, i](const boost::system::error_code& e, std::size_t n) {
                                    h.done.push_back(Completion{std::to_string(i), e, n, ""});
                                });
    h.Shutdown("fin");
    std::string delivered;
    // Each round plays the sending and acknowledgement of all that is queued. The count of
    // completions grows inside the loop because OnDataSent runs them in the call, without Run. The
    // limit of 102 rounds ends the loop if the handler stops making progress.
    for (int round = 0; h.done.size() < Writes + 1u && round < Writes + 2; ++round)
    {
        const std::uint64_t oldest = h.sendWindow.GetOldestUnacknowledged();
        const std::uint64_t queuedEnd = h.sendWindow.GetQueuedEnd();
        // 1 MiB holds 16 of these writes, so the FIN can be queued once at most 16 are unfinished:
        // with 80 done, 80 + 16 is below 100 and it must still wait; with 96 done, the last 4 and
        // the FIN fit.
        ASSERT_LE(queuedEnd - oldest, TcpWriteRequestHandler::SendLimit + WriteSize) << "round " << round;
        // Nothing waiting is queued ahead of the FIN.
        EXPECT_EQ(h.sendWindow.IsShutdownRequested(), h.done.size() + 16 >= Writes) << "round " << round;
        std::string bytes(queuedEnd - oldest, '\0');
        h.sendBuffer.Read(SequenceNumberRange(oldest, queuedEnd),
                          Tavrin::Utility::MutableBufferDescriptor(&bytes[0], bytes.size()), 0);
        delivered += bytes;
        h.writes.OnDataSent(SequenceNumberRange(oldest, queuedEnd));
        // Release comes before OnAcknowledgement: it frees the acknowledged bytes, and the handler
        // then fills that room with waiting writes, which the next round reads from the new oldest
        // number.
        h.sendBuffer.Release(SequenceNumberRange(oldest, queuedEnd));
        h.writes.OnAcknowledgement();
    }
    h.Run();
    ASSERT_EQ(h.done.size(), Writes + 1u);
    for (int i = 0; i < Writes; ++i)
        EXPECT_EQ(h.done[i], (Completion{std::to_string(i), Success, WriteSize, ""}));
    EXPECT_EQ(h.done.back(), (Completion{"fin", Success, 0, ""}));
    std::string expected;
    for (const std::string& b : buffers)
        expected += b;
    expected.push_back('\0'); // the FIN's placeholder
    // Compared with == and not EXPECT_EQ, which would put both strings, 6,553,601 bytes each when
    // right, in the failure message.
    EXPECT_TRUE(delivered == expected) << "the bytes queued differ from those written";
}
