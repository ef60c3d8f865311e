// The connection manager and the endpoint against the local edge service, over wss
// through the real WebSocket connector. The back-off waits run on the manual clock.
#include "Endpoint/Connection/EndpointConnectionManager.h"

#include "Endpoint/Endpoint.h"
#include "Endpoint/Events/EndpointEventSlot.h"
#include "Endpoint/Events/IEndpointEventMediator.h"
#include "Endpoint/Connection/LocalEdge.h"
#include "IO/IOServiceSingleton.h"
#include "IO/ManagedTimer.h"
#include "Net/Curl/CurlTransferSecurity.h"
#include "Net/SharedIOThreads.h"
#include "Support/ManualClock.h"
#include "Support/ProcessLogCapture.h"
#include "Utility/Buffers/SimpleBuffer.h"
#include "Utility/Configuration/ConfigurationManager.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace {

using boost::chrono::milliseconds;

const EndpointAddress kEdgeTest(EndpointAddressType::Service, "edge-test");
const std::chrono::seconds kPatience(20);

// The time of the whole executable. Made during static initialisation, so it is in
// place before the I/O threads start, and gone only after they were joined.
Testing::ManualClock& Clock()
{
    static Testing::ManualClock clock;
    return clock;
}
[[maybe_unused]] Testing::ManualClock& s_installed = Clock();

// What happened, in order, from any thread; the test thread waits for entries.
// Shared with whatever reports to it (an observer, a receiver, an event slot): a
// report may still come after the test has returned.
class Journal
{
public:
    void Add(const std::string& entry)
    {
        // Notified under the lock: a waiter that has seen the entry knows that Add
        // is done with the condition too.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
        m_changed.notify_all();
    }

    // The entries once there are at least count of them (or after the patience).
    std::vector<std::string> WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, kPatience, [&] { return m_entries.size() >= count; });
        return m_entries;
    }

    std::vector<std::string> Entries()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_entries;
};

class JournalObserver : public IEndpointConnectionManagerObserver
{
public:
    explicit JournalObserver(const std::shared_ptr<Journal>& journal) : m_journal(journal) {}

private:
    void OnConnected(const EndpointAddress& ours, const Net::WebSocketUri& uri) override
    {
        m_journal->Add("connected " + ours.ToString() + " " + uri.ToString());
    }
    void OnDisconnected() override { m_journal->Add("disconnected"); }
    void OnConnectFailed() override { m_journal->Add("connect failed"); }

    const std::shared_ptr<Journal> m_journal;
};

class JournalReceiver : public IEndpointMessageHandler
{
public:
    explicit JournalReceiver(const std::shared_ptr<Journal>& journal) : m_journal(journal) {}

private:
    void HandleRequestMessageImpl(const EndpointRequestMessagePtr& message) override
    {
        const Utility::SimpleBuffer& content = *message->GetContent();
        m_journal->Add("request from " + message->GetFrom().ToString() + " to " + message->GetTo().ToString() + " " +
                       message->GetTopic() + " " +
                       std::string(reinterpret_cast<const char*>(content.GetData()), content.GetSize()));
    }
    void HandleAcknowledgementMessageImpl(const EndpointAcknowledgementMessagePtr&) override
    {
        m_journal->Add("acknowledgement");
    }
    void HandleResultMessageImpl(const EndpointResultMessagePtr&) override { m_journal->Add("result"); }
    void HandleErrorMessageImpl(const EndpointErrorMessagePtr&) override { m_journal->Add("error"); }
    void HandleReceiveErrorImpl(const boost::system::error_code& error) override
    {
        m_journal->Add("receive error " + error.message());
    }

    const std::shared_ptr<Journal> m_journal;
};

std::string Id(const std::string& test)
{
    return "agent-" + test;
}

EndpointRequestMessagePtr Notification(const EndpointAddress& from, const EndpointAddress& to,
                                       const std::string& content)
{
    const std::string id = "0123456789abcdef";
    return boost::make_shared<EndpointRequestMessage>(
        from, to, EndpointMessageId(Utility::ConstBufferDescriptor(id.data(), id.size()), 0, id.size()), false, false,
        "tavrin/test", "note", Utility::ConstBufferDescriptor(content.data(), content.size()));
}

class LiveEdgeConnection : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        Testing::ProcessLogCapture::Instance();
        s_edge = new Testing::LocalEdge;
    }
    static void TearDownTestSuite()
    {
        delete s_edge;
        s_edge = nullptr;
        // What still waits on the clock (a closed channel's closing handshake) runs out,
        // so that the I/O threads can finish.
        Clock().Advance(boost::chrono::hours(1));
    }

    LiveEdgeConnection()
        : service(IO::IOServiceSingleton::Instance()->GetIOService())
        , uri("127.0.0.1", "/", "", s_edge->Port(), true)
        , observer(boost::make_shared<JournalObserver>(events))
        , receiver(boost::make_shared<JournalReceiver>(messages))
    {
        Utility::ConfigurationManager::Instance()->Set(Net::Curl::ExtraCaFileKey, s_edge->CaFile());
        EXPECT_EQ(s_edge->Ask("refuse off"), "ok");
        EXPECT_EQ(s_edge->Ask("instance auto"), "ok");
        EXPECT_EQ(s_edge->Ask("clear").compare(0, 2, "ok"), 0);
    }

    ~LiveEdgeConnection() override
    {
        if (manager)
        {
            std::promise<void> stopped;
            manager->Stop([&stopped] { stopped.set_value(); });
            EXPECT_EQ(stopped.get_future().wait_for(kPatience), std::future_status::ready);
        }
        manager.reset();
        Utility::ConfigurationManager::Instance()->Set(Net::Curl::ExtraCaFileKey, "");
    }

    void Make(EndpointAddressType type, const std::string& id, const std::vector<Net::WebSocketUri>& uris)
    {
        manager = EndpointConnectionManager::Create(service, uris, false, type, id, observer);
    }

    // Connects as a Static endpoint with a receive waiting (the manager reads from the
    // edge, and so notices a closed connection, only then); the address it connected as.
    EndpointAddress Connect(const std::string& id)
    {
        Make(EndpointAddressType::Static, id, {uri});
        manager->AsyncReceive(receiver);
        manager->Start();
        EXPECT_EQ(events->WaitFor(1), (std::vector<std::string>{"connected " + id + " " + uri.ToString()}));
        return EndpointAddress(EndpointAddressType::Static, id);
    }

    // Returns once every step the manager began under its mutex (a reconnect's
    // back-off, a connect attempt) has been taken: a send while disconnected takes
    // the mutex and is refused at once.
    boost::system::error_code Settle()
    {
        std::promise<boost::system::error_code> refused;
        manager->AsyncSendAcknowledgementMessage(
            boost::make_shared<EndpointAcknowledgementMessage>(kEdgeTest, kEdgeTest, EndpointMessageId()),
            [&refused](const boost::system::error_code& error) { refused.set_value(error); });
        std::future<boost::system::error_code> result = refused.get_future();
        EXPECT_EQ(result.wait_for(kPatience), std::future_status::ready);
        return result.get();
    }

    static std::size_t Attempts(const Net::WebSocketUri& target)
    {
        return Testing::ProcessLogCapture::Instance().Count("I [EndpointConnectionManager] Attempting to connect to " +
                                                            target.ToString());
    }

    static std::size_t BackOffs(int count)
    {
        const std::string start = "D [EndpointConnectionManager] Waiting ";
        const std::string end = " ms after " + std::to_string(count) + " consecutive connect failures";
        const std::vector<std::string> lines = Testing::ProcessLogCapture::Instance().Lines();
        return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.compare(0, start.size(), start) == 0 && line.size() > start.size() + end.size() &&
                   line.compare(line.size() - end.size(), end.size(), end) == 0;
        }));
    }

    // Returns once the manager has armed its retry timer after the events a test saw:
    // the observer hears of a failure before the timer is set, and the clock must not
    // move in between. Bounded.
    static void WaitForBackOff(int count, std::size_t before)
    {
        for (int i = 0; i < 2000 && BackOffs(count) == before; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GT(BackOffs(count), before) << "no back-off after " << count << " failures";
    }

    // The wait of the newest back-off line with this failure count.
    static long NewestWait(int count)
    {
        const std::vector<std::string> lines = Testing::ProcessLogCapture::Instance().Lines();
        const std::string start = "D [EndpointConnectionManager] Waiting ";
        const std::string end = " ms after " + std::to_string(count) + " consecutive connect failures";
        for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        {
            if (line->compare(0, start.size(), start) == 0 && line->size() > start.size() + end.size() &&
                line->compare(line->size() - end.size(), end.size(), end) == 0)
                return std::stol(line->substr(start.size()));
        }
        ADD_FAILURE() << "no back-off line" << end;
        return -1;
    }

    // Runs the clock on to one millisecond before the retry due in wait ms, shows that
    // nothing was tried there, then moves the last millisecond.
    void AdvanceThroughBackOff(long wait, const Net::WebSocketUri& target)
    {
        const std::size_t before = Attempts(target);
        // A timer of ours due at the same time goes off alongside the manager's retry
        // would if the retry were due already.
        const boost::shared_ptr<IO::ManagedTimer> probe = IO::ManagedTimer::Create(service);
        probe->ExpiresFromNow(milliseconds(wait - 1));
        std::promise<void> fired;
        probe->AsyncWait([&fired](const boost::system::error_code&) { fired.set_value(); });
        Clock().Advance(milliseconds(wait - 1));
        ASSERT_EQ(fired.get_future().wait_for(kPatience), std::future_status::ready);
        Settle();
        EXPECT_EQ(Attempts(target), before) << "retried before the back-off had passed";
        Clock().Advance(milliseconds(1));
    }

    static Testing::LocalEdge* s_edge;
    IO::io_service& service;
    const Net::WebSocketUri uri;
    const std::shared_ptr<Journal> events = std::make_shared<Journal>();
    boost::shared_ptr<JournalObserver> observer;
    const std::shared_ptr<Journal> messages = std::make_shared<Journal>();
    boost::shared_ptr<JournalReceiver> receiver;
    EndpointConnectionManagerPtr manager;
};

Testing::LocalEdge* LiveEdgeConnection::s_edge = nullptr;

TEST_F(LiveEdgeConnection, TheEdgeAcceptsTheIdentityLinesAndKeyOfEachType)
{
    struct Case
    {
        EndpointAddressType type;
        std::string id;
        std::string listed;
    };
    for (const Case& c : {Case{EndpointAddressType::Static, "agent-static", "agent-static"},
                          Case{EndpointAddressType::Service, "relay", "service:relay"}})
    {
        SCOPED_TRACE(c.listed);
        const auto journal = std::make_shared<Journal>();
        const auto counting = boost::make_shared<JournalObserver>(journal);
        const EndpointConnectionManagerPtr edgeUser =
            EndpointConnectionManager::Create(service, {uri}, false, c.type, c.id, counting);
        edgeUser->Start();
        EXPECT_EQ(journal->WaitFor(1), (std::vector<std::string>{"connected " + c.listed + " " + uri.ToString()}));
        EXPECT_EQ(s_edge->Ask("wait " + c.listed + " 20"), "ok");
        std::promise<void> stopped;
        edgeUser->Stop([&stopped] { stopped.set_value(); });
        ASSERT_EQ(stopped.get_future().wait_for(kPatience), std::future_status::ready);
        EXPECT_EQ(s_edge->Ask("gone " + c.listed + " 20"), "ok");
        EXPECT_EQ(journal->Entries().back(), "disconnected");
    }
}

TEST_F(LiveEdgeConnection, MultiTakesTheInstanceTheEdgeAssigns)
{
    Make(EndpointAddressType::Multi, Id("multi"), {uri});
    manager->Start();
    const std::vector<std::string> seen = events->WaitFor(1);
    ASSERT_EQ(seen.size(), 1u);
    const std::string start = "connected " + Id("multi") + ":";
    ASSERT_EQ(seen[0].compare(0, start.size(), start), 0) << seen[0];
    const std::string address = seen[0].substr(std::string("connected ").size(),
                                               seen[0].find(' ', start.size()) - std::string("connected ").size());
    EXPECT_NE(address, Id("multi") + ":*");
    // The edge knows the endpoint under the same instance.
    EXPECT_EQ(s_edge->Ask("list").find(address) != std::string::npos, true) << address;
}

// A reply whose instance header does not fit the address type is a failed connect:
// the connection is dropped and, with one URI, the list has failed.
TEST_F(LiveEdgeConnection, AnInstanceThatDoesNotFitTheTypeIsAFailedConnect)
{
    struct Case
    {
        EndpointAddressType type;
        const char* instanceMode;
        const char* logged;
    };
    int n = 0;
    for (const Case& c : {Case{EndpointAddressType::Static, "abc", "unexpected instance received"},
                          Case{EndpointAddressType::Multi, "none", "no instance received"}})
    {
        SCOPED_TRACE(c.logged);
        const std::string line = "E [EndpointConnectionManager] Unable to form our endpoint address: " +
                                 std::string(c.logged);
        const std::size_t before = Testing::ProcessLogCapture::Instance().Count(line);
        ASSERT_EQ(s_edge->Ask(std::string("instance ") + c.instanceMode), "ok");
        const auto journal = std::make_shared<Journal>();
        const auto failing = boost::make_shared<JournalObserver>(journal);
        const std::string id = Id("misfit" + std::to_string(n++));
        const EndpointConnectionManagerPtr edgeUser =
            EndpointConnectionManager::Create(service, {uri}, false, c.type, id, failing);
        edgeUser->Start();
        EXPECT_EQ(journal->WaitFor(1), (std::vector<std::string>{"connect failed"}));
        EXPECT_EQ(Testing::ProcessLogCapture::Instance().Count(line), before + 1);
        // The WebSocket that was opened is not kept.
        EXPECT_EQ(s_edge->Ask("gone " + std::string(c.type == EndpointAddressType::Multi ? id + ":*" : id) + " 20"),
                  "ok");
        edgeUser->Stop();
    }
}

TEST_F(LiveEdgeConnection, ARefusedPrimaryFailsOverToTheBackupAtOnce)
{
    // Bound but not listening: every connect to it is refused.
    boost::asio::io_service local;
    boost::asio::ip::tcp::socket closed(local);
    closed.open(boost::asio::ip::tcp::v4());
    closed.bind(boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    const Net::WebSocketUri primary("127.0.0.1", "/", "", closed.local_endpoint().port(), true);

    Make(EndpointAddressType::Static, Id("failover"), {primary, uri});
    manager->Start();
    // No clock movement: the backup is tried without a wait and the list has not failed.
    EXPECT_EQ(events->WaitFor(1), (std::vector<std::string>{"connected " + Id("failover") + " " + uri.ToString()}));
    EXPECT_EQ(Attempts(primary), 1u);
    EXPECT_EQ(Testing::ProcessLogCapture::Instance().Count(
                  "D [EndpointConnectionManager] Trying next URI after connect failure") >= 1,
              true);
}

TEST_F(LiveEdgeConnection, ADroppedConnectionReconnectsAfterTheBackOff)
{
    const EndpointAddress ours = Connect(Id("dropped"));
    ASSERT_EQ(s_edge->Ask("drop " + ours.ToString()), "ok 1");
    EXPECT_EQ(events->WaitFor(2).back(), "disconnected");
    EXPECT_EQ(Settle(), boost::system::error_code(ENOTCONN, boost::system::system_category()));

    const long wait = NewestWait(1);
    EXPECT_GE(wait, 30000);
    EXPECT_LE(wait, 89999);
    AdvanceThroughBackOff(wait, uri);
    EXPECT_EQ(events->WaitFor(3),
              (std::vector<std::string>{"connected " + ours.ToString() + " " + uri.ToString(), "disconnected",
                                        "connected " + ours.ToString() + " " + uri.ToString()}));
    EXPECT_EQ(s_edge->Ask("wait " + ours.ToString() + " 20"), "ok");
}

// The orderly stop sent no close frame: the edge saw 1006, a lost connection.
TEST_F(LiveEdgeConnection, RegressionTheOrderlyStopClosesWithCode1000)
{
    const EndpointAddress ours = Connect(Id("leaving"));
    std::promise<void> stopped;
    manager->Stop([&stopped] { stopped.set_value(); });
    ASSERT_EQ(stopped.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(s_edge->Ask("closed " + ours.ToString() + " 20"), "ok 1000");
}

// With the edge no longer reading, sends stall once the socket buffers are full; the
// one in flight when the edge closes the connection is completed by the manager.
TEST_F(LiveEdgeConnection, ASendInFlightWhenTheConnectionDropsCompletesWithECanceledOnce)
{
    const EndpointAddress ours = Connect(Id("inflight"));
    ASSERT_EQ(s_edge->Ask("pause " + ours.ToString()), "ok 1");

    struct Chain
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<boost::system::error_code> results;
        int sent = 0;
    };
    const auto chain = std::make_shared<Chain>();
    const std::string content(60000, 'x');
    const EndpointConnectionManagerPtr sender = manager;
    // Each completed send starts the next, so one is always in flight.
    std::function<void()> sendNext;
    sendNext = [&] {
        {
            std::lock_guard<std::mutex> lock(chain->mutex);
            ++chain->sent;
        }
        sender->AsyncSendRequestMessage(Notification(ours, kEdgeTest, content),
                                        [&, chain](const boost::system::error_code& error) {
                                            bool more;
                                            {
                                                std::lock_guard<std::mutex> lock(chain->mutex);
                                                chain->results.push_back(error);
                                                more = !error && chain->sent < 2000;
                                            }
                                            chain->changed.notify_all();
                                            if (more)
                                                sendNext();
                                        });
    };
    sendNext();
    {
        // Stalled: no send has completed for a second while the edge reads nothing.
        // How many sends the buffers on the way take first is not known, so the wait
        // is bounded by time, not by a count of completions.
        std::unique_lock<std::mutex> lock(chain->mutex);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool stalled = false;
        while (!stalled && std::chrono::steady_clock::now() < giveUp)
        {
            const std::size_t seen = chain->results.size();
            stalled = !chain->changed.wait_for(lock, std::chrono::seconds(1),
                                               [&] { return chain->results.size() != seen; });
        }
        ASSERT_TRUE(stalled) << "no send stalled";
        ASSERT_EQ(chain->results.size() + 1, static_cast<std::size_t>(chain->sent)) << "one send is in flight";
    }
    // A clean close: the channel lets the stalled write be and ends the read, so the
    // manager finds the connection gone while the send is still in flight.
    ASSERT_EQ(s_edge->Ask("drop " + ours.ToString() + " 1000"), "ok 1");
    {
        std::unique_lock<std::mutex> lock(chain->mutex);
        chain->changed.wait_for(lock, kPatience,
                                [&] { return chain->results.size() == static_cast<std::size_t>(chain->sent); });
    }
    EXPECT_EQ(events->WaitFor(2).back(), "disconnected");
    EXPECT_EQ(s_edge->Ask("resume " + ours.ToString()), "ok 1");
    EXPECT_EQ(s_edge->Ask("gone " + ours.ToString() + " 20"), "ok");
    std::promise<void> stopped;
    manager->Stop([&stopped] { stopped.set_value(); });
    ASSERT_EQ(stopped.get_future().wait_for(kPatience), std::future_status::ready);
    manager.reset();

    std::lock_guard<std::mutex> lock(chain->mutex);
    ASSERT_EQ(chain->results.size(), static_cast<std::size_t>(chain->sent)) << "a send was completed twice or never";
    EXPECT_EQ(chain->results.back(), boost::system::error_code(ECANCELED, boost::system::system_category()));
    EXPECT_EQ(std::count(chain->results.begin(), chain->results.end(), boost::system::error_code()),
              chain->sent - 1);
}

TEST_F(LiveEdgeConnection, MessagesToTheInternalAddressAreDeliveredInsideTheEndpoint)
{
    const EndpointAddress ours = Connect(Id("internal"));
    Journal& received = *messages;

    std::promise<boost::system::error_code> internalSent, edgeSent;
    manager->AsyncSendRequestMessage(Notification(ours, EndpointAddress::Internal(), "inside"),
                                     [&](const boost::system::error_code& error) { internalSent.set_value(error); });
    EXPECT_EQ(received.WaitFor(1), (std::vector<std::string>{"request from " + ours.ToString() + " to " +
                                                             EndpointAddress::Internal().ToString() +
                                                             " tavrin/test inside"}));
    EXPECT_EQ(internalSent.get_future().get(), boost::system::error_code());

    // The first frame that reaches the edge is the one sent after it.
    manager->AsyncSendRequestMessage(Notification(ours, kEdgeTest, "outside"),
                                     [&](const boost::system::error_code& error) { edgeSent.set_value(error); });
    EXPECT_EQ(edgeSent.get_future().get(), boost::system::error_code());
    const std::string frame = s_edge->Ask("recv 20");
    EXPECT_NE(frame.find("from=" + ours.ToString() + " "), std::string::npos) << frame;
    EXPECT_NE(frame.find("content=6f757473696465"), std::string::npos) << frame; // "outside"
}

// Through the endpoint as the application builds it: the events reach a subscriber
// through the mediator as the manager reports them.
TEST_F(LiveEdgeConnection, TheEndpointReportsConnectedDisconnectedAndConnectFailedInOrder)
{
    const std::string id = Id("endpoint");
    const auto endpoint = boost::make_shared<Tavrin::Endpoint::Endpoint>(
        EndpointNetworkConfiguration{EndpointAddressType::Static, id, "instance", {uri}, false});
    const auto seen = std::make_shared<Journal>();
    const IEndpointEventMediatorPtr& mediator = endpoint->GetEventMediator();
    mediator->SubscribeConnected(MakeEventSlot(boost::function<IEndpointEventMediator::ConnectedSignature>(
        [seen](const EndpointAddress& address, const Net::WebSocketUri& at) {
            seen->Add("connected " + address.ToString() + " " + at.ToString());
        })));
    mediator->SubscribeDisconnected(MakeEventSlot(
        boost::function<IEndpointEventMediator::DisconnectedSignature>([seen] { seen->Add("disconnected"); })));
    mediator->SubscribeConnectFailed(MakeEventSlot(
        boost::function<IEndpointEventMediator::ConnectFailedSignature>([seen] { seen->Add("connect failed"); })));

    endpoint->Start();
    ASSERT_EQ(seen->WaitFor(1).size(), 1u);
    ASSERT_EQ(s_edge->Ask("refuse on"), "ok");
    const std::size_t firstBackOffs = BackOffs(1);
    ASSERT_EQ(s_edge->Ask("drop " + id), "ok 1");
    ASSERT_EQ(seen->WaitFor(2).size(), 2u);
    WaitForBackOff(1, firstBackOffs);
    // The first back-off is at most 89,999 ms, the second at most 179,999 ms.
    const std::size_t secondBackOffs = BackOffs(2);
    Clock().Advance(milliseconds(90000));
    ASSERT_EQ(seen->WaitFor(3).size(), 3u);
    ASSERT_EQ(s_edge->Ask("refuse off"), "ok");
    WaitForBackOff(2, secondBackOffs);
    Clock().Advance(milliseconds(180000));
    const std::string connected = "connected " + id + " " + uri.ToString();
    EXPECT_EQ(seen->WaitFor(4), (std::vector<std::string>{connected, "disconnected", "connect failed", connected}));

    std::promise<boost::system::error_code> stopped;
    endpoint->AsyncStop(boost::chrono::milliseconds(500),
                        [&stopped](const boost::system::error_code& error) { stopped.set_value(error); });
    std::future<boost::system::error_code> result = stopped.get_future();
    ASSERT_EQ(result.wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(result.get(), boost::system::error_code());
    EXPECT_EQ(seen->WaitFor(5).back(), "disconnected");
    EXPECT_EQ(s_edge->Ask("gone " + id + " 20"), "ok");
}

// Named after the fault: the header check threw for such a frame, so the receiver
// took it for an unreadable message and dropped the connection, and the endpoint was
// off the edge for the whole back-off.
TEST_F(LiveEdgeConnection, AFrameFromTheInternalAddressIsRefusedAloneAndTheConnectionStays)
{
    const std::string id = Id("forged");
    const auto endpoint = boost::make_shared<Tavrin::Endpoint::Endpoint>(
        EndpointNetworkConfiguration{EndpointAddressType::Static, id, "instance", {uri}, false});
    const auto seen = std::make_shared<Journal>();
    endpoint->GetEventMediator()->SubscribeConnected(MakeEventSlot(boost::function<IEndpointEventMediator::ConnectedSignature>(
        [seen](const EndpointAddress& address, const Net::WebSocketUri&) { seen->Add("connected " + address.ToString()); })));
    endpoint->GetEventMediator()->SubscribeDisconnected(MakeEventSlot(
        boost::function<IEndpointEventMediator::DisconnectedSignature>([seen] { seen->Add("disconnected"); })));
    endpoint->Start();
    ASSERT_EQ(seen->WaitFor(1), std::vector<std::string>{"connected " + id});
    ASSERT_EQ(s_edge->Ask("wait " + id + " 20"), "ok");
    const std::string handshakes = s_edge->Ask("count");

    const std::string forged = "f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0";
    const std::string honest = "0badc0de0badc0de0badc0de0badc0de";
    const std::string refused = "E [EndpointMessageReceiver] Message from the internal address refused: Id=8PDw8PDw8PDw8PDw8PDw8A==";
    const std::size_t before = Testing::ProcessLogCapture::Instance().Count(refused);
    ASSERT_EQ(s_edge->Ask("sendfrom Internal " + id + " Request 1 " + forged + " tavrin/test nobody -"), "ok");
    ASSERT_EQ(s_edge->Ask("send " + id + " Request 1 " + honest + " tavrin/test nobody -"), "ok");
    // The forged request goes unanswered; the next one is answered on the same connection.
    EXPECT_EQ(s_edge->Ask("recv 20"), "ok kind=Error from=" + id + " id=" + honest +
                                          " ack=0 category=tavrin.edge.channel code=3 description=Service_unavailable");
    EXPECT_EQ(s_edge->Ask("count"), handshakes) << "the endpoint reconnected";
    EXPECT_EQ(seen->Entries(), std::vector<std::string>{"connected " + id});
    EXPECT_EQ(Testing::ProcessLogCapture::Instance().Count(refused), before + 1);

    std::promise<boost::system::error_code> stopped;
    endpoint->AsyncStop(boost::chrono::milliseconds(500),
                        [&stopped](const boost::system::error_code& error) { stopped.set_value(error); });
    ASSERT_EQ(stopped.get_future().wait_for(kPatience), std::future_status::ready);
    EXPECT_EQ(s_edge->Ask("gone " + id + " 20"), "ok");
}

} // namespace
} // namespace Endpoint
} // namespace Tavrin
