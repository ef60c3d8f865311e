/*
 * Checks two outbound message queues against a connection whose sends finish when the test says
 * so. One, held by the SenderQueues fixture, stands in front of the transaction manager and hands
 * entries over when the service runs; the other wraps a connection directly and sends at once when
 * idle. Both are expected to keep one send in flight and take the next after a completion, failed
 * or not. Completions are posted, so a test calls CompleteNext() and then runs the service before
 * it looks at the result.
 */
#include "Endpoint/Dispatch/QueuedEndpointMessageSender.h"

#include "Endpoint/Dispatch/EndpointMessageSenderQueued.h"
#include "Endpoint/Dispatch/ScriptedEndpointConnection.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace {

using boost::chrono::nanoseconds;
using boost::chrono::seconds;

const EndpointAddress kPeer(EndpointAddressType::Static, "peer");

// The descriptor points into text, which the tests pass as a temporary that lives until the end of
// the calling statement, so the bytes may not be read through it later.
Utility::SerializableBuffer Text(const std::string& text)
{
    return Utility::SerializableBuffer(Utility::ConstBufferDescriptor(text.data(), text.size()));
}

std::string ContentOf(const Testing::ScriptedEndpointConnection::Sent& sent)
{
    // Record() sets request for request messages and leaves it null for the other kinds, so only
    // request entries may come here.
    const Utility::SimpleBuffer& content = *sent.request->GetContent();
    return std::string(reinterpret_cast<const char*>(content.GetData()), content.GetSize());
}

class SenderQueues : public Testing::ScriptedConnectionFixture
{
protected:
    SenderQueues()
        : ScriptedConnectionFixture(EndpointAddressType::Static)
        , queued(boost::make_shared<QueuedEndpointMessageSender>(service, manager))
    {
        // A send now stays in flight until CompleteNext(), which lets a test look at what waits
        // behind it.
        connection->holdCompletions = true;
    }

    ~SenderQueues() override { queued.reset(); }

    boost::shared_ptr<QueuedEndpointMessageSender> queued;
};

TEST_F(SenderQueues, QueuedSenderKeepsOrderWithOneSendInFlight)
{
    const EndpointMessageId first = queued->AsyncSendRequest(kPeer, "t", "s", Text("one"));
    // The buffer below is built over this string's bytes. Overwriting them after the call shows
    // whether the queue still reads them: the content sent later has to be "two", not "TWO".
    std::string changing = "two";
    const Utility::SerializableBuffer two(Utility::ConstBufferDescriptor(changing.data(), changing.size()));
    const EndpointMessageId second = queued->AsyncSendRequest(kPeer, "t", "s", two);
    changing = "TWO"; // taken when queued
    queued->AsyncSendAcknowledgement(kPeer, first);
    EXPECT_TRUE(connection->sent.empty()) << "the caller's thread never sends";
    Drain();
    ASSERT_EQ(connection->sent.size(), 1u);
    EXPECT_EQ(connection->sent[0].id, first);
    EXPECT_EQ(ContentOf(connection->sent[0]), "one");
    connection->CompleteNext();
    Drain();
    ASSERT_EQ(connection->sent.size(), 2u);
    EXPECT_EQ(connection->sent[1].id, second);
    EXPECT_EQ(ContentOf(connection->sent[1]), "two");
    // A failed send is logged and the queue goes on.
    connection->CompleteNext(boost::asio::error::connection_reset);
    Drain();
    ASSERT_EQ(connection->sent.size(), 3u);
    EXPECT_EQ(connection->sent[2].kind, "acknowledgement");
    EXPECT_EQ(connection->sent[2].id, first);
}

TEST_F(SenderQueues, ResultTimeoutStartsWhenTheRequestIsHandedOver)
{
    std::vector<IO::RuntimeClock::duration> failures;
    queued->AsyncSendRequest(kPeer, "t", "s", Text("blocker"));
    queued->AsyncSendRequestExpectingResult(
        kPeer, "t", "s", Text("waits"),
        EndpointErrorHandler(owner, [&](const EndpointAddress&, const EndpointMessageId&,
                                        const boost::system::error_code&) {
            failures.push_back(IO::RuntimeClock::now() - start);
        }),
        seconds(15), EndpointResultHandler());
    Drain();
    // The first request is still in flight, so the second spends these two seconds waiting in the
    // queue, and they must not count against its 15.
    clock.Advance(seconds(2));
    connection->CompleteNext();
    Drain();
    ASSERT_EQ(connection->sent.size(), 2u);
    // Handed over at 2 s, the request is due to fail at 2 + 15 = 17 s, and one nanosecond earlier
    // there must be no failure. A timeout counted from queueing would have fired at 15 s.
    clock.Advance(seconds(15) - nanoseconds(1));
    RunUntil([&] { return !failures.empty(); });
    EXPECT_TRUE(failures.empty());
    clock.Advance(nanoseconds(1));
    RunUntil([&] { return !failures.empty(); });
    EXPECT_EQ(failures, std::vector<IO::RuntimeClock::duration>{seconds(17)});
}

// Named after the fault: entries still waiting in a dropped queued sender were lost
// without a trace.
TEST_F(SenderQueues, DroppedQueuedSenderStillSendsItsWaitingEntries)
{
    queued->AsyncSendRequest(kPeer, "t", "s", Text("a"));
    Drain();
    queued->AsyncSendRequest(kPeer, "t", "s", Text("b"));
    queued->AsyncSendRequest(kPeer, "t", "s", Text("c"));
    queued.reset();
    // CompleteNext() takes a completion off before posting it, and posted handlers do not run
    // until Drain(), so the loop ends once those held now are gone.
    while (connection->HeldCompletions() > 0)
        connection->CompleteNext();
    Drain();
    // The manager's own queue below keeps them in order.
    ASSERT_EQ(connection->sent.size(), 3u);
    EXPECT_EQ(ContentOf(connection->sent[1]), "b");
    EXPECT_EQ(ContentOf(connection->sent[2]), "c");
}

TEST(EndpointMessageSenderQueued, InnerSenderSeesOneSendAtATimeInOrderAndHandlersRunFirst)
{
    boost::asio::io_service service;
    const auto inner = boost::make_shared<Testing::ScriptedEndpointConnection>(service);
    inner->holdCompletions = true;
    boost::shared_ptr<EndpointMessageSenderQueued> queue = EndpointMessageSenderQueued::Create(inner);
    std::vector<std::string> events;
    const auto send = [&](std::uint8_t n) {
        // The first byte is n and the other fifteen are zero, so the id recorded by the connection
        // tells which send it was.
        std::uint8_t bytes[16] = {n};
        queue->AsyncSendAcknowledgementMessage(
            boost::make_shared<EndpointAcknowledgementMessage>(kPeer, kPeer,
                                                               EndpointMessageId(Utility::ConstBufferDescriptor(bytes, 16), 0, 16)),
            [&events, n](const boost::system::error_code& e) {
                events.push_back("done " + std::to_string(n) + (e ? " failed" : ""));
            });
    };
    send(1);
    EXPECT_EQ(inner->sent.size(), 1u) << "an idle queue sends at once";
    send(2);
    send(3);
    EXPECT_EQ(inner->sent.size(), 1u);
    // The decorator may go: the sends already requested still go out.
    queue.reset();
    inner->CompleteNext(boost::asio::error::broken_pipe);
    service.run();
    EXPECT_EQ(inner->sent.size(), 2u);
    inner->CompleteNext();
    // The last run() returned for lack of work, since a held completion is nothing the service
    // knows of, and that leaves the service stopped. Without restart() the next run() would return
    // at once.
    service.restart();
    service.run();
    inner->CompleteNext();
    service.restart();
    service.run();
    ASSERT_EQ(inner->sent.size(), 3u);
    EXPECT_EQ(inner->sent[2].id.GetData()[0], 3);
    EXPECT_EQ(events, (std::vector<std::string>{"done 1 failed", "done 2", "done 3"}));
}

// Named after the fault: behind a write that did not move, the queue took whatever
// the edge kept asking, without a limit, and the memory was never given back.
TEST(EndpointMessageSenderQueued, ABoundedQueueOverflowsIntoALinkFailureAndCancelsWhatWaitsOnce)
{
    const boost::system::error_code canceled(ECANCELED, boost::system::system_category());
    struct Case
    {
        const char* name;
        std::size_t contentBytes;
        // Sends accepted while one is in flight: the next one overflows.
        std::size_t accepted;
    };
    // The division below rounds down to the whole messages that fit: a limit of 1,000,000 bytes,
    // for example, would give 3, as 900,000 fit and 1,200,000 do not.
    const std::size_t large = 300 * 1000;
    const Case cases[] = {
        {"messages", 0, EndpointMessageSenderQueued::MaximumQueuedMessages},
        {"bytes", large, EndpointMessageSenderQueued::MaximumQueuedBytes / large},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        boost::asio::io_service service;
        const auto inner = boost::make_shared<Testing::ScriptedEndpointConnection>(service);
        inner->holdCompletions = true;
        int overflows = 0;
        const boost::shared_ptr<EndpointMessageSenderQueued> queue =
            EndpointMessageSenderQueued::Create(inner, [&overflows] { ++overflows; });
        std::vector<boost::system::error_code> results;
        const std::string content(c.contentBytes, 'x');
        const auto send = [&] {
            queue->AsyncSendResultMessage(
                boost::make_shared<EndpointResultMessage>(kPeer, kPeer, EndpointMessageId(),
                                                          Utility::ConstBufferDescriptor(content.data(), content.size())),
                [&results](const boost::system::error_code& e) { results.push_back(e); });
        };
        // The first send goes straight to the link and the others wait behind it, but it counts
        // toward the limit too: with accepted at 3, one is in flight, two wait and the fourth
        // overflows.
        for (std::size_t i = 0; i < c.accepted; ++i)
            send();
        service.run();
        EXPECT_EQ(overflows, 0);
        EXPECT_TRUE(results.empty());
        send();
        // Checked before the service runs again, so the overflow callback has to come from within
        // the send itself.
        EXPECT_EQ(overflows, 1);
        EXPECT_TRUE(results.empty()) << "the cancelled sends complete later, never inline";
        service.restart();
        // With accepted at 3, the two that waited and the one that overflowed make three
        // cancellations; the send in flight is not among them.
        service.run();
        // Every message that waited and the one that overflowed, once each.
        EXPECT_EQ(results, std::vector<boost::system::error_code>(c.accepted, canceled));
        ASSERT_EQ(inner->sent.size(), 1u) << "only the send in flight reached the link";
        // The link's end completes the send in flight; the queue then carries on.
        inner->CompleteNext(canceled);
        service.restart();
        service.run();
        EXPECT_EQ(results.size(), c.accepted + 1);
        EXPECT_EQ(results.back(), canceled);
        // An overflow does not close the queue. Idle again, it has to pass this send on at once,
        // or CompleteNext() would throw for want of a held send.
        send();
        inner->CompleteNext();
        service.restart();
        service.run();
        EXPECT_EQ(inner->sent.size(), 2u);
        EXPECT_EQ(results.back(), boost::system::error_code());
        EXPECT_EQ(overflows, 1);
    }
}

} // namespace
} // namespace Endpoint
} // namespace Tavrin
