// The tracker client against the tracker stand-in over the real HTTP client: the
// bodies it receives byte for byte, the swarm's peers, and its failing answers.
#include "Net/Driftwell/DriftwellTrackerClient.h"

#include "DriftwellWireFixture.h"
#include "IO/IOServiceSingleton.h"
#include "IO/ManagedTimerFactory.h"
#include "Net/Driftwell/DriftwellPieceInfo.h"
#include "Net/Http/ErrorCategoryHttpStatus.h"
#include "Net/Http/HttpClient.h"
#include "Net/Http/HttpUri.h"
#include "Net/SharedIOThreads.h"
#include "TrackerStandIn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

// The trailing space shows in the expected log lines: a failed request is logged with a space of
// its own after it, so two spaces appear there, while a response error follows with just this one.
const std::string Prefix = "[DriftwellTrackerClient file.bin] ";

// One tracker client on a queue of the shared I/O service, its raised lists kept.
class TrackedFile
{
public:
    // The url must parse, since the result is dereferenced unchecked. The file has 100 bytes in
    // pieces of 40.
    TrackedFile(const std::string& url, const std::string& peerId)
        : m_service(IO::IOServiceSingleton::Instance()->GetIOService())
        , m_queue(boost::make_shared<IO::ActorQueue>(m_service))
        , m_proxy(IO::IActorQueueWeakPtr(m_queue))
        , m_info(100, 40, 0, Utility::ConstBufferDescriptor())
        , m_url(*Net::HttpUri::Parse(url))
        , m_http(Net::HttpClient::Create())
    {
        // Subscribed before the client exists, so no list can be missed. The callback runs on an
        // I/O thread while the test waits in List, hence the lock.
        m_mediator.SubscribeTrackerPeersReceived([this](const std::vector<std::string>& peers) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_lists.push_back(peers);
            m_changed.notify_all();
        });
        // Capturing by reference works because OnQueue does not return until the client has been
        // created.
        OnQueue([&] {
            m_client = Net::Driftwell::DriftwellTrackerClient::Create(m_service, &m_timers, &m_proxy, &m_mediator,
                                                                      &m_info, m_http.get(), &m_url, peerId,
                                                                      boost::chrono::hours(1), 100,
                                                                      "Tavrin.Net.Driftwell", Prefix);
        });
    }

    ~TrackedFile()
    {
        // The client is released on its own queue, and the wait ensures this is over before the
        // members it holds raw pointers to are destroyed.
        OnQueue([&] { m_client.reset(); });
    }

    // Runs f on the file's queue and waits for it.
    void OnQueue(const std::function<void()>& f)
    {
        // Must be called from outside the queue: work on the queue that waited here would block
        // the very item it waits for.
        std::promise<void> done;
        m_queue->Post([&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }

    Net::Driftwell::DriftwellTrackerClient& Client() { return *m_client; }

    // Waits for the n-th raised list (counting from 1) and returns it.
    std::vector<std::string> List(std::size_t n)
    {
        // The predicate counts all lists raised so far, so a list that arrived before the call is
        // found at once and a wakeup for an earlier one does not end the wait.
        std::unique_lock<std::mutex> lock(m_mutex);
        EXPECT_TRUE(m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_lists.size() >= n; }));
        // After a timeout the placeholder stands in for the absent list, so there is no read past
        // the end, and a comparison with an expected list or with empty fails too.
        return m_lists.size() >= n ? m_lists[n - 1] : std::vector<std::string>{"(none)"};
    }

private:
    IO::io_service& m_service;
    const boost::shared_ptr<IO::ActorQueue> m_queue;
    const IO::ActorQueueProxy m_proxy;
    IO::ManagedTimerFactory m_timers;
    Net::Driftwell::DriftwellPieceInfo m_info;
    Net::Driftwell::DriftwellEventMediator m_mediator;
    const Net::HttpUri m_url;
    const Net::IHttpClientPtr m_http;
    // Created in the constructor's body rather than its initialisers, because creation has to
    // happen on the queue.
    boost::shared_ptr<Net::Driftwell::DriftwellTrackerClient> m_client;
    // Guards m_lists, which the queue appends to and the test thread reads.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::vector<std::string>> m_lists;
};

TEST(DriftwellTrackerClientPeer, TheTrackerGetsEachReportByteForByteAndListsTheSwarm)
{
    TrackerStandIn tracker;
    // Seeded before anyone reports, so that even the first client has a peer to be told of.
    tracker.Control("seed?swarm=/one&peer=seeder");
    TrackedFile a(tracker.Url("/one"), "agent-a");
    TrackedFile b(tracker.Url("/one"), "agent-b");
    // A different path is a different swarm: this client gets an empty list although /one has
    // three peers by then.
    TrackedFile other(tracker.Url("/two"), "agent-c");
    a.OnQueue([&] { a.Client().Start(); });
    // Waiting for each list before the next client acts fixes the order of the reports in the
    // tracker's log, which is compared as a whole below.
    EXPECT_EQ(a.List(1), (std::vector<std::string>{"seeder"}));
    b.OnQueue([&] { b.Client().Start(); });
    EXPECT_EQ(b.List(1), (std::vector<std::string>{"agent-a", "seeder"}));
    other.OnQueue([&] { other.Client().Start(); });
    EXPECT_TRUE(other.List(1).empty());
    // The counters are set before the completion, because completing sends a report at once and it
    // must already carry them.
    a.OnQueue([&] {
        a.Client().AddHttpBytesDownloaded(60);
        a.Client().AddPeerBytesDownloaded(40);
        a.Client().SetPeerCount(20);
        // The whole 100 bytes in one call bring the remainder to 0, which makes this report a
        // completed one instead of leaving it to the hourly interval.
        a.Client().PieceCompleted(100);
    });
    // The list leaves out the peer that asks: agent-a sees agent-b and the seeder, not itself.
    EXPECT_EQ(a.List(2), (std::vector<std::string>{"agent-b", "seeder"}));
    a.OnQueue([&] { a.Client().Stop(); });
    EXPECT_EQ(a.List(3), (std::vector<std::string>{"agent-b", "seeder"}));
    // A peer that reported its stop is no longer listed.
    b.OnQueue([&] { b.Client().Stop(); });
    EXPECT_EQ(b.List(2), (std::vector<std::string>{"seeder"}));
    // Spliced in between peerId and uploadedPeerBytes, where the sorted keys put it.
    const std::string started = ",\"started\":true";
    // Six reports are expected: three starts, one completion and two stops. Byte counts are
    // running totals, so the stop of agent-a repeats 60 and 40, while the started and completed
    // flags each appear in one report per client and are not repeated.
    EXPECT_EQ(tracker.Log(),
              "{\"bytesRemaining\":100,\"downloadedHttpBytes\":0,\"downloadedPeerBytes\":0,\"peerCount\":0,"
              "\"peerId\":\"agent-a\"" + started + ",\"uploadedPeerBytes\":0}\n"
              "{\"bytesRemaining\":100,\"downloadedHttpBytes\":0,\"downloadedPeerBytes\":0,\"peerCount\":0,"
              "\"peerId\":\"agent-b\"" + started + ",\"uploadedPeerBytes\":0}\n"
              "{\"bytesRemaining\":100,\"downloadedHttpBytes\":0,\"downloadedPeerBytes\":0,\"peerCount\":0,"
              "\"peerId\":\"agent-c\"" + started + ",\"uploadedPeerBytes\":0}\n"
              "{\"bytesRemaining\":0,\"completed\":true,\"downloadedHttpBytes\":60,\"downloadedPeerBytes\":40,"
              "\"peerCount\":20,\"peerId\":\"agent-a\",\"uploadedPeerBytes\":0}\n"
              "{\"bytesRemaining\":0,\"downloadedHttpBytes\":60,\"downloadedPeerBytes\":40,\"peerCount\":20,"
              "\"peerId\":\"agent-a\",\"stopped\":true,\"uploadedPeerBytes\":0}\n"
              "{\"bytesRemaining\":100,\"downloadedHttpBytes\":0,\"downloadedPeerBytes\":0,\"peerCount\":0,"
              "\"peerId\":\"agent-b\",\"stopped\":true,\"uploadedPeerBytes\":0}\n");
}

TEST(DriftwellTrackerClientPeer, A404OrABadBodyIsLoggedAndGivesAnEmptyList)
{
    ProcessLogCapture& log = DriftwellLogLines();
    TrackerStandIn tracker;
    tracker.Control("seed?swarm=/s&peer=seeder");
    TrackedFile file(tracker.Url("/s"), "agent-a");
    // Set before Start, so that the very first report meets the 404.
    tracker.Control("mode?swarm=/s&mode=404");
    file.OnQueue([&] { file.Client().Start(); });
    // A failed request still raises a list, which is what makes this wait end.
    EXPECT_TRUE(file.List(1).empty());
    EXPECT_EQ(log.Count("E " + Prefix + " Tracker request failed\n" +
                        Net::ErrorCategoryHttpStatus::MakeErrorCode(404).message() + " (http_status:404)"),
              1u);
    // With the first report answered, the completion goes out at once, so the test need not wait
    // for the one hour interval.
    tracker.Control("mode?swarm=/s&mode=bad");
    file.OnQueue([&] { file.Client().PieceCompleted(100); });
    EXPECT_TRUE(file.List(2).empty());
    const std::vector<std::string> lines = log.Lines();
    ASSERT_FALSE(lines.empty());
    // The lengths add up to the expected text: 2 for the level and its space, then the prefix,
    // then 25 characters of message. What follows in the line is not compared.
    EXPECT_EQ(lines.back().substr(0, 2 + Prefix.size() + 25), "E " + Prefix + "Error in tracker response");
    // Neither the 404 nor the bad body replaced the configured interval.
    EXPECT_EQ(file.Client().GetUpdateInterval(), boost::chrono::hours(1));
}

// A stop while the tracker holds the first report goes out as soon as the tracker
// answers, and the tracker's interval then governs nothing more.
TEST(DriftwellTrackerClientPeer, AStopWhileTheTrackerStallsFollowsItsAnswer)
{
    TrackerStandIn tracker;
    tracker.Control("mode?swarm=/s&mode=stall");
    tracker.Control("interval?swarm=/s&value=PT1S");
    TrackedFile file(tracker.Url("/s"), "agent-a");
    file.OnQueue([&] { file.Client().Start(); });
    // The first report is still unanswered here, so the stop is only noted and goes out after the
    // release.
    file.OnQueue([&] { file.Client().Stop(); });
    tracker.Control("release?swarm=/s");
    // Called just to wait until both reports have been answered.
    file.List(2);
    EXPECT_EQ(file.Client().GetUpdateInterval(), boost::chrono::seconds(1));
    // Longer than the one second interval, so a timer still running after the stop would have
    // produced a third report by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::string log = tracker.Log();
    // Each report ends in a newline, so two newlines mean the start and the stop alone.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    EXPECT_NE(log.find("\"stopped\":true"), std::string::npos) << log;
}

} // namespace
} // namespace Testing
} // namespace Tavrin
