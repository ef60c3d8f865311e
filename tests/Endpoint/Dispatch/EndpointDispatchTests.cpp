// The dispatch over a scripted connection: processor, transaction manager, handler
// registry, our address, on one I/O service driven by the test and the manual clock.
#include "Endpoint/Dispatch/EndpointTransactionManager.h"

#include "Endpoint/Wire/EdgeErrorCode.h"
#include "Endpoint/Wire/EndpointErrorCategory.h"
#include "Endpoint/Events/EndpointEventMediator.h"
#include "Endpoint/Dispatch/EndpointIncomingMessageProcessor.h"
#include "Endpoint/Dispatch/EndpointMessageHandlerRegistry.h"
#include "Endpoint/Dispatch/OurEndpointAddressManager.h"
#include "Endpoint/Dispatch/ScriptedEndpointConnection.h"
#include "Endpoint/ServiceDriving.h"
#include "Support/ManualClock.h"
#include "Support/ProcessLogCapture.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace {

using boost::chrono::nanoseconds;
using boost::chrono::seconds;

const EndpointAddress kPeer(EndpointAddressType::Multi, "peer", "2");
const EndpointAddress kThird(EndpointAddressType::Multi, "intruder", "9");
const Utility::SerializableBuffer kEmpty{Utility::ConstBufferDescriptor()};

// Sets the first byte and leaves the other fifteen zero, so two ids differ exactly when their
// arguments do, and their byte order is the order of the arguments: Id(0x10) comes before
// Id(0x7f).
EndpointMessageId Id(std::uint8_t first)
{
    std::uint8_t bytes[16] = {first};
    return EndpointMessageId(Utility::ConstBufferDescriptor(bytes, 16), 0, 16);
}

// One callback as the test saw it. Acknowledgements and results carry a default, successful error
// code, and a send report carries the empty address because its callback names no sender. The time
// is counted from the fixture's start on the runtime clock, which lets a test compare it with a
// timeout directly.
struct Heard
{
    std::string what;
    EndpointAddress from;
    EndpointMessageId id;
    boost::system::error_code error;
    IO::RuntimeClock::duration at;
};

// Puts a processor on top of the scripted connection. The handlers made here append to one list,
// so a test can check the order of callbacks across their kinds as well as their number.
class EdgeDispatch : public Testing::ScriptedConnectionFixture
{
protected:
    EdgeDispatch()
        : ScriptedConnectionFixture(EndpointAddressType::Multi)
        , processor(EndpointIncomingMessageProcessor::Create(connection, manager, registry))
    {
        Testing::ProcessLogCapture::Instance();
        processor->Start();
    }

    ~EdgeDispatch() override
    {
        // Both calls belong in this body, while processor and heard still exist. The handlers
        // capture this, and one that ran after the members were destroyed would append to a dead
        // vector.
        processor->Stop();
        Finish();
    }

    IO::RuntimeClock::duration Now() const { return IO::RuntimeClock::now() - start; }

    EndpointErrorHandler ErrorHandler()
    {
        return EndpointErrorHandler(owner, [this](const EndpointAddress& from, const EndpointMessageId& id,
                                                  const boost::system::error_code& error) {
            heard.push_back(Heard{"error", from, id, error, Now()});
        });
    }
    EndpointAcknowledgementHandler AcknowledgementHandler()
    {
        return EndpointAcknowledgementHandler(owner, [this](const EndpointAddress& from, const EndpointMessageId& id) {
            heard.push_back(Heard{"acknowledgement", from, id, {}, Now()});
        });
    }
    EndpointResultHandler ResultHandler()
    {
        return EndpointResultHandler(owner, [this](const EndpointAddress& from, const EndpointMessageId& id,
                                                   const boost::shared_ptr<Utility::SimpleBuffer>&) {
            heard.push_back(Heard{"result", from, id, {}, Now()});
        });
    }
    EndpointSendHandler SendHandler()
    {
        return EndpointSendHandler(owner, [this](const EndpointMessageId& id, const boost::system::error_code& error) {
            heard.push_back(Heard{"sent", EndpointAddress::Empty(), id, error, Now()});
        });
    }

    // Sends to kPeer with an empty send handler, so the send itself adds nothing to heard and what
    // is recorded comes from an answer, a timeout or a disconnect. Without an id from the caller
    // the manager supplies one; the returned id is what a test puts into its scripted answers.
    EndpointMessageId Request(const ITransactionalEndpointMessageSender::Duration& ack,
                              const ITransactionalEndpointMessageSender::Duration& result,
                              const boost::optional<EndpointMessageId>& id = boost::none)
    {
        return manager->AsyncSendRequestExpectingAcknowledgementAndResult(
            kPeer, id, "topic", "sub", kEmpty, EndpointSendHandler(), ErrorHandler(), ack, AcknowledgementHandler(),
            result, ResultHandler());
    }

    // Flattens the records to text for whole-list comparison. The error value is added only when
    // it is set, so a success reads "result" and a failure with value 1 reads "error 1".
    std::vector<std::string> Heards() const
    {
        std::vector<std::string> out;
        for (const Heard& h : heard)
            out.push_back(h.what + (h.error ? " " + std::to_string(h.error.value()) : std::string()));
        return out;
    }

    boost::shared_ptr<EndpointIncomingMessageProcessor> processor;
    std::vector<Heard> heard;
};

// The flags come in the order acknowledgement required, then result expected. The id is Id(7) each
// time, which tests may use to match the answer to its request.
EndpointRequestMessagePtr Incoming(bool ack, bool isRequest, const std::string& subtopic = "sub")
{
    return boost::make_shared<EndpointRequestMessage>(kPeer, EndpointAddress(EndpointAddressType::Multi, "agent-1", "1"),
                                                      Id(7), ack, isRequest, "topic", subtopic,
                                                      boost::make_shared<Utility::SimpleBuffer>());
}

TEST_F(EdgeDispatch, AcknowledgementGoesOutBeforeTheHandlerRuns)
{
    // Starts at a value that is neither 0 nor 1, so the check below fails both when the handler
    // runs before the acknowledgement is sent and when it never runs.
    std::size_t sentWhenHandled = 99;
    registry->SetRequestHandler("topic", "sub",
                                EndpointRequestHandler(owner, [&](const EndpointAddress&, const EndpointMessageId&,
                                                                  const std::string&, const std::string&,
                                                                  const boost::shared_ptr<Utility::SimpleBuffer>&) {
                                    sentWhenHandled = connection->sent.size();
                                }));
    connection->Deliver(Incoming(true, true));
    Drain();
    EXPECT_EQ(sentWhenHandled, 1u);
    ASSERT_EQ(connection->sent.size(), 1u);
    EXPECT_EQ(connection->sent[0].kind, "acknowledgement");
    EXPECT_EQ(connection->sent[0].to, kPeer);
    EXPECT_EQ(connection->sent[0].id, Id(7));
    EXPECT_TRUE(connection->HasPendingReceive());
}

enum class Handler
{
    Absent,
    Returns,
    ThrowsSerialization,
    ThrowsOther,
};

TEST_F(EdgeDispatch, ProtocolAnswersFollowTheDecisionTableAndReceivingGoesOn)
{
    // A row gives what the sender asked for, what the handler does, and the full list of messages
    // that must go out, in order. With a handler present, a required acknowledgement goes out
    // first and a throw adds the error "bad" if the sender asked for either answer. Without a
    // handler, "unavailable" replaces the acknowledgement. A sender that asked for neither gets
    // nothing, even when the handler throws.
    struct Case
    {
        bool expectsResult;
        bool requiresAcknowledgement;
        Handler handler;
        std::vector<std::string> sent;
    };
    // Written in the form the loop below builds from a sent message: kind, error category, error
    // code.
    const std::string bad = "error tavrin.edge.channel 1";
    const std::string unavailable = "error tavrin.edge.channel 3";
    const Case cases[] = {
        {true, true, Handler::Returns, {"acknowledgement"}},
        {false, true, Handler::Returns, {"acknowledgement"}},
        {true, true, Handler::ThrowsSerialization, {"acknowledgement", bad}},
        {false, true, Handler::ThrowsSerialization, {"acknowledgement", bad}},
        {true, false, Handler::Returns, {}},
        {true, false, Handler::ThrowsSerialization, {bad}},
        {false, false, Handler::Returns, {}},
        {false, false, Handler::ThrowsSerialization, {}},
        {true, true, Handler::Absent, {unavailable}},
        {true, false, Handler::Absent, {unavailable}},
        {false, true, Handler::Absent, {unavailable}},
        {false, false, Handler::Absent, {}},
        // Whatever a handler throws is answered like unreadable content.
        {true, false, Handler::ThrowsOther, {bad}},
        {false, true, Handler::ThrowsOther, {"acknowledgement", bad}},
    };
    Handler current = Handler::Absent;
    // One handler serves the rows that have one and looks up its behaviour in current, which the
    // loop sets before each delivery. Rows marked Absent use the subtopic "absent" instead, for
    // which nothing is registered.
    registry->SetRequestHandler("topic", "present",
                                EndpointRequestHandler(owner, [&](const EndpointAddress&, const EndpointMessageId&,
                                                                  const std::string&, const std::string&,
                                                                  const boost::shared_ptr<Utility::SimpleBuffer>&) {
                                    if (current == Handler::ThrowsSerialization)
                                        throw Utility::SerializationException(TAVRIN_SOURCE_LOCATION);
                                    // An int does not derive from std::exception, so only a
                                    // catch-all around the handler call can turn it into an
                                    // answer.
                                    if (current == Handler::ThrowsOther)
                                        throw 42;
                                }));
    for (const Case& c : cases)
    {
        current = c.handler;
        // Cleared for each row, since the comparison covers everything sent since the delivery.
        connection->sent.clear();
        connection->Deliver(Incoming(c.requiresAcknowledgement, c.expectsResult,
                                     c.handler == Handler::Absent ? "absent" : "present"));
        Drain();
        std::vector<std::string> sent;
        for (const auto& s : connection->sent)
            sent.push_back(s.kind + (s.error ? " " + s.error->GetCategory() + " " + std::to_string(s.error->GetCode())
                                             : std::string()));
        EXPECT_EQ(sent, c.sent) << "result " << c.expectsResult << " ack " << c.requiresAcknowledgement << " handler "
                                << static_cast<int>(c.handler);
        // Stops the test rather than noting a failure, because the later rows depend on the
        // connection still waiting for a message.
        ASSERT_TRUE(connection->HasPendingReceive()) << "receiving stopped";
    }
}

// Two requests leave at 0 s, each with 5 s for the acknowledgement and 15 s for the result; only
// the second is acknowledged, at 2 s. The first must fail at 5 s and the second at 15 s. The
// result time therefore runs from the request: counted from the acknowledgement it would end at 17
// s.
TEST_F(EdgeDispatch, AcknowledgementAndResultTimeoutsReportTheirCodesAtTheExactTimes)
{
    const EndpointMessageId silent = Request(seconds(5), seconds(15));
    const EndpointMessageId acknowledged = Request(seconds(5), seconds(15));
    Drain();
    clock.Advance(seconds(2));
    connection->Deliver(boost::make_shared<EndpointAcknowledgementMessage>(kPeer, ours->GetOurAddress(), acknowledged));
    Drain();
    // Brings the clock to one nanosecond before 5 s, so a timer that fires even slightly early is
    // caught.
    clock.Advance(seconds(3) - nanoseconds(1));
    // The condition describes the wrong outcome, a second callback. The check after it confirms
    // that the acknowledgement from 2 s is still the only entry.
    RunUntil([&] { return heard.size() > 1; });
    ASSERT_EQ(Heards(), std::vector<std::string>{"acknowledgement"});
    clock.Advance(nanoseconds(1));
    RunUntil([&] { return heard.size() == 2; });
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].id, silent);
    EXPECT_EQ(heard[1].error, MakeEndpointErrorCode(EndpointErrorCode::AcknowledgementTimeout));
    EXPECT_EQ(heard[1].at, seconds(5));
    // No message arrived for a timeout, so the address reported is the destination of the request.
    EXPECT_EQ(heard[1].from, kPeer);
    // One nanosecond short of 15 s, the result deadline of the acknowledged request.
    clock.Advance(seconds(10) - nanoseconds(1));
    RunUntil([&] { return heard.size() > 2; });
    EXPECT_EQ(heard.size(), 2u);
    clock.Advance(nanoseconds(1));
    RunUntil([&] { return heard.size() == 3; });
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_EQ(heard[2].id, acknowledged);
    EXPECT_EQ(heard[2].error, MakeEndpointErrorCode(EndpointErrorCode::ResultTimeout));
    EXPECT_EQ(heard[2].at, seconds(15));
    EXPECT_EQ(manager->GetPendingCount(), 0u);
    // The acknowledgement timer's expiry ended the first transaction: no code 3 for it.
    clock.Advance(seconds(60));
    // The clock now stands at 75 s, well past the 15 s at which the first request's result timer
    // would have fired had it been left running.
    RunUntil([&] { return heard.size() > 3; });
    EXPECT_EQ(heard.size(), 3u);
}

TEST_F(EdgeDispatch, DisconnectFailsEveryPendingTransactionInIdOrder)
{
    // The ids are handed over out of order, as 0x90, 0x10, 0x7f, so reporting in the order of
    // sending would fail the test. 0x7f and 0x90 lie on either side of 0x80: a comparison of
    // signed bytes would put 0x90 first.
    Request(seconds(0), seconds(30), Id(0x90));
    // Acknowledged, but still awaiting its result.
    Request(seconds(5), seconds(30), Id(0x10));
    Request(seconds(0), seconds(30), Id(0x7f));
    Drain();
    connection->Deliver(boost::make_shared<EndpointAcknowledgementMessage>(kPeer, ours->GetOurAddress(), Id(0x10)));
    Drain();
    // Removes the acknowledgement recorded for Id(0x10), so the three entries checked below are
    // the disconnect's alone.
    heard.clear();
    mediator->NotifyDisconnected();
    Drain();
    ASSERT_EQ(heard.size(), 3u);
    const std::uint8_t order[] = {0x10, 0x7f, 0x90};
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(heard[i].id, Id(order[i]));
        EXPECT_EQ(heard[i].error, MakeEndpointErrorCode(EndpointErrorCode::ConnectionNotOpen));
    }
    EXPECT_EQ(manager->GetPendingCount(), 0u);
}

// Named after the fault: an answer from any address ended the transaction, so another
// endpoint could answer a request in the destination's name.
TEST_F(EdgeDispatch, AnswerFromAThirdAddressIsIgnoredAndLogged)
{
    const EndpointMessageId id = Request(seconds(5), seconds(15));
    Drain();
    // The captured log may already hold lines from before this point, so the search below starts
    // at the current end.
    const std::size_t before = Testing::ProcessLogCapture::Instance().Lines().size();
    connection->Deliver(boost::make_shared<EndpointAcknowledgementMessage>(kThird, ours->GetOurAddress(), id));
    Drain();
    connection->Deliver(boost::make_shared<EndpointResultMessage>(kThird, ours->GetOurAddress(), id,
                                                                  boost::make_shared<Utility::SimpleBuffer>()));
    Drain();
    connection->Deliver(boost::make_shared<EndpointErrorMessage>(kThird, ours->GetOurAddress(), id, "generic", 72,
                                                                 "Connection timed out", ""));
    Drain();
    EXPECT_TRUE(heard.empty());
    // The transaction must survive all three foreign answers, with its timers and handlers intact
    // for the real one.
    EXPECT_EQ(manager->GetPendingCount(), 1u);
    const std::vector<std::string> lines = Testing::ProcessLogCapture::Instance().Lines();
    std::size_t ignored = 0;
    for (std::size_t i = before; i < lines.size(); ++i)
        if (lines[i].find("[TransactionManager] Ignoring answer to " + id.ToString() + " from intruder:9") !=
            std::string::npos)
            ++ignored;
    // One line for each kind of answer: acknowledgement, result and error each have to check the
    // sender.
    EXPECT_EQ(ignored, 3u);
    // The same id from the address the request went to is accepted. No acknowledgement came before
    // it, so the result alone ends the transaction, including its wait for the acknowledgement.
    connection->Deliver(boost::make_shared<EndpointResultMessage>(kPeer, ours->GetOurAddress(), id,
                                                                  boost::make_shared<Utility::SimpleBuffer>()));
    Drain();
    EXPECT_EQ(Heards(), std::vector<std::string>{"result"});
    EXPECT_EQ(manager->GetPendingCount(), 0u);
}

TEST_F(EdgeDispatch, ErrorAnswerArrivesTranslated)
{
    const EndpointMessageId id = Request(seconds(0), seconds(15));
    Drain();
    connection->Deliver(
        boost::make_shared<EndpointErrorMessage>(kPeer, ours->GetOurAddress(), id, "generic", 72, "timed out", ""));
    Drain();
    ASSERT_EQ(heard.size(), 1u);
    // The number on the wire is not the platform's errno (ETIMEDOUT is 110 on Linux), so passing
    // 72 through unchanged would fail there. Comparing with the errc value tests the meaning
    // rather than a raw number.
    EXPECT_EQ(heard[0].error, boost::system::errc::timed_out);
}

// Named after the fault: a request that awaited nothing stayed in the table until
// the connection dropped.
TEST_F(EdgeDispatch, RequestThatAwaitsNothingLeavesNoRecord)
{
    manager->AsyncSendRequest(kPeer, boost::none, "topic", "sub", kEmpty, SendHandler());
    Drain();
    EXPECT_EQ(manager->GetPendingCount(), 0u);
    ASSERT_EQ(connection->sent.size(), 1u);
    // With neither answer wanted, the message goes out with both flags off, so by the table above
    // the receiver stays silent about it.
    EXPECT_FALSE(connection->sent[0].request->IsRequest());
    EXPECT_FALSE(connection->sent[0].request->GetRequiresAcknowledgement());
    EXPECT_EQ(Heards(), std::vector<std::string>{"sent"});
}

// Named after the fault: a failed send was reported, then reported again by the
// time-out or the disconnect.
TEST_F(EdgeDispatch, FailedSendIsReportedOnce)
{
    // Makes the scripted connection report this error for the send.
    connection->sendResult = boost::asio::error::connection_reset;
    manager->AsyncSendRequestExpectingResult(kPeer, boost::none, "topic", "sub", kEmpty, SendHandler(), ErrorHandler(),
                                             seconds(15), ResultHandler());
    Drain();
    EXPECT_EQ(manager->GetPendingCount(), 0u);
    // Sets off both later sources of a report: the disconnect, and a clock moved 20 s on, past the
    // 15 s result timeout. Either would add a third entry if the failed send had left its record
    // behind.
    mediator->NotifyDisconnected();
    clock.Advance(seconds(20));
    RunUntil([&] { return heard.size() > 2; });
    std::vector<std::string> got = Heards();
    // The send handler and the error handler each hear of the failure once; sorting keeps their
    // relative order out of the check.
    std::sort(got.begin(), got.end());
    const std::string reset = std::to_string(boost::asio::error::connection_reset);
    EXPECT_EQ(got, (std::vector<std::string>{"error " + reset, "sent " + reset}));
}

// Named after the fault: with no acknowledgement handler the arrived acknowledgement
// left its timer running, which then failed the acknowledged request.
TEST_F(EdgeDispatch, ArrivedAcknowledgementStopsItsTimerWithoutAnAcknowledgementHandler)
{
    const EndpointMessageId id = manager->AsyncSendRequestExpectingAcknowledgement(
        kPeer, boost::none, "topic", "sub", kEmpty, EndpointSendHandler(), ErrorHandler(), seconds(5),
        EndpointAcknowledgementHandler());
    Drain();
    clock.Advance(seconds(1));
    connection->Deliver(boost::make_shared<EndpointAcknowledgementMessage>(kPeer, ours->GetOurAddress(), id));
    Drain();
    // The clock reaches 11 s, beyond the 5 s acknowledgement timeout. The error handler is set, so
    // a timer still running would leave an entry in heard.
    clock.Advance(seconds(10));
    RunUntil([&] { return !heard.empty(); });
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(manager->GetPendingCount(), 0u);
}

// Named after the fault: the record of a request that awaited only its
// acknowledgement stayed in the table once that had come, until a disconnect failed
// the acknowledged request with ConnectionNotOpen; on a long-lived link the table grew.
TEST_F(EdgeDispatch, AcknowledgementOnlyRequestsLeaveTheTableOnTheirAcknowledgement)
{
    const EndpointMessageId onlyAcknowledgement = manager->AsyncSendRequestExpectingAcknowledgement(
        kPeer, boost::none, "topic", "sub", kEmpty, EndpointSendHandler(), ErrorHandler(), seconds(5),
        AcknowledgementHandler());
    // Serves as the contrast: it gets the same acknowledgement but has to stay in the table,
    // because its result is still due.
    const EndpointMessageId alsoResult = Request(seconds(5), seconds(15));
    Drain();
    for (const EndpointMessageId& id : {onlyAcknowledgement, alsoResult})
    {
        connection->Deliver(boost::make_shared<EndpointAcknowledgementMessage>(kPeer, ours->GetOurAddress(), id));
        Drain();
    }
    EXPECT_EQ(Heards(), (std::vector<std::string>{"acknowledgement", "acknowledgement"}));
    EXPECT_EQ(manager->GetPendingCount(), 1u) << "only the request that awaits its result is left";
    mediator->NotifyDisconnected();
    Drain();
    ASSERT_EQ(heard.size(), 3u);
    // The first two entries are the acknowledgements. The disconnect adds one error, for the
    // request that was still waiting.
    EXPECT_EQ(heard[2].id, alsoResult);
    EXPECT_EQ(heard[2].error, MakeEndpointErrorCode(EndpointErrorCode::ConnectionNotOpen));
    EXPECT_EQ(manager->GetPendingCount(), 0u);
}

TEST_F(EdgeDispatch, CallerIdInUseIsRefusedAndTheFirstCarriesOn)
{
    // This request has no send handler, so the "sent 1" expected below can only come from the
    // second one.
    Request(seconds(0), seconds(15), Id(3));
    manager->AsyncSendRequestExpectingResult(kPeer, Id(3), "topic", "sub", kEmpty, SendHandler(), ErrorHandler(),
                                             seconds(15), ResultHandler());
    Drain();
    EXPECT_EQ(connection->sent.size(), 1u);
    std::vector<std::string> got = Heards();
    std::sort(got.begin(), got.end());
    // The refusal reaches both handlers of the second request. Nothing of it goes out, and the one
    // record left belongs to the first, whose answer could otherwise no longer be told apart by
    // id.
    EXPECT_EQ(got, (std::vector<std::string>{"error 1", "sent 1"}));
    EXPECT_EQ(manager->GetPendingCount(), 1u);
}

TEST_F(EdgeDispatch, HundredThousandPendingTransactionsAnsweredLeaveNoRecord)
{
    const std::size_t count = 100000;
    std::vector<EndpointMessageId> ids;
    ids.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        ids.push_back(manager->AsyncSendRequestExpectingResult(kPeer, boost::none, "topic", "sub", kEmpty,
                                                               EndpointSendHandler(), ErrorHandler(), seconds(60),
                                                               ResultHandler()));
    Drain();
    EXPECT_EQ(manager->GetPendingCount(), count);
    const boost::shared_ptr<Utility::SimpleBuffer> content = boost::make_shared<Utility::SimpleBuffer>();
    // Hands the results to the manager directly, leaving the connection and processor out, since
    // this test is about the transaction table and its timers.
    for (const EndpointMessageId& id : ids)
        manager->OnResult(kPeer, id, content);
    Drain();
    EXPECT_EQ(manager->GetPendingCount(), 0u);
    EXPECT_EQ(heard.size(), count);
    // Moves past the 60 s result timeout of every request. A timer that outlived its answer would
    // push the count above 100000.
    clock.Advance(seconds(120));
    Drain();
    EXPECT_EQ(heard.size(), count);
}

TEST_F(EdgeDispatch, ReceiveErrorPostsTheNextReceiveAndStopEndsReceiving)
{
    // The error uses up the outstanding receive, so the processor has to post another or it would
    // hear nothing more.
    connection->DeliverError(boost::asio::error::eof);
    Drain();
    EXPECT_TRUE(connection->HasPendingReceive());
    processor->Start();
    // One receive comes from the fixture's Start() and one from the error. The second Start() must
    // not add a third while one is already outstanding.
    EXPECT_EQ(connection->receives, 2);
    processor->Stop();
    // The receive posted before Stop() is still outstanding and completes with this message. It is
    // still answered, with an error since no handler exists, but no new receive follows.
    connection->Deliver(Incoming(false, true, "absent"));
    Drain();
    EXPECT_EQ(connection->sent.size(), 1u);
    EXPECT_FALSE(connection->HasPendingReceive());
}

} // namespace
} // namespace Endpoint
} // namespace Tavrin
