/*
 * Drives the TCP router over a fake stream transport whose receives and sends are completed by
 * hand, so each test decides when bytes, errors and send results arrive. Handler calls and the
 * completions of the fixture's reads, writes, sends and shutdowns append text lines to one shared
 * list, and Events() drains the service and takes that list, so one comparison checks content,
 * order and count. The fake's own record shows what reached the transport. A list that is still
 * empty before a drain proves that a completion was posted and not made inside the call. Table
 * tests build a new fake and router per case.
 */
#include "Net/Stun/StunTcpTransportProtocolRouter.h"

#include "Endpoint/ServiceDriving.h"
#include "FakeStunStreamTransport.h"
#include "StunBindingBytes.h"
#include "Net/Stun/IStunProtocol.h"
#include "Net/Stun/StunFailureCode.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;
using Tavrin::Testing::DrainService;
using Tavrin::Utility::ConstBufferDescriptor;
using Tavrin::Utility::MutableBufferDescriptor;

namespace {

// Category and value together tell apart errors with equal numbers from different categories. A
// STUN failure code reads as "stun_failure:7", and no error as "ok".
std::string ErrorText(const boost::system::error_code& error)
{
    return error ? std::string(error.category().name()) + ":" + std::to_string(error.value()) : "ok";
}

// Stands for the end of the whole stream: scope Remote. In the event lines its scope and code read
// "2 9", followed by the cause, which is end of stream unless a test gives another.
StunTransportErrorPtr Broken(const boost::system::error_code& cause = boost::asio::error::eof)
{
    return boost::make_shared<StunTransportError>(StunTransportErrorScope::Remote, StunFailureCode::TransportBroken,
                                                  cause);
}

// A failure of one message alone: scope Message and no cause. With no cause to report, the router
// has to give a writer the failure code itself.
StunTransportErrorPtr Refused()
{
    return boost::make_shared<StunTransportError>(StunTransportErrorScope::Message,
                                                  StunFailureCode::TransportSendFailed);
}

// Error values differ between platforms, so the expected text is made by the same function that
// writes the events.
const std::string Eof = ErrorText(boost::asio::error::eof);
const std::string Aborted = ErrorText(boost::asio::error::operation_aborted);

// The STUN handler: "stun Receive <length>", "stun Error <scope> <code> <cause>".
class EventProtocol : public IStunProtocol
{
public:
    // The list is held by reference and must outlive the protocol. The fixture declares events
    // before protocol for that reason.
    explicit EventProtocol(std::vector<std::string>& events) : m_events(events) {}

    void SetServerHandler(const IStunProtocolHandlerPtr&, const IStunVocabularyPtr&) override {}
    void SetClientHandler(const IStunProtocolHandlerPtr&, const IStunVocabularyPtr&) override {}
    void Send(const StunTransportId&, const IStunMessagePtr&, const IStunVocabularyPtr&) override {}
    void Receive(const StunTransportId&, const ConstBufferDescriptor& buffer, std::size_t offset,
                 std::size_t length) override
    {
        // The bytes are copied so that a test can compare them after the call has returned. Each
        // receive overwrites the last, so only the newest message can be checked.
        received.assign(reinterpret_cast<const char*>(buffer.data) + offset, length);
        m_events.push_back("stun Receive " + std::to_string(length));
    }
    void OnTransportError(const StunTransportErrorPtr& error, const StunEndPoint&,
                          const boost::optional<StunTransportId>& id) override
    {
        // Scope and code are written as numbers. The " no id" ending appears when the error comes
        // without a transport id, so an expected line lacking it also asserts that an id was
        // passed.
        m_events.push_back("stun Error " + std::to_string(static_cast<int>(error->scope)) + " " +
                           std::to_string(static_cast<int>(error->code)) + " " + ErrorText(error->cause) +
                           (id ? "" : " no id"));
    }

    std::string received;

private:
    std::vector<std::string>& m_events;
};

struct TcpRouterFixture : testing::Test
{
    TcpRouterFixture()
        : transport(boost::make_shared<FakeStunStreamTransport>(service))
        , router(StunTcpTransportProtocolRouter::Create(transport))
        , protocol(boost::make_shared<EventProtocol>(events))
    {
    }

    // Sets the handler without starting a receive; that takes Start or a read. The fixture's
    // protocol member keeps the handler alive, as a later test shows by resetting it.
    void WithHandler(bool requireFingerprint = false) { router->SetStunHandler(protocol, requireFingerprint); }

    // A read of size bytes: "read <error> <n> <bytes>".
    void Read(std::size_t size)
    {
        // The completion shares ownership of the buffer, so it stays valid for as long as the
        // router holds the read, even after this method has returned. It is filled with dots, so a
        // count larger than the bytes really written would show up in the event.
        const auto buffer = boost::make_shared<std::string>(size, '.');
        router->AsyncReadSome(MutableBufferDescriptor(&(*buffer)[0], size),
                              [this, buffer](const boost::system::error_code& error, std::size_t n) {
                                  events.push_back("read " + ErrorText(error) + " " + std::to_string(n) + " " +
                                                   buffer->substr(0, n));
                              });
    }
    void SendStun(const std::string& bytes)
    {
        // The descriptor merely points at the bytes, so the completion keeps the string alive
        // while the send waits in the queue or is in flight.
        const auto kept = boost::make_shared<std::string>(bytes);
        router->AsyncSendStunMessage(ConstBufferDescriptor(kept->data(), kept->size()),
                                     [this, kept](const StunTransportErrorPtr& error, std::size_t n) {
                                         // Success reads "sent stun ok 2" for a message of two
                                         // bytes. A failure has the numeric code and the cause in
                                         // place of ok, for example "sent stun 9", the cause and
                                         // 0.
                                         events.push_back("sent stun " +
                                                          (error ? std::to_string(static_cast<int>(error->code)) + " " +
                                                                       ErrorText(error->cause)
                                                                 : std::string("ok")) +
                                                          " " + std::to_string(n));
                                     });
    }
    void Write(const std::string& bytes)
    {
        const auto kept = boost::make_shared<std::string>(bytes);
        // A writer gets a plain error_code, not the scope and code that a STUN sender gets, so the
        // line holds just the error and the byte count.
        router->AsyncWriteSome(ConstBufferDescriptor(kept->data(), kept->size()),
                               [this, kept](const boost::system::error_code& error, std::size_t n) {
                                   events.push_back("wrote " + ErrorText(error) + " " + std::to_string(n));
                               });
    }
    void Shutdown()
    {
        router->AsyncShutdownWrite(
            [this](const boost::system::error_code& error) { events.push_back("shut " + ErrorText(error)); });
    }
    // What happened since the last look.
    std::vector<std::string> Events()
    {
        // The drain comes first, so posted completions are part of the result. The swap leaves
        // events empty, and the next look sees new lines alone.
        DrainService(service);
        std::vector<std::string> taken;
        taken.swap(events);
        return taken;
    }

    // Members are initialised in this order: the service before the transport built on it, the
    // transport before the router created over it, and events before the protocol that refers to
    // it. Reordering them would break the constructor's initialiser list.
    boost::asio::io_context service;
    boost::shared_ptr<FakeStunStreamTransport> transport;
    boost::shared_ptr<StunTcpTransportProtocolRouter> router;
    std::vector<std::string> events;
    boost::shared_ptr<EventProtocol> protocol;
};

// Two things give the router a reason to receive: a live STUN handler once Start is called, or a
// parked read. The first router has no handler, so its count stays 0 until Read makes it 1.
TEST_F(TcpRouterFixture, ReceivesOnlyForALiveHandlerOrAParkedRead)
{
    router->Start();
    EXPECT_EQ(transport->receivesStarted, 0) << "no handler, no read";
    router->EnableApplicationData();
    EXPECT_EQ(transport->receivesStarted, 0) << "enabling starts nothing";
    Read(4);
    EXPECT_EQ(transport->receivesStarted, 1);

    // The second router gets a fake of its own, so its receive count starts from 0 and the read
    // parked on the first cannot affect it.
    const auto other = boost::make_shared<FakeStunStreamTransport>(service);
    const auto second = StunTcpTransportProtocolRouter::Create(other);
    second->SetStunHandler(protocol, false);
    EXPECT_EQ(other->receivesStarted, 0) << "setting the handler starts nothing";
    EXPECT_TRUE(second->HasStunHandler());
    second->Start();
    EXPECT_EQ(other->receivesStarted, 1);
    second->ClearStunHandler();
    EXPECT_FALSE(second->HasStunHandler());
}

// One receive classified, what it leads to, and whether the router receives again.
struct ClassifyCase
{
    const char* name;
    // Unclassified makes the router look at the bytes, with the fingerprint demand below deciding
    // how strict it is. The other two types settle the side without a look at the content.
    StunPacketType type;
    std::string bytes;
    bool requireFingerprint;
    bool applicationData;
    bool readParked;
    std::vector<std::string> events;
};

// The handler and a parked read are both present in the table's cases, so a packet sent to the
// wrong side shows as a line from that side and not as silence.
TEST_F(TcpRouterFixture, EachReceivedPacketGoesToTheSideItsTypeOrBytesName)
{
    const std::string stun = StunBytes();
    const std::string fingerprinted = StunBytes(true);
    const std::string stunEvent = "stun Receive " + std::to_string(stun.size());
    const std::vector<ClassifyCase> cases = {
        {"unclassified STUN", StunPacketType::Unclassified, stun, false, true, true, {stunEvent}},
        {"unclassified data", StunPacketType::Unclassified, "hello", false, true, true, {"read ok 5 hello"}},
        {"STUN without FINGERPRINT when one is required is data", StunPacketType::Unclassified, stun, true, true,
         true, {"read ok " + std::to_string(stun.size()) + " " + stun}},
        {"STUN with FINGERPRINT when one is required", StunPacketType::Unclassified, fingerprinted, true, true, true,
         {"stun Receive " + std::to_string(fingerprinted.size())}},
        {"typed STUN is not tested", StunPacketType::Stun, "not stun", false, true, true, {"stun Receive 8"}},
        {"typed data that looks like STUN", StunPacketType::ApplicationData, stun, false, true, true,
         {"read ok " + std::to_string(stun.size()) + " " + stun}},
        {"data while application data is disabled is dropped", StunPacketType::ApplicationData, "gone", false, false,
         true, {}},
        {"an empty data packet leaves the read parked", StunPacketType::ApplicationData, "", false, true, true, {}},
    };
    for (const ClassifyCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new fake and router per case keep backlog, parked reads and receive counts from
        // leaking into the next one. protocol and events are shared.
        const auto fake = boost::make_shared<FakeStunStreamTransport>(service);
        router = StunTcpTransportProtocolRouter::Create(fake);
        router->SetStunHandler(protocol, c.requireFingerprint);
        if (c.applicationData)
            router->EnableApplicationData();
        router->Start();
        // 64 bytes are room enough for the packets of this table, so a read takes its packet whole
        // and nothing goes to the backlog, which would hold back the next receive.
        if (c.readParked)
            Read(64);
        fake->CompleteReceive(c.type, c.bytes);
        EXPECT_EQ(Events(), c.events);
        // Checked after Events() has drained the service. It holds for dropped and empty packets
        // as well: neither may stop the router from receiving.
        EXPECT_TRUE(fake->Receiving()) << "the next receive is armed after the batch";
        // The event line gives just the length, so where the packet was the plain STUN message its
        // content is compared too.
        if (c.events == std::vector<std::string>{stunEvent})
        {
            EXPECT_EQ(protocol->received, stun);
        }
        // In the STUN, dropped and empty cases the read is still parked. Disabling aborts it, and
        // the Events() call throws its line away, so the next case starts with an empty list.
        router->DisableApplicationData();
        Events();
    }
}

// What arrives for a parked read and what goes to the backlog, and when the
// transport is read again: not while one byte waits.
struct BacklogCase
{
    // Worked through for the first row: 100 bytes arrive for a read of 30, so 70 wait; reads of
    // 30, 30 and 10 leave 40, 10 and 0. The receive count stays 1 until the backlog is empty and
    // becomes 2 at the last step.
    const char* name;
    std::size_t arriving;
    std::size_t parked;
    std::vector<std::size_t> reads;
    // Bytes each read got, and the receives started after each step.
    std::vector<std::size_t> got;
    // One entry more than reads, since the first is taken after the arrival itself. In the row of
    // single bytes that makes 100 entries, of which the last alone is 2.
    std::vector<int> receives;
};

TEST_F(TcpRouterFixture, BytesThatDoNotFitWaitAndHoldTheTransportBack)
{
    const std::vector<BacklogCase> cases = {
        {"100 into 30, then 30, 30 and 10", 100, 30, {30, 30, 10}, {30, 30, 30, 10}, {1, 1, 1, 2}},
        {"100 into 30, then one large read", 100, 30, {200}, {30, 70}, {1, 2}},
        {"10 into 30", 10, 30, {}, {10}, {2}},
        {"exactly the read", 30, 30, {}, {30}, {2}},
        {"100 into 1, then 99 one by one", 100, 1, std::vector<std::size_t>(99, 1), std::vector<std::size_t>(100, 1),
         [] {
             std::vector<int> receives(100, 1);
             receives.back() = 2;
             return receives;
         }()},
    };
    // Each byte is its position modulo ten as a digit, so swapped, lost or repeated bytes change
    // the joined text.
    std::string bytes;
    for (int i = 0; i < 100; ++i)
        bytes += static_cast<char>('0' + i % 10);
    for (const BacklogCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto fake = boost::make_shared<FakeStunStreamTransport>(service);
        router = StunTcpTransportProtocolRouter::Create(fake);
        WithHandler();
        router->EnableApplicationData();
        router->Start();
        Read(c.parked);
        fake->CompleteReceive(StunPacketType::ApplicationData, bytes.substr(0, c.arriving));
        std::string all;
        std::vector<std::size_t> got;
        std::vector<int> receives;
        // Splits a line such as "read ok 30 0123...": the prefix is 8 characters long, the number
        // runs to the next space, and the rest is the data. Draining through Events() comes first,
        // so the receive count noted afterwards includes a receive armed by that step.
        const auto take = [&] {
            for (const std::string& event : Events())
            {
                ASSERT_EQ(event.compare(0, 8, "read ok "), 0) << event;
                const std::size_t space = event.find(' ', 8);
                got.push_back(std::stoul(event.substr(8, space - 8)));
                all += event.substr(space + 1);
            }
            receives.push_back(fake->receivesStarted);
        };
        // The first take covers the read parked before the bytes came; the loop then adds one take
        // per further read.
        take();
        for (std::size_t size : c.reads)
        {
            Read(size);
            take();
        }
        EXPECT_EQ(got, c.got);
        EXPECT_EQ(receives, c.receives);
        EXPECT_EQ(all, bytes.substr(0, c.arriving)) << "in order, each byte once";
        EXPECT_EQ(router->GetBacklogSize(), 0u);
    }
}

// Six bytes meet a read of 3, so "abc" is delivered and 3 bytes wait, holding the receive count at
// 1. Disabling drops those 3, and since a STUN handler is set, the count goes to 2 without a new
// read.
TEST_F(TcpRouterFixture, DisablingApplicationDataAbortsTheParkedReadAndEmptiesTheBacklog)
{
    WithHandler();
    router->EnableApplicationData();
    router->Start();
    Read(3);
    transport->CompleteReceive(StunPacketType::ApplicationData, "abcdef");
    EXPECT_EQ(Events(), std::vector<std::string>{"read ok 3 abc"});
    EXPECT_EQ(router->GetBacklogSize(), 3u);
    EXPECT_EQ(transport->receivesStarted, 1);
    // The backlog held the STUN side back; emptied, it reads again.
    router->DisableApplicationData();
    EXPECT_EQ(router->GetBacklogSize(), 0u);
    EXPECT_EQ(transport->receivesStarted, 2);
    EXPECT_FALSE(router->IsApplicationDataEnabled());

    // A read can be parked while application data is off. Disabling again is not a no-op then: it
    // still aborts that read.
    Read(8);
    router->DisableApplicationData();
    // Looked at before the service is drained: the abort must be posted, or the reader's handler
    // would run inside the router's own call.
    EXPECT_TRUE(events.empty()) << "completed inside the call";
    EXPECT_EQ(Events(), std::vector<std::string>{"read " + Aborted + " 0 "});

    // These bytes come while application data is off and must not be kept. The read after enabling
    // stays parked, which shows that the backlog did not collect them.
    transport->CompleteReceive(StunPacketType::ApplicationData, "dropped");
    Events();
    router->EnableApplicationData();
    Read(8);
    EXPECT_TRUE(Events().empty()) << "data that came while disabled does not come back";
}

// The end of the stream, or any receive failure, whatever the packet type it came
// with: the STUN handler hears of it once, a parked read completes with its cause,
// later reads get it at once, and the transport is never asked again (a transport
// at end of stream would otherwise answer every receive at once, for ever).
struct FailureCase
{
    const char* name;
    StunPacketType type;
    bool applicationData;
};

// With a handler set, a read parked and a receive in progress, the failure has to reach both
// sides. The expected order is fixed too: the read's completion comes before the handler's error.
TEST_F(TcpRouterFixture, RegressionBusyLoopAndHungReadAfterTheStreamFails)
{
    const std::vector<FailureCase> cases = {
        {"type 0, application data on", StunPacketType::Unclassified, true},
        {"type 1 (the raw TCP transport's), application data on", StunPacketType::Stun, true},
        {"type 2, application data on", StunPacketType::ApplicationData, true},
        {"type 1, application data off", StunPacketType::Stun, false},
        {"type 0, application data off", StunPacketType::Unclassified, false},
    };
    for (const FailureCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto fake = boost::make_shared<FakeStunStreamTransport>(service);
        router = StunTcpTransportProtocolRouter::Create(fake);
        WithHandler();
        if (c.applicationData)
            router->EnableApplicationData();
        router->Start();
        Read(16);
        // Ten bytes come along with the failure. The read reports 0 bytes and the backlog is empty
        // at the end, so they go to nobody.
        fake->CompleteReceive(c.type, "0123456789", Broken());
        EXPECT_EQ(Events(), (std::vector<std::string>{"read " + Eof + " 0 ", "stun Error 2 9 " + Eof}));
        EXPECT_FALSE(fake->Receiving());
        Read(16);
        EXPECT_EQ(Events(), std::vector<std::string>{"read " + Eof + " 0 "});
        // Start and a new read are the two things that normally arm a receive. Neither may do so
        // once the stream has failed, so the count below remains 1.
        router->Start();
        Read(16);
        Events();
        EXPECT_EQ(fake->receivesStarted, 1) << "no receive after the failure";
        EXPECT_EQ(router->GetBacklogSize(), 0u);
    }
}

// The bytes that come with a failed read are not whole (a ChannelData frame cut
// short, say): the reader gets the bytes of whole packets, then the error.
TEST_F(TcpRouterFixture, RegressionBytesOfAFailedReadBecomeApplicationData)
{
    WithHandler();
    router->EnableApplicationData();
    router->Start();
    Read(4);
    // Twelve bytes against reads of 4 give "whol", "e-pa" and "cket". The third read empties the
    // backlog, which arms the receive that the failure below then completes.
    transport->CompleteReceive(StunPacketType::ApplicationData, "whole-packet");
    EXPECT_EQ(Events(), std::vector<std::string>{"read ok 4 whol"});
    Read(4);
    EXPECT_EQ(Events(), std::vector<std::string>{"read ok 4 e-pa"});
    Read(4);
    EXPECT_EQ(Events(), std::vector<std::string>{"read ok 4 cket"});
    transport->CompleteReceive(StunPacketType::ApplicationData, "CUT-SHORT", Broken());
    // No read is parked at this point, so the STUN handler alone hears of the failure. The router
    // keeps the cause for the read that follows.
    EXPECT_EQ(Events(), std::vector<std::string>{"stun Error 2 9 " + Eof});
    EXPECT_EQ(router->GetBacklogSize(), 0u);
    Read(16);
    EXPECT_EQ(Events(), std::vector<std::string>{"read " + Eof + " 0 "});
}

TEST_F(TcpRouterFixture, RegressionASecondParkedReadReplacesTheFirstWhoseHandlerIsLost)
{
    router->EnableApplicationData();
    // Neither a handler nor Start is needed here: with application data enabled, the first read
    // arms the receive itself.
    Read(4);
    Read(4);
    // One line appears, and it belongs to the second read, turned away with already_started. The
    // first is untouched and gets the bytes below.
    EXPECT_EQ(Events(), std::vector<std::string>{"read " + ErrorText(boost::asio::error::already_started) + " 0 "});
    transport->CompleteReceive(StunPacketType::ApplicationData, "abcd");
    EXPECT_EQ(Events(), std::vector<std::string>{"read ok 4 abcd"}) << "the first read keeps its place";
}

TEST_F(TcpRouterFixture, RegressionSendsQueuedWhenTheRouterIsDroppedNeverComplete)
{
    router->EnableApplicationData();
    SendStun(StunBytes());
    Write("data");
    Shutdown();
    Read(4);
    // The STUN message is with the transport, while the write and the shutdown still wait in the
    // router's queue. Dropping the router therefore has to complete one send in flight, two queued
    // operations and a parked read.
    EXPECT_EQ(transport->sends.size(), 1u);
    router.reset();
    EXPECT_TRUE(events.empty()) << "completed inside the destructor";
    // A STUN sender gets the failure code along with the cause; the write, the shutdown and the
    // read get the cause alone. The sending operations complete in call order, and the parked read
    // comes last.
    const std::string aborted = std::to_string(static_cast<int>(StunFailureCode::TransportSendFailed)) + " " + Aborted;
    EXPECT_EQ(Events(), (std::vector<std::string>{"sent stun " + aborted + " 0", "wrote " + Aborted + " 0",
                                                  "shut " + Aborted, "read " + Aborted + " 0 "}));
    // The transport's late completion finds the router gone and calls nothing more.
    transport->CompleteSend();
    EXPECT_TRUE(Events().empty());
}

TEST_F(TcpRouterFixture, SendingOperationsReachTheTransportOneAtATimeInCallOrder)
{
    SendStun("S1");
    Write("W1");
    Shutdown();
    SendStun("S2");
    // Four operations are queued but one has reached the transport. The next goes out after the
    // current one completes, which keeps the bytes of two messages from mixing on the stream.
    EXPECT_EQ(transport->seen, std::vector<std::string>{"stun S1"});
    for (int i = 0; i < 4; ++i)
    {
        // Completing a send posts work to the service; the drain lets the router see it and hand
        // over the next operation. It takes no events, so all four lines are still there for the
        // comparison below.
        transport->CompleteSend();
        DrainService(service);
    }
    EXPECT_EQ(transport->seen, (std::vector<std::string>{"stun S1", "data W1", "shutdown", "stun S2"}));
    EXPECT_EQ(Events(), (std::vector<std::string>{"sent stun ok 2", "wrote ok 2", "shut ok", "sent stun ok 2"}));
}

TEST_F(TcpRouterFixture, AfterTheStreamBreaksForSendingEveryLaterSendFailsWithoutReachingTheTransport)
{
    Write("W1");
    SendStun("S1");
    Shutdown();
    const boost::system::error_code reset = boost::asio::error::connection_reset;
    // The failure has scope Remote, so it ends sending for good. S1 and the shutdown are still
    // queued and complete with the same cause without being tried; compare the refusal in the next
    // test, which leaves the queue running.
    transport->CompleteSend(Broken(reset));
    EXPECT_EQ(Events(), (std::vector<std::string>{"wrote " + ErrorText(reset) + " 0", "sent stun 9 " +
                                                  ErrorText(reset) + " 0", "shut " + ErrorText(reset)}));
    // A send begun after the break gets the remembered cause as well, again through the service
    // and not inside the call.
    SendStun("S2");
    EXPECT_TRUE(events.empty()) << "completed inside the call";
    EXPECT_EQ(Events(), std::vector<std::string>{"sent stun 9 " + ErrorText(reset) + " 0"});
    EXPECT_EQ(transport->seen, std::vector<std::string>{"data W1"});
}

// The raw TCP transport refuses every write (scope Message): that refusal is the
// write's own, and the STUN messages after it still go out.
TEST_F(TcpRouterFixture, RegressionARefusedWriteEndsStunOnTheConnection)
{
    Write("W1");
    SendStun("S1");
    transport->CompleteSend(Refused());
    DrainService(service);
    EXPECT_EQ(transport->seen, (std::vector<std::string>{"data W1", "stun S1"}));
    transport->CompleteSend();
    // The refusal carries no cause, so the writer's error is the failure code itself, in the
    // stun_failure category.
    EXPECT_EQ(Events(), (std::vector<std::string>{"wrote stun_failure:7 0", "sent stun ok 2"}));
}

TEST_F(TcpRouterFixture, AStunMessageForAHandlerThatIsGoneIsDroppedAndNotReceivedAgain)
{
    WithHandler();
    router->Start();
    // Drops the fixture's reference while a receive is in progress. The router does not keep its
    // handler alive, so the message that arrives next finds nobody to take it.
    protocol.reset();
    transport->CompleteReceive(StunPacketType::Stun, StunBytes());
    EXPECT_TRUE(Events().empty());
    // With the handler gone and no read parked there is no reason left to receive, and the router
    // stops instead of reading and dropping bytes.
    EXPECT_FALSE(transport->Receiving());
    router->EnableApplicationData();
    Read(4);
    EXPECT_TRUE(transport->Receiving()) << "a read arms it again";
}

TEST_F(TcpRouterFixture, CloseAbortAndReclaimGoStraightToTheTransport)
{
    SendStun("S1");
    router->Close();
    router->Abort();
    bool reclaimed = false;
    router->Reclaim([&] { reclaimed = true; });
    // S1 has not completed, yet close, abort and reclaim are already in the transport's record.
    // They pass by the send queue, so a send that is stuck cannot hold up the end of the
    // connection.
    EXPECT_EQ(transport->seen, (std::vector<std::string>{"stun S1", "close", "abort", "reclaim"}));
    DrainService(service);
    EXPECT_TRUE(reclaimed);
    EXPECT_EQ(router->GetDescription(), transport->GetDescription());
    EXPECT_EQ(router->GetRemoteEndPoint(), transport->GetRemoteEndPoint());
    EXPECT_EQ(router->GetLocalEndPoint(), transport->GetLocalEndPoint());
}

} // namespace
