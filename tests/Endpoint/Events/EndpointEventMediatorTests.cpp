/*
 * Checks that raising an event only queues it on the I/O service, and that subscribers are called
 * later, when the service runs. Most tests raise first and then run the service on the same
 * thread, which makes the order of calls exact. One test raises from several threads with a lock
 * held, against a service that is already running. The slots write to locals of the test, so those
 * have to outlive the run.
 */
#include "Endpoint/Events/EndpointEventMediator.h"

#include "Support/IOServiceRunner.h"
#include "Utility/Threading/HierarchicalMutex.h"
#include "Utility/Threading/ScopedLock.h"

#include <boost/asio/io_service.hpp>
#include <boost/function.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace {

// What subscribers saw, in order, with whether each call came inside a raising call.
struct Journal
{
    // Guards the event list and the count. The flag insideRaise is set by the test without the
    // lock, which works because that test raises and runs the service on one thread.
    std::mutex mutex;
    std::vector<std::string> events;
    bool insideRaise = false;
    int callsInsideRaise = 0;

    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (insideRaise)
            ++callsInsideRaise;
        events.push_back(event);
    }
    // Returns a copy made under the lock, so the caller can compare it while further events
    // arrive.
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }
};

// The journal is captured by reference and must outlive every delivery, while the name is copied
// into each slot. The name comes first in each entry, so entries of two subscribers can be told
// apart.
void Subscribe(EndpointEventMediator& mediator, Journal& journal, const std::string& name)
{
    mediator.SubscribeConnected(MakeEventSlot(boost::function<IEndpointEventMediator::ConnectedSignature>(
        [&journal, name](const EndpointAddress& ours, const Net::WebSocketUri& uri) {
            journal.Add(name + " connected " + ours.ToString() + " " + uri.ToString());
        })));
    mediator.SubscribeDisconnected(MakeEventSlot(boost::function<IEndpointEventMediator::DisconnectedSignature>(
        [&journal, name]() { journal.Add(name + " disconnected"); })));
    mediator.SubscribeConnectFailed(MakeEventSlot(boost::function<IEndpointEventMediator::ConnectFailedSignature>(
        [&journal, name]() { journal.Add(name + " connect failed"); })));
}

TEST(EndpointEventMediator, DeliversEventsInRaisingOrderAndNeverInsideTheRaisingCall)
{
    boost::asio::io_service service;
    EndpointEventMediator mediator(service);
    Journal journal;
    // For each event the slots are called in the order of subscription, so "a" comes before "b"
    // throughout the expected list.
    Subscribe(mediator, journal, "a");
    Subscribe(mediator, journal, "b");

    // Set around all the raises, so a slot called directly from one of them would be counted as
    // well as listed.
    journal.insideRaise = true;
    {
        std::unique_ptr<EndpointAddress> ours(new EndpointAddress(EndpointAddressType::Multi, "agent-1", "2"));
        // Port 0 leaves the port out of the printed URI, while 8443 in the later event is printed.
        std::unique_ptr<Net::WebSocketUri> uri(new Net::WebSocketUri("edge.example", "/tavrin/edge/channel", "", 0, true));
        mediator.NotifyConnected(*ours, *uri);
        // The raiser's arguments may go at once: subscribers get copies.
    }
    mediator.NotifyConnectFailed();
    mediator.NotifyConnected(EndpointAddress(EndpointAddressType::Static, "x"), Net::WebSocketUri("h", "/p", "", 8443, true));
    mediator.NotifyDisconnected();
    journal.insideRaise = false;
    // Nothing may have been delivered yet, as the service has not run.
    EXPECT_TRUE(journal.Events().empty());

    service.run();
    const std::vector<std::string> expected = {
        "a connected agent-1:2 wss://edge.example/tavrin/edge/channel",
        "b connected agent-1:2 wss://edge.example/tavrin/edge/channel",
        "a connect failed",
        "b connect failed",
        "a connected x wss://h:8443/p",
        "b connected x wss://h:8443/p",
        "a disconnected",
        "b disconnected",
    };
    EXPECT_EQ(journal.Events(), expected);
    EXPECT_EQ(journal.callsInsideRaise, 0);
}

TEST(EndpointEventMediator, SubscriberMayTakeTheLockTheRaiserHeldAndEventsFromManyThreadsKeepEachThreadsOrder)
{
    Testing::IOServiceRunner runner(3);
    EndpointEventMediator mediator(runner.Service());
    // The subscriber takes this same mutex. On another thread it just waits until the raiser lets
    // go, but on the raiser's own thread it would be a second lock of a held mutex.
    Utility::HierarchicalMutex raiserLock(TAVRIN_SOURCE_LOCATION, EndpointLockLevel(500));
    std::mutex seenMutex;
    std::condition_variable seenCondition;
    std::vector<std::string> seen;
    std::atomic<int> violations{0};
    mediator.SubscribeTextEvent(MakeEventSlot(boost::function<IEndpointEventMediator::TextSignature>(
        [&](const std::string& text) {
            try
            {
                // A delivery inside the raise would lock this on the raiser's thread
                // with the mutex held: a hierarchy violation.
                Threading::ScopedLock lock(raiserLock);
            }
            catch (...)
            {
                // Counted here and checked at the end, so the exception does not escape into the
                // thread that runs the service.
                ++violations;
            }
            // The raiser's lock was released at the end of the try block, so the two mutexes are
            // not held together here.
            std::lock_guard<std::mutex> lock(seenMutex);
            seen.push_back(text);
            seenCondition.notify_all();
        })));

    const int perThread = 200;
    std::vector<std::thread> raisers;
    for (int t = 0; t < 3; ++t)
        raisers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i)
            {
                // Held across the raise on purpose: this is the situation in which a direct call
                // to the subscriber would fail.
                Threading::ScopedLock lock(raiserLock);
                mediator.NotifyTextEvent(std::to_string(t) + ":" + std::to_string(i));
            }
        });
    for (std::thread& raiser : raisers)
        raiser.join();
    {
        std::unique_lock<std::mutex> lock(seenMutex);
        // Three raisers with 200 events each make 600. The condition is tested before waiting, so
        // events that all arrived earlier are not missed, and the time limit turns a lost event
        // into a failure instead of a hang.
        ASSERT_TRUE(seenCondition.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() == 3 * perThread; }));
    }
    // The runner is joined before the list is read below without its mutex.
    runner.Join();
    EXPECT_EQ(violations.load(), 0);
    // Holds the next number expected from each raiser. Events of different raisers may mix freely,
    // but each raiser's own numbers must come as 0, 1, 2 and so on.
    std::vector<int> next(3, 0);
    for (const std::string& text : seen)
    {
        // The raiser's number is a single digit, so "2:17" splits into thread 2 and the text "17"
        // from position 2. Ten or more raisers would break this.
        const int thread = text[0] - '0';
        EXPECT_EQ(text.substr(2), std::to_string(next[thread])) << text;
        ++next[thread];
    }
}

TEST(EndpointEventMediator, ExpiredSubscriberIsSkippedAndOthersStillCalled)
{
    boost::asio::io_service service;
    EndpointEventMediator mediator(service);
    std::vector<std::string> calls;
    // Stands for the subscriber's lifetime; its value is not used. The slot does not keep it
    // alive, as the reset below shows.
    boost::shared_ptr<int> subscriber = boost::make_shared<int>(1);
    mediator.SubscribeDisconnected(MakeEventSlot(
        boost::function<IEndpointEventMediator::DisconnectedSignature>([&calls]() { calls.push_back("gone"); }),
        subscriber));
    mediator.SubscribeDisconnected(MakeEventSlot(
        boost::function<IEndpointEventMediator::DisconnectedSignature>([&calls]() { calls.push_back("kept"); })));
    mediator.NotifyDisconnected();
    service.run();
    EXPECT_EQ(calls, (std::vector<std::string>{"gone", "kept"}));
    subscriber.reset();
    mediator.NotifyDisconnected();
    // A service that ran out of work stays stopped, and a second run would return at once without
    // delivering the event.
    service.restart();
    service.run();
    EXPECT_EQ(calls, (std::vector<std::string>{"gone", "kept", "kept"}));
}

TEST(EndpointEventMediator, QueuedEventStillFiresAfterTheMediatorIsReleasedAndUnsubscribedEventsVanish)
{
    boost::asio::io_service service;
    std::vector<std::string> calls;
    {
        EndpointEventMediator mediator(service);
        // Nobody has subscribed to this event, so it must leave no call behind.
        mediator.NotifyConnectFailed();
        mediator.SubscribeTextPairEvent(MakeEventSlot(boost::function<IEndpointEventMediator::TextPairSignature>(
            [&calls](const std::string& text, const std::wstring& wide) {
                calls.push_back(text + std::to_string(wide.size()));
            })));
        // The mediator is destroyed at the end of this block, before the service runs, so the
        // queued delivery cannot depend on it. The wide text has four characters, hence "pair4".
        mediator.NotifyTextPairEvent("pair", L"wide");
    }
    service.run();
    EXPECT_EQ(calls, (std::vector<std::string>{"pair4"}));
}

TEST(EndpointEventMediator, SlotMayRaiseFurtherEventsWhichQueueBehind)
{
    boost::asio::io_service service;
    EndpointEventMediator mediator(service);
    std::vector<std::string> calls;
    mediator.SubscribeConnectFailed(MakeEventSlot(boost::function<IEndpointEventMediator::ConnectFailedSignature>(
        [&]() {
            calls.push_back("failed");
            // By now "raised second" is already in the queue, so this event goes behind it. The
            // same run still delivers it, because it is queued before the service runs out of
            // work.
            mediator.NotifyTextEvent("from slot");
        })));
    mediator.SubscribeTextEvent(MakeEventSlot(
        boost::function<IEndpointEventMediator::TextSignature>([&](const std::string& text) { calls.push_back(text); })));
    mediator.NotifyConnectFailed();
    mediator.NotifyTextEvent("raised second");
    service.run();
    EXPECT_EQ(calls, (std::vector<std::string>{"failed", "raised second", "from slot"}));
}

} // namespace
} // namespace Endpoint
} // namespace Tavrin
