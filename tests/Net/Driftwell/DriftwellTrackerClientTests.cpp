// The tracker client on the manual clock over an HTTP client that the test answers:
// what each report carries, when the next one goes, and what each answer raises.
#include "Net/Driftwell/DriftwellTrackerClient.h"

#include "DriftwellWireFixture.h"
#include "IO/ManagedTimerFactory.h"
#include "Net/Driftwell/DriftwellPieceInfo.h"
#include "Net/Http/ErrorCategoryHttpStatus.h"
#include "Net/Http/HttpUri.h"
#include "ScriptedHttpClient.h"
#include "Support/ManualClock.h"
#include "Support/ServiceSteps.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>
#include <string>
#include <vector>

namespace Tavrin {
namespace Testing {
namespace {

const std::string Prefix = "[DriftwellTrackerClient file.bin] ";
// Differs from the 30 seconds that the scripted answers give, so a test can tell which of the two
// intervals is in force.
const Chrono::steady_clock::duration Configured = boost::chrono::seconds(60);

// Reports of peer "me" with 100 bytes remaining unless told otherwise.
std::string Report(const std::string& flags, std::uint64_t remaining = 100, std::uint64_t http = 0,
                   std::uint64_t down = 0, std::uint64_t up = 0, unsigned peerCount = 0)
{
    // Written out by hand in sorted key order, so that the client's bytes are checked against text
    // its serializer had no part in. The letters in flags choose the optional keys: c for
    // completed, b for started, s for stopped. Report("b") thus has started after peerId and
    // neither of the others.
    std::string text = "{\"bytesRemaining\":" + std::to_string(remaining);
    if (flags.find('c') != std::string::npos)
        text += ",\"completed\":true";
    text += ",\"downloadedHttpBytes\":" + std::to_string(http) + ",\"downloadedPeerBytes\":" + std::to_string(down) +
            ",\"peerCount\":" + std::to_string(peerCount) + ",\"peerId\":\"me\"";
    if (flags.find('b') != std::string::npos)
        text += ",\"started\":true";
    if (flags.find('s') != std::string::npos)
        text += ",\"stopped\":true";
    return text + ",\"uploadedPeerBytes\":" + std::to_string(up) + "}\n";
}

// Everything here runs on the test's thread, so the tests call the client directly and need no
// lock. The client is declared after the clock, timers, piece info, url and HTTP client, and so is
// destroyed before them.
struct TrackerFixture : WireFixture
{
    // The remaining bytes are given apart from the file's size: 0 makes a client whose 100 byte
    // file is already complete.
    explicit TrackerFixture(std::uint64_t remaining = 100, Chrono::steady_clock::duration interval = Configured)
        : info(100, 40, 0, Utility::ConstBufferDescriptor())
        , url(*Net::HttpUri::Parse("http://tracker.invalid/swarm"))
        , client(Net::Driftwell::DriftwellTrackerClient::Create(service, &timers, &proxy, &mediator, &info, &http,
                                                               &url, "me", interval, remaining,
                                                               "Tavrin.Net.Driftwell", Prefix))
    {
        // One line per raised list, so that an empty list leaves "peers" and can be told from no
        // list at all.
        mediator.SubscribeTrackerPeersReceived([this](const std::vector<std::string>& peers) {
            std::string line = "peers";
            for (const std::string& peer : peers)
                line += " " + peer;
            raised.push_back(line);
        });
    }

    void Reply(std::uint32_t status, const std::string& body)
    {
        // Answering alone is not enough: the service has no thread of its own, so work that the
        // answer makes ready runs in RunAll.
        http.Reply(status, body);
        RunAll();
    }

    // Moves the clock by step and runs what became due.
    void Advance(Chrono::steady_clock::duration step)
    {
        // Time stands still between calls, which lets a test stop one nanosecond short of a
        // deadline.
        clock.Advance(step);
        RunAWhile(service);
    }

    ManualClock clock;
    IO::ManagedTimerFactory timers;
    Net::Driftwell::DriftwellPieceInfo info;
    const Net::HttpUri url;
    ScriptedHttpClient http;
    boost::shared_ptr<Net::Driftwell::DriftwellTrackerClient> client;
    std::vector<std::string> raised;
};

TEST(DriftwellTrackerClient, TheFirstReportIsStartedAndTheNextGoesAfterTheTrackersInterval)
{
    TrackerFixture f;
    // Creating the client sends nothing; the first report waits for Start.
    EXPECT_EQ(f.http.requestCount, 0u);
    f.client->Start();
    ASSERT_EQ(f.http.pending.size(), 1u);
    // Refers into the pending queue, so it is used only before the reply takes the request out.
    const Net::HttpRequest& request = f.http.pending.front().request;
    EXPECT_EQ(request.GetMethod(), Net::HttpMethod::POST);
    EXPECT_EQ(request.GetUri().ToString(), "http://tracker.invalid/swarm");
    EXPECT_EQ(request.GetContentType(), "application/json");
    EXPECT_EQ(f.http.Body(), Report("b"));
    f.Reply(200, "{\"peers\":[\"x\",\"y\"],\"updateInterval\":\"PT30S\"}");
    EXPECT_EQ(f.raised, (std::vector<std::string>{"peers x y"}));
    EXPECT_EQ(f.client->GetUpdateInterval(), boost::chrono::seconds(30));
    // The 30 seconds from the answer have replaced the configured 60. One nanosecond short of them
    // nothing goes, and at exactly 30 seconds the report does.
    f.Advance(boost::chrono::seconds(30) - boost::chrono::nanoseconds(1));
    EXPECT_TRUE(f.http.pending.empty());
    f.Advance(boost::chrono::nanoseconds(1));
    ASSERT_EQ(f.http.pending.size(), 1u);
    // The started flag belongs to the first report alone.
    EXPECT_EQ(f.http.Body(), Report(""));
}

// Events that happen while a report is in flight wait for its reply; a completion or
// a stop then goes out at once, and after the stop's reply nothing more goes.
TEST(DriftwellTrackerClient, WhatHappensWhileAReportIsInFlightGoesRightAfterItsReply)
{
    TrackerFixture f;
    f.client->Start();
    // The first report has left already, so these counts show up in the next one.
    f.client->AddHttpBytesDownloaded(60);
    f.client->AddPeerBytesDownloaded(40);
    f.client->AddPeerBytesUploaded(7);
    f.client->SetPeerCount(20);
    // 60 of 100 bytes leave 40, which is no completion yet; the 40 after it reach 0. The remainder
    // changes at once, even though no report can go while one is in flight.
    f.client->PieceCompleted(60);
    EXPECT_EQ(f.client->GetBytesRemaining(), 40u);
    f.client->PieceCompleted(40);
    EXPECT_EQ(f.http.requestCount, 1u);
    f.Reply(200, "{\"updateInterval\":\"PT30S\"}");
    // The clock has not moved: the completion follows the reply without waiting the 30 seconds.
    RunUntil(f.service, [&] { return f.http.pending.size() == 1; });
    EXPECT_EQ(f.http.Body(), Report("c", 0, 60, 40, 7, 20));
    // Stopped while the completed report is in flight, so the request count stays at 2 until that
    // one is answered.
    f.client->Stop();
    EXPECT_EQ(f.http.requestCount, 2u);
    f.Reply(200, "{\"updateInterval\":\"PT30S\"}");
    RunUntil(f.service, [&] { return f.http.pending.size() == 1; });
    // Completed was carried by the report before and is not sent again; the totals are.
    EXPECT_EQ(f.http.Body(), Report("s", 0, 60, 40, 7, 20));
    f.Reply(200, "{\"peers\":[\"x\"],\"updateInterval\":\"PT30S\"}");
    // An hour is 120 intervals of 30 seconds, so a timer started by the last answer would show.
    f.Advance(boost::chrono::hours(1));
    EXPECT_EQ(f.http.requestCount, 3u);
    // An answer without peers still raises an empty list, and the answer to the stop raises its
    // list like the others.
    EXPECT_EQ(f.raised, (std::vector<std::string>{"peers", "peers", "peers x"}));
    // Once the stop has been reported nothing more is sent, whatever happens.
    f.client->Stop();
    // Neither a second stop nor a new start revives a client that has reported its stop.
    f.client->Start();
    f.Advance(boost::chrono::hours(1));
    EXPECT_EQ(f.http.requestCount, 3u);
}

TEST(DriftwellTrackerClient, AStopRightAfterTheStartFollowsTheFirstReplyAtOnce)
{
    TrackerFixture f;
    f.client->Start();
    f.client->Stop();
    // Both states hold as soon as the calls return, although the stop has not been sent yet.
    EXPECT_TRUE(f.client->IsStarted());
    EXPECT_TRUE(f.client->IsStopped());
    // A failure ends the report in flight just as an answer does, so the waiting stop is released
    // by it.
    f.http.Fail(boost::system::errc::make_error_code(boost::system::errc::connection_refused));
    f.RunAll();
    RunUntil(f.service, [&] { return f.http.pending.size() == 1; });
    // The stop does not make up for the failed start: it carries no started flag.
    EXPECT_EQ(f.http.Body(), Report("s"));
}

TEST(DriftwellTrackerClient, AFailedStartedReportIsNotRepeated)
{
    ProcessLogCapture& log = DriftwellLogLines();
    TrackerFixture f;
    f.client->Start();
    const boost::system::error_code refused = boost::system::errc::make_error_code(boost::system::errc::connection_refused);
    f.http.Fail(refused);
    f.RunAll();
    EXPECT_EQ(f.raised, (std::vector<std::string>{"peers"}));
    // The number is taken from the platform's ECONNREFUSED, since its value differs between
    // systems.
    EXPECT_EQ(log.Count("E " + Prefix + " Tracker request failed\n" + refused.message() + " (generic:" +
                        std::to_string(ECONNREFUSED) + ")"),
              1u);
    // Without an answer the configured 60 seconds stay in force, and the failure brings no earlier
    // retry.
    f.Advance(Configured - boost::chrono::nanoseconds(1));
    EXPECT_TRUE(f.http.pending.empty());
    f.Advance(boost::chrono::nanoseconds(1));
    ASSERT_EQ(f.http.pending.size(), 1u);
    // The started flag is used up by sending the report, whether or not it arrives.
    EXPECT_EQ(f.http.Body(), Report(""));
}

// Every answer that is not a valid one: logged, an empty list raised, the interval
// kept, and the next report after it.
TEST(DriftwellTrackerClient, AnswersThatAreNotValidRaiseAnEmptyListAndKeepTheInterval)
{
    ProcessLogCapture& log = DriftwellLogLines();
    struct Case
    {
        std::uint32_t status;
        std::string body;
        std::string line;
    };
    const boost::system::error_code notFound = Net::ErrorCategoryHttpStatus::MakeErrorCode(404);
    // The first body would be valid, so its case shows that the status alone is enough to refuse.
    // The rest have status 200 and a fault in the body: a numeric interval, an empty peer, a peer
    // that is no string, and cut off JSON. An answer counts whole or not at all: the good peer "x"
    // beside the numeric interval is not raised.
    const std::vector<Case> cases = {
        {404, "{\"peers\":[\"x\"],\"updateInterval\":\"PT30S\"}",
         "E " + Prefix + " Tracker request failed\n" + notFound.message() + " (http_status:404)"},
        {200, "{\"peers\":[\"x\"],\"updateInterval\":30}", "E " + Prefix + "Error in tracker response"},
        {200, "{\"peers\":[\"\"],\"updateInterval\":\"PT30S\"}", "E " + Prefix + "Error in tracker response"},
        {200, "{\"peers\":[1],\"updateInterval\":\"PT30S\"}", "E " + Prefix + "Error in tracker response"},
        {200, "{\"peers\":[", "E " + Prefix + "Error in tracker response"},
    };
    for (const Case& c : cases)
    {
        // A new client for each case, so that each one begins with its first report and the
        // configured interval.
        TrackerFixture f;
        // The capture outlives the cases and still holds the lines of earlier ones, so each case
        // checks that exactly one line was added.
        const std::vector<std::string> before = log.Lines();
        f.client->Start();
        f.Reply(c.status, c.body);
        EXPECT_EQ(f.raised, (std::vector<std::string>{"peers"})) << c.body;
        EXPECT_EQ(f.client->GetUpdateInterval(), Configured);
        const std::vector<std::string> lines = log.Lines();
        ASSERT_EQ(lines.size(), before.size() + 1) << c.body;
        // Only the start is compared, as more text may follow the message.
        EXPECT_EQ(lines.back().substr(0, c.line.size()), c.line) << c.body;
        f.Advance(Configured);
        EXPECT_EQ(f.http.pending.size(), 1u) << c.body;
    }
}

TEST(DriftwellTrackerClient, APieceThatLeavesARemainderSendsNothing)
{
    TrackerFixture f;
    f.client->Start();
    f.Reply(200, "{\"updateInterval\":\"PT30S\"}");
    // 100 less 40 leaves 60, so this waits for the interval, and the download counted after it
    // still gets into the same report.
    f.client->PieceCompleted(40);
    f.client->AddHttpBytesDownloaded(40);
    EXPECT_TRUE(f.http.pending.empty());
    f.Advance(boost::chrono::seconds(30));
    ASSERT_EQ(f.http.pending.size(), 1u);
    EXPECT_EQ(f.http.Body(), Report("", 60, 40));
    // A length beyond what remains ends at zero rather than wrapping round.
    f.Reply(200, "{\"updateInterval\":\"PT30S\"}");
    // Reaching zero with no report in flight sends the completion at once, ahead of the 30
    // seconds.
    f.client->PieceCompleted(1000);
    EXPECT_EQ(f.client->GetBytesRemaining(), 0u);
    ASSERT_EQ(f.http.pending.size(), 1u);
    EXPECT_EQ(f.http.Body(), Report("c", 0, 40));
}

TEST(DriftwellTrackerClient, AFileThatStartsCompleteNeverReportsCompleted)
{
    TrackerFixture f(0);
    f.client->Start();
    // The completed flag marks the step from some bytes remaining to none. Here there were none
    // from the start, so the call changes nothing.
    f.client->PieceCompleted(40);
    EXPECT_EQ(f.http.Body(), Report("b", 0));
    f.Reply(200, "{\"updateInterval\":\"PT30S\"}");
    f.Advance(boost::chrono::seconds(30));
    EXPECT_EQ(f.http.Body(), Report("", 0));
}

// A tracker cannot make the client report in a loop, and an interval too long for
// nanoseconds does not wrap round to a short one.
TEST(DriftwellTrackerClient, IntervalsBelowOneSecondCountAsOneAndTooLongOnesSaturate)
{
    typedef Net::Driftwell::DriftwellTrackerClient Client;
    const Chrono::steady_clock::duration longest(std::numeric_limits<Chrono::steady_clock::duration::rep>::max());
    EXPECT_EQ(Client::IntervalFromSeconds(0), boost::chrono::seconds(1));
    EXPECT_EQ(Client::IntervalFromSeconds(1), boost::chrono::seconds(1));
    // The longest duration is 9223372036854775807 nanoseconds, so 9223372036 is the last whole
    // number of seconds that fits, and one more gives the longest duration instead.
    EXPECT_EQ(Client::IntervalFromSeconds(9223372036u), boost::chrono::seconds(9223372036));
    EXPECT_EQ(Client::IntervalFromSeconds(9223372037u), longest);
    EXPECT_EQ(Client::IntervalFromSeconds(std::numeric_limits<std::uint64_t>::max()), longest);

    // The lower bound applies to the configured interval as well as to the tracker's.
    TrackerFixture f(100, boost::chrono::nanoseconds(0));
    EXPECT_EQ(f.client->GetUpdateInterval(), boost::chrono::seconds(1));
    f.client->Start();
    // Zero is a valid answer, not an error; it is raised to one second, as the two steps of 999
    // and 1 milliseconds show.
    f.Reply(200, "{\"updateInterval\":\"PT0S\"}");
    f.Advance(boost::chrono::milliseconds(999));
    EXPECT_TRUE(f.http.pending.empty());
    f.Advance(boost::chrono::milliseconds(1));
    EXPECT_EQ(f.http.pending.size(), 1u);
    // At about 31.6 million seconds a year this is some 9.5 trillion seconds, about a thousand
    // times more than the duration can hold.
    f.Reply(200, "{\"updateInterval\":\"P300000Y\"}");
    EXPECT_EQ(f.client->GetUpdateInterval(), longest);
}

TEST(DriftwellTrackerClient, AReplyAfterTheClientIsGoneIsDropped)
{
    TrackerFixture f;
    f.client->Start();
    // Drops the fixture's pointer with the request still pending; the late answer must then raise
    // nothing.
    f.client.reset();
    f.Reply(200, "{\"peers\":[\"x\"],\"updateInterval\":\"PT30S\"}");
    EXPECT_TRUE(f.raised.empty());
}

} // namespace
} // namespace Testing
} // namespace Tavrin
