/*
 * Checks how TcpEventMediator hands events from a raiser to its subscribers: by direct calls,
 * within the raise, in the order of subscription. Since the calls are direct, a subscriber that
 * raises another event sees it handled to the end before its own next statement, and arguments can
 * be passed by reference to the raiser's object. The subscriber lists must not grow while a raise
 * is walking them, so subscribing from inside a handler throws, and is possible again once the
 * raise has returned.
 */
#include "Net/ReliableDatagram/TcpEventMediator.h"

#include "Net/ReliableDatagram/ErsatzTcpTestSupport.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/system/error_code.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Tavrin::Net::ErsatzTcp;

TEST(TcpEventMediator, EventWithNoSubscriberDoesNothing)
{
    TcpEventMediator mediator;
    ErsatzTcpPacket packet;
    // These eight raises have no expectations of their own: the test passes this part if they
    // return without throwing, with the subscriber lists still empty.
    mediator.RaiseDataReceived(SequenceNumberRange(1, 2));
    mediator.RaiseDataQueued(SequenceNumberRange(1, 2));
    mediator.RaisePacketReceived(packet);
    mediator.RaisePacketSent(packet);
    mediator.RaiseMaximumSegmentSizeChanged(456);
    mediator.RaiseCongestion(1);
    mediator.RaiseRecoveryFinished();
    mediator.RaiseFailure(boost::system::errc::make_error_code(boost::system::errc::timed_out), false);

    // Subscribers of one event hear nothing of the others.
    int calls = 0;
    mediator.SubscribeRecoveryFinished([&calls] { ++calls; });
    mediator.RaiseCongestion(0);
    mediator.RaiseFailure(boost::system::error_code(), true);
    EXPECT_EQ(calls, 0);
}

TEST(TcpEventMediator, SubscribersAreCalledInSubscriptionOrderWithTheRaisersArguments)
{
    TcpEventMediator mediator;
    std::vector<std::string> calls;
    ErsatzTcpPacket sent;
    sent.sequenceNumber = 77;
    mediator.SubscribePacketSent([&](const ErsatzTcpPacket& p) {
        EXPECT_EQ(&p, &sent); // the raiser's own object, not a copy
        calls.push_back("first");
    });
    mediator.SubscribePacketSent([&](const ErsatzTcpPacket&) { calls.push_back("second"); });
    mediator.SubscribePacketSent([&](const ErsatzTcpPacket&) { calls.push_back("third"); });
    mediator.RaisePacketSent(sent);
    // The extra parentheses keep the commas of the braced list from being taken as separators of
    // the macro's arguments.
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "third"}));

    // Both start at values that differ from what is raised below, no error and false, so the
    // checks fail if the handler is not called.
    boost::system::error_code failure;
    bool graceful = false;
    mediator.SubscribeFailure([&](const boost::system::error_code& e, bool g) {
        failure = e;
        graceful = g;
    });
    const boost::system::error_code canceled =
        boost::system::errc::make_error_code(boost::system::errc::operation_canceled);
    mediator.RaiseFailure(canceled, true);
    EXPECT_EQ(failure, canceled);
    EXPECT_TRUE(graceful);

    std::vector<std::uint64_t> sizes;
    std::vector<std::uint32_t> kinds;
    std::vector<SequenceNumberRange> received;
    std::vector<SequenceNumberRange> queued;
    mediator.SubscribeMaximumSegmentSizeChanged([&](std::uint64_t s) { sizes.push_back(s); });
    mediator.SubscribeCongestion([&](std::uint32_t k) { kinds.push_back(k); });
    // The two range events have the same signature, so they are raised with different ranges; if
    // one were delivered to the other's subscribers, the lists below would show it.
    mediator.SubscribeDataReceived([&](const SequenceNumberRange& r) { received.push_back(r); });
    mediator.SubscribeDataQueued([&](const SequenceNumberRange& r) { queued.push_back(r); });
    mediator.RaiseMaximumSegmentSizeChanged(1200);
    mediator.RaiseCongestion(2);
    mediator.RaiseDataReceived(SequenceNumberRange(10, 20));
    mediator.RaiseDataQueued(SequenceNumberRange(30, 31));
    // Braces make this a list of one element with the value 1200; parentheses would make 1200
    // zeros. Comparing whole lists also shows that the handler ran exactly once.
    EXPECT_EQ(sizes, std::vector<std::uint64_t>{1200});
    EXPECT_EQ(kinds, std::vector<std::uint32_t>{2});
    EXPECT_EQ(received, std::vector<SequenceNumberRange>{SequenceNumberRange(10, 20)});
    EXPECT_EQ(queued, std::vector<SequenceNumberRange>{SequenceNumberRange(30, 31)});
}

TEST(TcpEventMediator, NestedRaiseFinishesBeforeTheNextSubscriber)
{
    TcpEventMediator mediator;
    std::vector<std::string> calls;
    mediator.SubscribePacketReceived([&](const ErsatzTcpPacket&) {
        calls.push_back("received 1");
        // The temporary packet lives until this statement ends, which is long enough because its
        // subscribers have returned by then.
        mediator.RaisePacketSent(ErsatzTcpPacket());
        calls.push_back("received 1 after raise");
    });
    mediator.SubscribePacketReceived([&](const ErsatzTcpPacket&) { calls.push_back("received 2"); });
    mediator.SubscribePacketSent([&](const ErsatzTcpPacket&) {
        calls.push_back("sent 1");
        // A third level: the raise of packet-received is still on its first subscriber and that of
        // packet-sent on its first too. "data" must therefore come before "sent 2".
        mediator.RaiseDataReceived(SequenceNumberRange(1, 2));
    });
    mediator.SubscribePacketSent([&](const ErsatzTcpPacket&) { calls.push_back("sent 2"); });
    mediator.SubscribeDataReceived([&](const SequenceNumberRange&) { calls.push_back("data"); });
    mediator.RaisePacketReceived(ErsatzTcpPacket());
    // A mediator that queued nested events would instead give "received 1 after raise" and
    // "received 2" before "sent 1".
    EXPECT_EQ(calls, (std::vector<std::string>{"received 1", "sent 1", "data", "sent 2", "received 1 after raise",
                                               "received 2"}));
}

TEST(TcpEventMediator, SubscribingDuringARaiseIsRefused)
{
    TcpEventMediator mediator;
    bool refused = false;
    mediator.SubscribeRecoveryFinished([&] {
        try
        {
            // The exception is caught inside the handler, so the raise itself ends normally. An
            // exception of an unrelated type would escape and fail the test.
            mediator.SubscribeRecoveryFinished([] {});
        }
        catch (const Tavrin::Utility::RuntimeException&)
        {
            refused = true;
        }
    });
    mediator.RaiseRecoveryFinished();
    EXPECT_TRUE(refused);
    // After the raise the lists are open again, and held only one subscriber.
    int calls = 0;
    mediator.SubscribeRecoveryFinished([&calls] { ++calls; });
    // The first subscriber runs again here and is refused again; the count of 1 comes from the one
    // added between the two raises.
    mediator.RaiseRecoveryFinished();
    EXPECT_EQ(calls, 1);
}
