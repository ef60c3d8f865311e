// The session manager over the real peer-to-peer session registry and event mediator
// on a scripted edge connection, with sessions and HTTP clients of the test's own.
#include "Tavrin.Corvath/RemoteControl/AgentRemoteControlSessionManager.h"

#include "Tavrin.Corvath/RemoteControl/SessionManagerFixture.h"

#include <gtest/gtest.h>

namespace Tavrin {
namespace {

using namespace ManagerTesting;

TEST_F(SessionManager, AnOfferMakesOneSessionWithTheChannelServerAndItsResponderAnswersTheInitiate)
{
    Connect(kEdgeA);
    Offer('a');
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->channelServer.ToString(), kEdgeA.ToString());
    EXPECT_EQ(made[0]->responder->GetPeerAddress(), kPeer);
    // The transport has received the peer information, which shows that the responder handled the
    // initiate and was not merely created.
    EXPECT_EQ(made[0]->responder->transport->peerInfo, std::vector<std::string>{"peer-info"});
    EXPECT_EQ(rc->GetSessionCount(), 1u);
    EXPECT_EQ(rc->GetStatusLoggerCount(), 1u);
    EXPECT_EQ(clients.size(), 1u);
    EXPECT_TRUE(EdgeErrors().empty());
}

// A second connection replaces the server and registers the application again, over
// whatever registered the name in between.
TEST_F(SessionManager, TwoConnectedEventsTheSecondServerReplacesTheFirstAndTheApplicationIsRegisteredAgain)
{
    Connect(kEdgeA);
    // Puts an empty handler under the application's name. The offer below can make a session only
    // if the second connection registers the manager's own handler over it.
    services.registry->RegisterSessionRequestHandler(
        Manager::ApplicationName, Endpoint::PeerToPeer::PeerToPeerSessionRequestHandler());
    Connect(kEdgeB);
    Offer('a');
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0]->channelServer.ToString(), kEdgeB.ToString());
    EXPECT_TRUE(EdgeErrors().empty());
}

// Stopping is only a request: a session leaves the manager when it calls finished, so all three
// are still counted after the disconnection and two remain once b has finished. The offers come as
// c, a, b, so the stop order a, b, c cannot be mistaken for the order of arrival.
TEST_F(SessionManager, ADisconnectionStopsEachSessionOnceInKeyOrderAndKeepsThemUntilTheyFinish)
{
    Disconnect(); // none yet: the line alone
    EXPECT_EQ(ProcessLogCapture::Instance().Count("D [AgentRemoteControlSessionManager] Channel server connection closed"),
              1u);
    Connect(kEdgeA);
    for (const char c : {'c', 'a', 'b'})
        Offer(c);
    Disconnect();
    EXPECT_EQ(calls, (std::vector<std::string>{"stop a", "stop b", "stop c"}));
    EXPECT_EQ(rc->GetSessionCount(), 3u);
    Session('b')->finished();
    Settle();
    EXPECT_EQ(rc->GetSessionCount(), 2u);
}

TEST_F(SessionManager, RegressionDuplicateIdIsRefusedAndTheFirstSessionKeepsItsPlace)
{
    Connect(kEdgeA);
    Offer('a');
    EXPECT_TRUE(EdgeErrors().empty());
    Offer('a');
    EXPECT_EQ(EdgeErrors(), std::vector<std::string>{Rejected()});
    EXPECT_EQ(made.size(), 1u) << "nothing made for the duplicate";
    // One client still, so the id is checked before any part of a session is built. Otherwise a
    // refused offer would leave a client or a status logger behind.
    EXPECT_EQ(clients.size(), 1u);
    EXPECT_EQ(rc->GetSessionCount(), 1u);
    EXPECT_EQ(rc->GetStatusLoggerCount(), 1u);
    // Sends a further message for the same id to see where the registry routes it. It has to reach
    // the first responder, whose list then holds its own "peer-info" and "x", with nothing added
    // by the refused duplicate.
    Deliver(kPeer, TransportInfoSubtopic,
            Testing::Written(Endpoint::PeerToPeer::PeerToPeerTransportInfoRequestContentRecord(
                Id('a'), "SoleContent", Testing::Serializable("x"))));
    EXPECT_EQ(made[0]->responder->transport->peerInfo, (std::vector<std::string>{"peer-info", "x"}));
    EXPECT_TRUE(calls.empty()) << "the first session is untouched";
}

// Before the first connection and after a disconnection there is no server for the
// session's REST calls and relay.
TEST_F(SessionManager, RegressionOfferWithoutAChannelServerIsRefusedBeforeAnythingIsMade)
{
    Offer('a');
    Connect(kEdgeA);
    Disconnect();
    Offer('b');
    EXPECT_EQ(EdgeErrors(), (std::vector<std::string>{Rejected(), Rejected()}));
    EXPECT_TRUE(made.empty());
    EXPECT_TRUE(clients.empty());
    // A refused offer must not leave its id in the peer-to-peer registry, where a later offer with
    // that id would count as a duplicate.
    EXPECT_FALSE(sessions->HasSession(Id('a')));
    EXPECT_EQ(rc->GetSessionCount(), 0u);
    EXPECT_EQ(rc->GetStatusLoggerCount(), 0u);
}

// Each status logger keeps the server that was current when its session was offered. Neither the
// later connection to the second edge nor the disconnection redirects it: a still reports to port
// 8443 of the first edge and b to port 9443 of the second.
TEST_F(SessionManager, StatusReportsGoToTheServerCurrentAtTheOffer)
{
    Connect(kEdgeA);
    Offer('a');
    Connect(kEdgeB);
    Offer('b');
    Disconnect();
    Session('a')->logging(kPath, false);
    Session('b')->logging(kPath, false);
    ASSERT_EQ(clients.size(), 2u);
    // In the order of the offers, which is also the order in which the clients were made.
    const struct
    {
        std::string host;
        std::uint32_t port;
    } expected[] = {{"edge-a.example", 8443}, {"edge-b.example", 9443}};
    for (std::size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_EQ(clients[i]->calls.size(), 1u);
        const Net::HttpRequest& request = clients[i]->calls[0].request;
        EXPECT_EQ(request.GetMethod(), Net::HttpMethod::GET);
        EXPECT_EQ(request.GetUri().GetHost(), expected[i].host);
        EXPECT_EQ(request.GetUri().GetPort(), expected[i].port);
        EXPECT_TRUE(request.GetUri().IsSecure());
        EXPECT_EQ(request.GetUri().GetPath(), kPath);
        EXPECT_EQ(request.GetUri().GetQuery(), "");
        EXPECT_FALSE(request.GetDiscoverProxy());
    }
}

// One session and one client serve all rows, so the reports must not be final: a final one would
// drop the logger after the first row. The reply is judged in steps, and the first step that fails
// gives the only error: transport and status, then JSON, then "success", then "data.success".
TEST_F(SessionManager, ReplyTable)
{
    struct Case
    {
        const char* name;
        bool transportError;
        std::uint32_t status;
        std::string contentType;
        std::string body;
        std::vector<std::string> errors;
    };
    // The row with status 500 carries a body that would pass, which shows that the status is
    // judged before the body. In "success yes" the value is a string, and only a JSON true counts.
    // "success false" has no data either, yet gives just the error for the outer flag.
    const std::vector<Case> cases = {
        {"all good", false, 200, kJson, R"({"success":true,"data":{"success":true}})", {}},
        {"transport error", true, 0, kJson, "", {"Failed to log activity"}},
        {"status 500", false, 500, kJson, R"({"success":true,"data":{"success":true}})", {"Failed to log activity"}},
        {"html", false, 200, "text/html", "<html/>", {"Parsing of JSON failed"}},
        {"not JSON", false, 200, kJson, "{", {"Parsing of JSON failed"}},
        {"success yes", false, 200, kJson, R"({"success":"yes","data":{"success":true}})", {"Session logging failed"}},
        {"success false", false, 200, kJson, R"({"success":false})", {"Session logging failed"}},
        {"no data", false, 200, kJson, R"({"success":true})", {"Session logging data.success enumeration failed"}},
        {"data.success false", false, 200, kJson, R"({"success":true,"data":{"success":false}})",
         {"Session logging data.success enumeration failed"}},
    };
    Connect(kEdgeA);
    Offer('a');
    ASSERT_EQ(clients.size(), 1u);
    std::size_t errorsBefore = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Empties the record of earlier requests, so that this row's request is again at index 0.
        clients[0]->calls.clear();
        Session('a')->logging(kPath, false);
        ASSERT_EQ(clients[0]->calls.size(), 1u);
        // A transport error comes with a null response, so the handler has to look at the error
        // before it touches the response. The row's status and body are not used in this branch.
        if (c.transportError)
            clients[0]->calls[0].handler(boost::system::errc::make_error_code(boost::system::errc::connection_refused),
                                         Net::HttpResponsePtr());
        else
            clients[0]->Reply(0, c.status, c.contentType, c.body);
        // The reply must be dealt with before the next row reports, since a session's next report
        // waits for the previous one's reply.
        Settle();
        const std::vector<std::string> lines = ErrorLines(Prefix('a'));
        // The captured log grows from row to row. Skipping the lines counted so far leaves this
        // row's own, so an error too many fails as well as a missing one.
        EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(errorsBefore), lines.end()),
                  c.errors);
        errorsBefore = lines.size();
        EXPECT_EQ(rc->GetStatusLoggerCount(), 1u) << "only the final report's reply drops the logger";
    }
    // The content type and the body are logged in a line apart from the row's single expected
    // error, so all captured lines are searched for it.
    bool named = false;
    for (const std::string& line : ProcessLogCapture::Instance().Lines())
        named = named || line.find("Unexpected Content-Type returned from REST session validation call: text/html, "
                                   "Content: <html/>") != std::string::npos;
    EXPECT_TRUE(named);
}

// Named after the fault: each report went out as soon as it was made, so a short
// session's "ended" could reach the platform before its "started" (seen at the REST
// stand-in). A session's reports now go one at a time, in order.
TEST_F(SessionManager, RegressionASessionsReportsReachTheServerInTheOrderTheyWereMade)
{
    const std::string ended = "/qolmpres/api/session/addlogentry/ab-01/ended/Ann/6f1c2a9e/1/nonce/HMAC";
    Connect(kEdgeA);
    Offer('a');
    const boost::shared_ptr<FakeHttpClient> client = clients.back();
    Session('a')->logging(kPath, false);
    // Made while the first report has no reply yet, so it has to be queued. It is marked final,
    // but the logger must outlive it until its own reply has come.
    Session('a')->logging(ended, true);
    ASSERT_EQ(client->calls.size(), 1u) << "the second report waits for the first one's reply";
    EXPECT_EQ(client->calls[0].request.GetUri().GetPath(), kPath);
    // Fails the first report on purpose: if only a success released the queue, one lost reply
    // would hold back the rest of the session's reports, the final one included.
    client->calls[0].handler(boost::system::errc::make_error_code(boost::system::errc::timed_out),
                             Net::HttpResponsePtr());
    Settle();
    ASSERT_EQ(client->calls.size(), 2u) << "a failed report still lets the next one go";
    EXPECT_EQ(client->calls[1].request.GetUri().GetPath(), ended);
    EXPECT_EQ(rc->GetStatusLoggerCount(), 1u);
    client->Reply(1, 200, kJson, R"({"success":true,"data":{"success":true}})");
    Settle();
    EXPECT_EQ(rc->GetStatusLoggerCount(), 0u);
    Session('a')->finished();
    Settle();
}

// Runs once with a good reply (session a) and once with a transport error (session b). In both the
// logger stays while the final report is under way and goes with its reply. The session itself may
// still call logging afterwards, and the client's request count then stays at 1.
TEST_F(SessionManager, TheFinalReportsReplyDropsTheStatusLoggerWhateverItSaysAndLaterReportsSendNothing)
{
    Connect(kEdgeA);
    for (const bool fails : {false, true})
    {
        SCOPED_TRACE(fails);
        const char c = fails ? 'b' : 'a';
        Offer(c);
        const boost::shared_ptr<FakeHttpClient> client = clients.back();
        Session(c)->logging(kPath, true);
        ASSERT_EQ(client->calls.size(), 1u);
        EXPECT_EQ(rc->GetStatusLoggerCount(), 1u);
        if (fails)
            client->calls[0].handler(boost::system::errc::make_error_code(boost::system::errc::timed_out),
                                     Net::HttpResponsePtr());
        else
            client->Reply(0, 200, kJson, R"({"success":true,"data":{"success":true}})");
        Settle();
        EXPECT_EQ(rc->GetStatusLoggerCount(), 0u);
        Session(c)->logging(kPath, false);
        EXPECT_EQ(client->calls.size(), 1u);
        Session(c)->finished();
        Settle();
    }
    EXPECT_EQ(rc->GetSessionCount(), 0u);
}

// A session that finished keeps nothing here, but a final report on its way keeps
// its status logger until the reply.
TEST_F(SessionManager, RegressionRefusedOffersNeverLeaveAFinishedSessionIsDroppedWithItsStatusLogger)
{
    Connect(kEdgeA);
    Offer('a');
    Offer('b');
    // Held weakly, so that this test does not itself keep the session alive. Once the fixture's
    // own reference is erased from made, the pointer expires only if the manager has let go too.
    boost::weak_ptr<FakeSession> a = Session('a');
    Session('a')->finished();
    Settle();
    EXPECT_EQ(rc->GetSessionCount(), 1u);
    // Session a had no report under way, so its logger goes together with it, and the one left
    // belongs to b.
    EXPECT_EQ(rc->GetStatusLoggerCount(), 1u);
    made.erase(made.begin());
    EXPECT_TRUE(a.expired()) << "the manager kept the finished session";

    Session('b')->logging(kPath, true);
    Session('b')->finished();
    Settle();
    EXPECT_EQ(rc->GetSessionCount(), 0u);
    EXPECT_EQ(rc->GetStatusLoggerCount(), 1u) << "the final report is on its way";
    // Only made was shortened above, so b's client is still at index 1.
    clients[1]->Reply(0, 200, kJson, R"({"success":true,"data":{"success":true}})");
    Settle();
    EXPECT_EQ(rc->GetStatusLoggerCount(), 0u);
    EXPECT_TRUE(ErrorLines(Prefix('b')).empty());
}

// Such a session would never report that it has finished.
TEST_F(SessionManager, ASessionWhoseRelayFailsToStartIsNotKept)
{
    Connect(kEdgeA);
    relayFails = true;
    // The failure to start passes through to the caller as an exception, and the manager has to
    // undo what it had already stored for the session before that.
    EXPECT_THROW(Offer('a'), std::runtime_error);
    EXPECT_EQ(rc->GetSessionCount(), 0u);
    EXPECT_EQ(rc->GetStatusLoggerCount(), 0u);
    relayFails = false;
    // Uses the same id again: it is accepted only if the failed attempt left no entry behind that
    // would make this a duplicate. The count of two in made includes the session that failed.
    Offer('a');
    EXPECT_EQ(made.size(), 2u);
    EXPECT_EQ(rc->GetSessionCount(), 1u);
    EXPECT_TRUE(EdgeErrors().empty());
}

// Stopping leaves the sessions in the manager, so KillHosts still reaches both of them. All stops
// come before the first kill, and both rounds go by key, although b was offered before a.
TEST_F(SessionManager, AtTheProcesssEndEverySessionIsStoppedAndThenEveryHostKilledInKeyOrder)
{
    Connect(kEdgeA);
    Offer('b');
    Offer('a');
    rc->StopSessions();
    rc->KillHosts();
    EXPECT_EQ(calls, (std::vector<std::string>{"stop a", "stop b", "kill a", "kill b"}));
}

TEST_F(SessionManager, OnceTheManagerIsGoneItsHandlersDoNothing)
{
    Connect(kEdgeA);
    Offer('a');
    // Leaves a final report without a reply, so that one is still outstanding when the manager
    // goes.
    Session('a')->logging(kPath, true);
    const boost::shared_ptr<FakeSession> a = Session('a');
    // The session, the client and the connection can all outlive the manager and still call the
    // handlers it gave them. Each such call from here on must find the manager gone and do
    // nothing, rather than use a destroyed object.
    rc.reset();
    a->finished();
    a->logging(kPath, false);
    EXPECT_EQ(clients[0]->calls.size(), 1u);
    // The body is broken on purpose: if the reply were still evaluated, it would log a parsing
    // error, and the last check of this test would find it.
    clients[0]->Reply(0, 200, kJson, "{");
    // Neither event may have an effect now: the connection must not register the application
    // again, and the disconnection must not stop session a, which the test still holds.
    Connect(kEdgeB);
    Disconnect();
    EXPECT_TRUE(calls.empty());
    Offer('b');
    // With no manager behind the application, the peer gets the error for an unsupported operation
    // instead of silence, and no second session is made.
    EXPECT_EQ(EdgeErrors(), std::vector<std::string>{
                                "error generic " +
                                std::to_string(Endpoint::EndpointErrorTranslator::GenericCodeFromErrno(ENOTSUP))});
    EXPECT_EQ(made.size(), 1u);
    EXPECT_TRUE(ErrorLines(Prefix('a')).empty());
}

} // namespace
} // namespace Tavrin
