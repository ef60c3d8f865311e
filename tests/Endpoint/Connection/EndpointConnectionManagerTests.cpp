/*
 * Steps an EndpointConnectionManager through connecting, fail-over, back-off, receiving, sending
 * and stopping, with a fake connector, a fake channel and a manual clock in place of the network
 * and real time. The fixture's io_service runs only when a test drives it, so a test can look at
 * the state between a call and the handlers that call posted. The usual path is Make, Start, then
 * Accept or Refuse to answer the outstanding connect, and Connect bundles the successful case.
 * Outcomes are read from observer events, recorded receives, send completions, counters on the
 * fake channel and captured log lines. A test has to drain the service before it expects a posted
 * result.
 */
#include "Endpoint/Connection/EndpointConnectionManager.h"

#include "Endpoint/Connection/EndpointIdentity.h"
#include "Endpoint/FakeWebSocketConnector.h"
#include "Endpoint/RecordingMessageHandler.h"
#include "Endpoint/ServiceDriving.h"
#include "IO/FakeMessageChannel.h"
#include "Support/ManualClock.h"
#include "Support/ProcessLogCapture.h"
#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace {

using boost::chrono::milliseconds;

const Net::WebSocketUri kPrimary("127.0.0.1", "/", "", 8443, true);
const Net::WebSocketUri kBackup("127.0.0.2", "/", "", 9443, true);
const std::string kId = "6f1c2a9e-3b7d-4c21-9d5e-0a8b7c6d5e4f";
const EndpointAddress kPeer(EndpointAddressType::Static, "peer");

boost::system::error_code SystemError(int value)
{
    // Comparing error codes checks the category as well as the number, so expected errno values
    // have to be built in the system category to match.
    return boost::system::error_code(value, boost::system::system_category());
}

// Puts all notifications into one list, so a test can check their order and that none came twice,
// not just that they happened.
class RecordingObserver : public IEndpointConnectionManagerObserver
{
public:
    std::vector<std::string> events;
    // Grows only on a connect, so its indexes do not line up with those of events.
    std::vector<EndpointAddress> addresses;

    void OnConnected(const EndpointAddress& ours, const Net::WebSocketUri& uri) override
    {
        events.push_back("connected " + uri.ToString());
        addresses.push_back(ours);
    }
    void OnDisconnected() override { events.push_back("disconnected"); }
    void OnConnectFailed() override { events.push_back("connect failed"); }
};

class EdgeConnectionManager : public ::testing::Test
{
protected:
    EdgeConnectionManager()
        : connector(boost::make_shared<Testing::FakeWebSocketConnector>(service))
        , observer(boost::make_shared<RecordingObserver>())
        , receiver(boost::make_shared<Testing::RecordingMessageHandler>())
    {
        // Fetched before any manager is made, as NewestWait and several tests later search the
        // captured lines.
        Testing::ProcessLogCapture::Instance();
    }

    ~EdgeConnectionManager() override
    {
        // A test may end while connected, connecting or waiting to retry. Stopping first ends that
        // work, and the final drain runs the handlers it posted while the fixture's members still
        // exist.
        if (manager)
            manager->Stop();
        manager.reset();
        Testing::DrainService(service);
    }

    // Creates the manager without starting it, so a test can act on the idle state. The default
    // Static type needs no instance line in the reply, which is why Accept() with an empty reply
    // is enough to connect.
    void Make(const std::vector<Net::WebSocketUri>& uris, EndpointAddressType type = EndpointAddressType::Static)
    {
        manager = EndpointConnectionManager::Create(service, uris, false, type, kId, observer, connector);
    }

    void Drain() { Testing::DrainService(service); }

    // Completes the outstanding connect with a fresh channel and the given reply.
    boost::shared_ptr<Testing::FakeMessageChannel> Accept(const std::vector<std::string>& reply = {})
    {
        // Each call makes a new channel and replaces the member, so after a reconnect the tests
        // look at the new connection. The member is set even if the manager turns the reply down,
        // which lets a test check that the channel was left unread.
        channel = boost::make_shared<Testing::FakeMessageChannel>(service);
        connector->Complete(boost::system::error_code(), reply, channel);
        Drain();
        return channel;
    }

    void Refuse()
    {
        // Needs a connect to be outstanding. With one uri in the list this ends the whole round;
        // with two, the drain already starts the connect to the next uri.
        connector->Complete(boost::asio::error::connection_refused);
        Drain();
    }

    void Connect()
    {
        Make({kPrimary});
        manager->Start();
        Accept();
        // The whole event list is compared, so it must be empty before the call. A failed ASSERT
        // leaves only this helper, and the calling test goes on.
        ASSERT_EQ(observer->events, (std::vector<std::string>{"connected wss://127.0.0.1:8443/"}));
    }

    EndpointAcknowledgementMessagePtr Ack(const EndpointAddress& to = kPeer) const
    {
        return boost::make_shared<EndpointAcknowledgementMessage>(EndpointAddress(EndpointAddressType::Static, kId), to,
                                                                  EndpointMessageId());
    }

    EndpointSendCompletion Record(std::vector<boost::system::error_code>& results)
    {
        // The lambda keeps a reference, so the vector must outlive the completion. Tests declare
        // it locally and drain before they return.
        return [&results](const boost::system::error_code& error) { results.push_back(error); };
    }

    // The wait in the newest "Waiting " line, checked against its failure count.
    static long NewestWait(int expectedCount)
    {
        const std::vector<std::string> lines = Testing::ProcessLogCapture::Instance().Lines();
        // Waits from earlier failures remain in the log, so the search runs from the end and takes
        // the first match.
        for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        {
            const std::string start = "D [EndpointConnectionManager] Waiting ";
            if (line->compare(0, start.size(), start) != 0)
                continue;
            const std::string rest = line->substr(start.size());
            // For "Waiting 45000 ms after 2 consecutive connect failures", rest starts at "45000",
            // ms is 5, the tail is compared with the expected count and 45000 is returned. If the
            // marker were absent, substr would throw and the test would fail there.
            const std::string::size_type ms = rest.find(" ms after ");
            EXPECT_EQ(rest.substr(ms), " ms after " + std::to_string(expectedCount) + " consecutive connect failures");
            return std::stol(rest.substr(0, ms));
        }
        ADD_FAILURE() << "no Waiting line";
        return -1;
    }

    // Members are built in this order and destroyed in reverse, so the clock exists before, and
    // outlives, everything that may ask it for the time.
    Testing::ManualClock clock;
    // Must stay above connector, whose initializer in the constructor already uses it.
    boost::asio::io_service service;
    boost::shared_ptr<Testing::FakeWebSocketConnector> connector;
    boost::shared_ptr<RecordingObserver> observer;
    boost::shared_ptr<Testing::RecordingMessageHandler> receiver;
    // Null until the first Accept.
    boost::shared_ptr<Testing::FakeMessageChannel> channel;
    EndpointConnectionManagerPtr manager;
};

TEST(EdgeIdentity, TypeIdAndKeyLinesOfAServiceEndpoint)
{
    // Pins the order of the three lines and the exact key text for the id "x", so a change in how
    // the key is derived shows up here.
    EXPECT_EQ(MakeEndpointIdentityHeaderLines(EndpointAddressType::Service, "x"),
              (std::vector<std::string>{"x-tavrin-endpoint-type: Service", "x-tavrin-endpoint-id: x",
                                        "x-tavrin-endpoint-key: 533F97115F1D6374C3014B73D4EDFEC964A13FB0"}));
    // 7 is cast in to stand for a type without a name: the conversion must return an empty text
    // for it.
    EXPECT_EQ(EndpointAddressTypeToString(static_cast<EndpointAddressType>(7)), "");
}

TEST_F(EdgeConnectionManager, ConnectsWithTheIdentityLinesAndNoIOBeforeStart)
{
    Make({kPrimary});
    // Draining before Start shows that creating the manager posted no connect either.
    Drain();
    EXPECT_TRUE(connector->connects.empty());
    manager->Start();
    // Checked without a drain: Start reaches the connector inside the call.
    ASSERT_EQ(connector->connects.size(), 1u);
    EXPECT_EQ(connector->connects[0].uri, "wss://127.0.0.1:8443/");
    EXPECT_FALSE(connector->connects[0].discoverProxy);
    EXPECT_EQ(connector->connects[0].lines, MakeEndpointIdentityHeaderLines(EndpointAddressType::Static, kId));
}

TEST_F(EdgeConnectionManager, BackOffGrowsPerFailureUpToTheFourthAndWaitsExactlyThatLong)
{
    Make({kPrimary});
    manager->Start();
    const long low[] = {30000, 60000, 120000, 240000, 480000, 480000};
    const int counts[] = {1, 2, 3, 4, 4, 4};
    for (int failure = 0; failure < 6; ++failure)
    {
        Refuse();
        // The wait is not one fixed number but lies in a range, from 30000 up to but not including
        // 90000 for the first failure. The test therefore reads the chosen value from the log and
        // steps the clock by exactly that much.
        const long wait = NewestWait(counts[failure]);
        EXPECT_GE(wait, low[failure]);
        EXPECT_LT(wait, 3 * low[failure]);
        // The list has a single uri, so each refusal is a complete failed round and adds one
        // event.
        EXPECT_EQ(observer->events.size(), static_cast<std::size_t>(failure + 1));
        EXPECT_EQ(observer->events.back(), "connect failed");

        const std::size_t before = connector->connects.size();
        // Stops one millisecond short. The condition in the next line is never true, so the
        // service gets its chance to fire a timer that is set too early.
        clock.Advance(milliseconds(wait - 1));
        Testing::RunServiceUntil(service, [] { return false; });
        EXPECT_EQ(connector->connects.size(), before) << "retried before the wait was over";
        clock.Advance(milliseconds(1));
        Testing::RunServiceUntil(service, [&] { return connector->connects.size() > before; });
        ASSERT_EQ(connector->connects.size(), before + 1);
    }
    // The logged text has a line break between the uri and the reason. 111 is the Linux number for
    // a refused connection, which ties this expectation to that platform.
    EXPECT_EQ(Testing::ProcessLogCapture::Instance().Count(
                  "E [EndpointConnectionManager] Failed to connect to wss://127.0.0.1:8443/ :\nConnection refused "
                  "(system:111)"),
              6u);
}

TEST_F(EdgeConnectionManager, RefusedPrimaryFailsOverToTheBackupAtOnce)
{
    Make({kPrimary, kBackup});
    manager->Start();
    Refuse();
    // The clock has not moved, so the second connect came from the drain inside Refuse and not
    // from a back-off timer.
    ASSERT_EQ(connector->connects.size(), 2u);
    EXPECT_EQ(connector->connects[1].uri, "wss://127.0.0.2:9443/");
    // A single refused uri is not reported; the observer hears of a failure only when the list is
    // used up.
    EXPECT_TRUE(observer->events.empty());
    Accept();
    EXPECT_EQ(observer->events, (std::vector<std::string>{"connected wss://127.0.0.2:9443/"}));
}

TEST_F(EdgeConnectionManager, WholeListFailingIsReportedOnceAndStartsOverAtThePrimary)
{
    Make({kPrimary, kBackup});
    manager->Start();
    Refuse();
    Refuse();
    EXPECT_EQ(observer->events, (std::vector<std::string>{"connect failed"}));
    ASSERT_EQ(connector->connects.size(), 2u);
    // Two connects were refused, yet the expected count is 1, because failures are counted per
    // pass through the list and not per uri.
    clock.Advance(milliseconds(NewestWait(1)));
    Testing::RunServiceUntil(service, [&] { return connector->connects.size() == 3; });
    ASSERT_EQ(connector->connects.size(), 3u);
    EXPECT_EQ(connector->connects[2].uri, "wss://127.0.0.1:8443/");
}

// One row of the table below. instance is read only when connected is true, and error only when it
// is false.
struct InstanceCase
{
    const char* name;
    EndpointAddressType type;
    std::vector<std::string> reply;
    bool connected;
    std::string instance;
    std::string error;
};

TEST_F(EdgeConnectionManager, InstanceHeaderMustMatchTheAddressType)
{
    const std::string line = "x-tavrin-endpoint-instance: ";
    // The rows fix the parsing rules: the header name matches in any case, and blanks and tabs
    // before the value are skipped. A dash in the value or a blank after it makes the line count
    // as no instance at all, and of two valid lines the last one wins. A Static endpoint is the
    // reverse case, where an instance that is present is the error.
    const std::vector<InstanceCase> cases = {
        {"static without instance", EndpointAddressType::Static, {"HTTP/1.1 101 Switching Protocols\r\n"}, true, "", ""},
        {"static with instance", EndpointAddressType::Static, {line + "abc\r\n"}, false, "",
         "unexpected instance received"},
        {"multi, capitals, tab and blanks", EndpointAddressType::Multi, {"X-TAVRIN-ENDPOINT-INSTANCE:\t  A1b2\r\n"}, true,
         "A1b2", ""},
        {"multi, dash in value", EndpointAddressType::Multi, {line + "a-b\r\n"}, false, "", "no instance received"},
        {"multi, blank after value", EndpointAddressType::Multi, {line + "A1b2 \r\n"}, false, "",
         "no instance received"},
        {"multi, two lines", EndpointAddressType::Multi, {line + "first\r\n", line + "second\r\n"}, true, "second", ""},
        {"multi, no line", EndpointAddressType::Multi, {}, false, "", "no instance received"},
    };
    for (const InstanceCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        observer->events.clear();
        observer->addresses.clear();
        Make({kPrimary}, c.type);
        manager->Start();
        // Lines of earlier rows stay in the capture and three rows expect the same text, so each
        // row compares with the count taken before its own reply.
        const std::size_t errors =
            Testing::ProcessLogCapture::Instance().Count("E [EndpointConnectionManager] Unable to form our endpoint "
                                                         "address: " +
                                                         c.error);
        Accept(c.reply);
        if (c.connected)
        {
            ASSERT_EQ(observer->addresses.size(), 1u);
            EXPECT_EQ(observer->addresses[0], EndpointAddress(c.type, kId, c.instance));
        }
        else
        {
            EXPECT_EQ(observer->events, (std::vector<std::string>{"connect failed"}));
            EXPECT_EQ(Testing::ProcessLogCapture::Instance().Count(
                          "E [EndpointConnectionManager] Unable to form our endpoint address: " + c.error),
                      errors + 1);
            EXPECT_EQ(channel->reads, 0) << "the channel of a refused reply is used";
        }
        // Ends the connection or the pending retry of this row and runs what that posted, so that
        // no late event lands in the next row's lists.
        manager->Stop();
        manager.reset();
        Drain();
    }
}

TEST_F(EdgeConnectionManager, LostConnectionEndsTheReceiveAndRetriesTheSameUriAfterTheBackOff)
{
    Connect();
    manager->AsyncReceive(receiver);
    Drain();
    // The read on the channel starts only because a receive is waiting.
    ASSERT_TRUE(channel->HasPendingRead());
    channel->DeliverError(boost::asio::error::eof);
    Drain();
    EXPECT_EQ(observer->events.back(), "disconnected");
    ASSERT_EQ(receiver->receiveErrors.size(), 1u);
    EXPECT_EQ(receiver->receiveErrors[0], boost::asio::error::eof);
    EXPECT_EQ(Testing::ProcessLogCapture::Instance().Count("I [EndpointConnectionManager] Disconnected"), 1u);

    // A lost connection counts as one failure, so it gets the same range as a first refused
    // connect: 30000 to 89999.
    const long wait = NewestWait(1);
    EXPECT_GE(wait, 30000);
    EXPECT_LE(wait, 89999);
    clock.Advance(milliseconds(wait));
    Testing::RunServiceUntil(service, [&] { return connector->connects.size() == 2; });
    ASSERT_EQ(connector->connects.size(), 2u);
    EXPECT_EQ(connector->connects[1].uri, "wss://127.0.0.1:8443/");

    // A new receive waits for the next connection, then reads from it.
    manager->AsyncReceive(receiver);
    // The receive was asked for while no connection existed. Accept replaces channel, so the read
    // checked next is on the new one.
    Accept();
    EXPECT_TRUE(channel->HasPendingRead());
}

TEST_F(EdgeConnectionManager, SendInFlightWhenTheConnectionDropsCompletesWithCanceledOnce)
{
    Connect();
    manager->AsyncReceive(receiver);
    Drain();
    std::vector<boost::system::error_code> results;
    // No drain separates this error from the send after it, so the manager still counts as
    // connected when it takes the send. That is why the result is ECANCELED and not ENOTCONN.
    channel->DeliverError(boost::asio::error::connection_reset);
    manager->AsyncSendAcknowledgementMessage(Ack(), Record(results));
    Drain();
    EXPECT_EQ(results, (std::vector<boost::system::error_code>{SystemError(ECANCELED)}));
    EXPECT_EQ(observer->events.back(), "disconnected");

    // Not connected any more: refused at once, nothing written.
    manager->AsyncSendAcknowledgementMessage(Ack(), Record(results));
    Drain();
    // Differs from the code recorded before, so it can only come from the second send.
    EXPECT_EQ(results.back(), SystemError(ENOTCONN));
}

TEST_F(EdgeConnectionManager, SendWhileConnectingIsRefusedWithNotConnected)
{
    Make({kPrimary});
    manager->Start();
    std::vector<boost::system::error_code> results;
    manager->AsyncSendAcknowledgementMessage(Ack(), Record(results));
    // Even a send that is refused straight away completes through the service, so callers need not
    // expect their handler to run inside the call.
    EXPECT_TRUE(results.empty()) << "completed inside the call";
    Drain();
    EXPECT_EQ(results, (std::vector<boost::system::error_code>{SystemError(ENOTCONN)}));
}

TEST_F(EdgeConnectionManager, InternalMessagesAreDeliveredInsideTheEndpointInEveryState)
{
    // Start is not called in this test, so there is no channel and the messages can only travel
    // inside the manager.
    Make({kPrimary});
    std::vector<boost::system::error_code> results;
    // The last of the two flags picks the type: true is logged as Request here, false as
    // Notification in the last test. The first is the RequiresAck value, and the 12 byte buffer
    // gives ContentLength=12.
    const EndpointRequestMessagePtr request = boost::make_shared<EndpointRequestMessage>(
        kPeer, EndpointAddress::Internal(), EndpointMessageId(), false, true, "topic", "sub",
        boost::make_shared<Utility::SimpleBuffer>(12));

    // Queued while nobody receives, handed to the next receive.
    manager->AsyncSendRequestMessage(request, Record(results));
    Drain();
    // The send succeeds once the message is queued; it does not wait for somebody to receive it.
    EXPECT_EQ(results, (std::vector<boost::system::error_code>{boost::system::error_code()}));
    manager->AsyncReceive(receiver);
    Drain();
    ASSERT_EQ(receiver->requests.size(), 1u);
    // Compares pointers, so the receiver must get the very message object that was sent.
    EXPECT_EQ(receiver->requests[0], request);

    // To a waiting receive directly.
    manager->AsyncReceive(receiver);
    manager->AsyncSendRequestMessage(request, Record(results));
    Drain();
    EXPECT_EQ(receiver->requests.size(), 2u);
    const std::string text = " Id=AAAAAAAAAAAAAAAAAAAAAA== To=Internal Type=Request RequiresAck=false Topic=topic "
                             "Subtopic=sub ContentLength=12";
    EXPECT_GE(Testing::ProcessLogCapture::Instance().Count("D [EndpointConnectionManager] ISnd" + text), 2u);
    EXPECT_GE(Testing::ProcessLogCapture::Instance().Count(
                  "D [EndpointConnectionManager] IRcv Id=AAAAAAAAAAAAAAAAAAAAAA== From=peer Type=Request "
                  "RequiresAck=false Topic=topic Subtopic=sub ContentLength=12"),
              2u);
}

TEST_F(EdgeConnectionManager, SecondReceiveIsRefusedAndTheFirstGetsTheNextMessage)
{
    Connect();
    const auto second = boost::make_shared<Testing::RecordingMessageHandler>();
    manager->AsyncReceive(receiver);
    manager->AsyncReceive(second);
    Drain();
    // The refusal goes to the second handler only. The first receive stays in place and takes the
    // message below.
    EXPECT_EQ(second->receiveErrors, (std::vector<boost::system::error_code>{SystemError(EINPROGRESS)}));

    std::vector<boost::system::error_code> results;
    manager->AsyncSendAcknowledgementMessage(Ack(), Record(results));
    Drain();
    ASSERT_EQ(channel->messagesWritten.size(), 1u);
    // Feeds the bytes the manager wrote back in as incoming data, which spares the test from
    // encoding a message itself.
    channel->DeliverMessage(channel->messagesWritten[0]);
    Drain();
    EXPECT_EQ(receiver->acknowledgements.size(), 1u);
    // The one call is the EINPROGRESS refusal, so the message did not reach this handler as well.
    EXPECT_EQ(second->Calls(), 1u);
}

TEST_F(EdgeConnectionManager, MessageForAReceiverThatIsGoneWaitsForTheNextReceive)
{
    Connect();
    auto gone = boost::make_shared<Testing::RecordingMessageHandler>();
    manager->AsyncReceive(gone);
    Drain();
    // Drops the test's reference while the receive is still waiting. The handler dies here only if
    // the manager holds no owning reference; otherwise the message would go to it and the later
    // receive would get nothing.
    gone.reset();
    std::vector<boost::system::error_code> results;
    manager->AsyncSendAcknowledgementMessage(Ack(), Record(results));
    Drain();
    channel->DeliverMessage(channel->messagesWritten[0]);
    Drain();
    // The read that brought the message is finished, and no new one starts while nobody is there
    // to receive.
    EXPECT_FALSE(channel->HasPendingRead());
    manager->AsyncReceive(receiver);
    Drain();
    EXPECT_EQ(receiver->acknowledgements.size(), 1u);
    EXPECT_FALSE(channel->HasPendingRead()) << "a queued message started a read";
}

TEST_F(EdgeConnectionManager, StopBeforeStartPostsTheHandlerAndStartThenDoesNothing)
{
    Make({kPrimary});
    int stopped = 0;
    manager->Stop([&] { ++stopped; });
    // With nothing to shut down the handler is still posted, not run inside Stop.
    EXPECT_EQ(stopped, 0);
    Drain();
    EXPECT_EQ(stopped, 1);
    manager->Start();
    EXPECT_TRUE(connector->connects.empty());
}

TEST_F(EdgeConnectionManager, OrderlyStopWaitsForTheSendInFlight)
{
    Connect();
    std::vector<std::string> order;
    manager->AsyncSendAcknowledgementMessage(Ack(), [&](const boost::system::error_code& error) {
        order.push_back("sent " + error.message());
        // Copies the events that follow "connected" at the moment the send completes. The expected
        // order holds "disconnected" between the other two, so the observer must have been told
        // before this handler ran; if it were told later, the list would be just "sent Success"
        // and "stopped".
        order.insert(order.end(), observer->events.begin() + 1, observer->events.end());
    });
    manager->Stop([&] { order.push_back("stopped"); });
    EXPECT_TRUE(order.empty());
    Drain();
    EXPECT_EQ(order, (std::vector<std::string>{"sent Success", "disconnected", "stopped"}));
    EXPECT_GE(channel->aborts, 1);
}

// The orderly stop closed the channel, which sends no close frame: the edge saw the
// connection lost (1006) rather than the endpoint leaving. With a send in flight the
// stop waits for it, then closes the same way.
TEST_F(EdgeConnectionManager, RegressionOrderlyStopSendsOurCloseFrameBeforeTheAbort)
{
    for (const bool sendInFlight : {false, true})
    {
        SCOPED_TRACE(sendInFlight ? "send in flight" : "idle");
        // Connect compares the whole event list, so what the first round left has to go.
        observer->events.clear();
        Connect();
        std::vector<std::string> order;
        if (sendInFlight)
            manager->AsyncSendAcknowledgementMessage(Ack(), [&](const boost::system::error_code& error) {
                order.push_back("sent " + error.message());
            });
        manager->Stop([&] {
            order.push_back("stopped");
            // The counters are read inside the stop handler, which shows that the shutdown was
            // sent and the channel aborted by the time the stop is reported. Read after the drain,
            // they could not show that order.
            order.push_back(std::to_string(channel->shutdowns) + " shutdown, " + std::to_string(channel->closes) +
                            " closes, " + (channel->aborts > 0 ? "aborted" : "not aborted"));
        });
        Drain();
        std::vector<std::string> expected{"stopped", "1 shutdown, 0 closes, aborted"};
        if (sendInFlight)
            expected.insert(expected.begin(), "sent Success");
        EXPECT_EQ(order, expected);
        EXPECT_EQ(observer->events.back(), "disconnected");
        // The next round builds its own manager, and the handlers that refer to this round's order
        // have already run.
        manager.reset();
    }
}

// Stop() while the close frame is under way aborts at once and ends the orderly stop.
TEST_F(EdgeConnectionManager, ImmediateStopWhileOurCloseFrameIsUnderWayEndsTheOrderlyStop)
{
    Connect();
    int stopped = 0;
    manager->Stop([&] { ++stopped; });
    manager->Stop();
    // Checked before the drain: the abort happens inside Stop itself, without waiting for the
    // service.
    EXPECT_GE(channel->aborts, 1);
    Drain();
    // The handler belongs to the first Stop. Cutting that stop short must still run it, and only
    // once.
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(observer->events, (std::vector<std::string>{"connected wss://127.0.0.1:8443/", "disconnected"}));
}

TEST_F(EdgeConnectionManager, StopWhileConnectingDropsTheLateSuccess)
{
    Make({kPrimary});
    manager->Start();
    manager->Stop();
    // The connector answers after the stop, as a connect already under way might.
    Accept();
    EXPECT_TRUE(observer->events.empty());
    // A count of 1 means the fixture holds the last reference, so neither the manager nor the
    // connector kept the channel.
    EXPECT_EQ(channel.use_count(), 1) << "the late channel is kept";
    manager->Start();
    // Still the connect from before the stop: a stopped manager cannot be started again.
    EXPECT_EQ(connector->connects.size(), 1u);
}

TEST_F(EdgeConnectionManager, ImmediateStopCancelsTheSendsAnOrderlyStopWaitsFor)
{
    Connect();
    std::vector<boost::system::error_code> results;
    int stopped = 0;
    manager->AsyncSendAcknowledgementMessage(Ack(), Record(results));
    // A second send makes sure that the immediate stop cancels every pending send and not only the
    // first.
    manager->AsyncSendAcknowledgementMessage(Ack(), Record(results));
    manager->Stop([&] { ++stopped; });
    manager->Stop();
    Drain();
    // Each send appears once, although both stops deal with the same pending sends.
    EXPECT_EQ(results, (std::vector<boost::system::error_code>{SystemError(ECANCELED), SystemError(ECANCELED)}));
    EXPECT_EQ(observer->events, (std::vector<std::string>{"connected wss://127.0.0.1:8443/", "disconnected"}));
    EXPECT_EQ(stopped, 1);
}

TEST_F(EdgeConnectionManager, NotificationSendIsLoggedFieldForField)
{
    Connect();
    std::vector<boost::system::error_code> results;
    manager->AsyncSendRequestMessage(
        boost::make_shared<EndpointRequestMessage>(EndpointAddress(EndpointAddressType::Static, kId), kPeer,
                                                   EndpointMessageId(), false, false,
                                                   "endpoint/peer-to-peer/connection", "terminate:1",
                                                   boost::make_shared<Utility::SimpleBuffer>(12)),
        Record(results));
    Drain();
    EXPECT_EQ(results, (std::vector<boost::system::error_code>{boost::system::error_code()}));
    // The slashes in the topic and the colon in the subtopic appear in the log unescaped, and the
    // line is written once for the send.
    EXPECT_EQ(Testing::ProcessLogCapture::Instance().Count(
                  "D [EndpointConnectionManager] Send Id=AAAAAAAAAAAAAAAAAAAAAA== To=peer Type=Notification "
                  "RequiresAck=false Topic=endpoint/peer-to-peer/connection Subtopic=terminate:1 ContentLength=12"),
              1u);
}

} // namespace
} // namespace Endpoint
} // namespace Tavrin
