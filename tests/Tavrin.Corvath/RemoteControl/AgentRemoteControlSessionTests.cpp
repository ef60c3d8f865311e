/*
 * Drives a remote control session from a peer's offer to its end, with the relay, loopback, host
 * process, HTTP client, sender and dialog replaced by recording fakes. The usual path is an offer,
 * which creates the session and sends its validation and policy requests, then the replies to both
 * in either order, then the dialog's answer. A host is launched only after a good validation and
 * the approval that the platform's policy asks for. The fixture's counters and the fakes' lists
 * record what happened, so tests that loop over cases reset what they check before each new offer.
 */
#include "Tavrin.Corvath/RemoteControl/AgentRemoteControlSession.h"

#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"
#include "Endpoint/PeerToPeer/RecordingQueuedSender.h"
#include "EndpointApplicationLib/ProtoBuf/GeneratedFiles/Session.pb.h"
#include "IO/FakeStreamChannel.h"
#include "IO/IOServiceSingleton.h"
#include "Support/FakeRandomByteGenerator.h"
#include "Support/ManualClock.h"
#include "Support/ProcessLogCapture.h"
#include "Support/ServiceSteps.h"
#include "Tavrin.Corvath/RemoteControl/FakeHttpClient.h"
#include "Tavrin.Corvath/RemoteControl/RestSessionApi.h"
#include "Tavrin.Corvath/RemoteControl/Session.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Tavrin::AgentRemoteControlSession;
using Tavrin::UserPermissionDialog;
using Tavrin::Endpoint::EndpointAddress;
using Tavrin::Endpoint::PeerToPeer::PeerToPeerTerminationReason;
using Tavrin::Testing::FakeHttpClient;
using Tavrin::Testing::ProcessLogCapture;

namespace {

const std::string Guid = "6f1c2a9e";
const std::string Password = "sandbox-password";
const std::string Json = "application/json";

Tavrin::IO::io_service& Service()
{
    return Tavrin::IO::IOServiceSingleton::Instance()->GetIOService();
}

// The session's work continues in handlers on the shared io_service. The fixture's helpers call
// this after a step so that those handlers have run before the test checks anything.
void RunPosted()
{
    Tavrin::Testing::Drain(Service());
}

// Looping tests reset it with `*relay = FakeRelay()`, which assigns into the same object. The
// pointer that makeRelay returns stays valid, while counters, port, terminations and handler go
// back to their defaults.
struct FakeRelay : AgentRemoteControlSession::IRelay
{
    // A null message handler is enough here, because no test delivers peer-to-peer messages
    // through it.
    boost::shared_ptr<Tavrin::Endpoint::PeerToPeer::IPeerToPeerSessionMessageHandler> Start() override
    {
        ++starts;
        return nullptr;
    }
    std::uint16_t Listen() override
    {
        ++listens;
        return port;
    }
    void SetHostProcess(std::int64_t pid) override { hostPid = pid; }
    void Terminate(PeerToPeerTerminationReason reason) override { terminations.push_back(reason); }

    // Differs from the loopback's 42000, so a test can tell if the two ports are swapped on their
    // way to the host. A test sets 0 to play a relay that could not listen.
    std::uint16_t port = 41000;
    int starts = 0;
    int listens = 0;
    std::int64_t hostPid = 0;
    std::vector<PeerToPeerTerminationReason> terminations;
    // Filled in by makeRelay. Tests call it directly to play the relay's events, since the fake
    // raises none by itself.
    Tavrin::Endpoint::TcpRelay::TcpRelaySessionHandler handler;
};

// Stop is counted rather than kept as a flag, because the session must stop the loopback once even
// when several ends follow each other. Port 0 plays a failed start and makes the session end as
// Aborted.
struct FakeLoopback : AgentRemoteControlSession::ILoopback
{
    std::uint16_t Start() override { return port; }
    void SetHostProcessId(std::int64_t pid) override { hostPid = pid; }
    void Stop() override { ++stops; }

    std::uint16_t port = 42000;
    std::int64_t hostPid = 0;
    int stops = 0;
};

struct FakeProcess : Tavrin::Process::IProcess
{
    // Stays true even after a test has called the exit handler, so a host's exit reaches the
    // session through that handler and not by asking the process.
    bool IsRunningImpl() const override { return true; }
    int GetExitStatusImpl(boost::system::error_code&) const override { return 0; }
    // Records the exit code and leaves the process as it is. A test that wants the exit to follow
    // a kill must call exitHandler itself.
    void TerminateImpl(int exitCode, boost::system::error_code&) override { kills.push_back(exitCode); }
    std::int64_t GetProcessIdImpl() const override { return 4242; }
    std::vector<int> kills;
};

// One dialog the session asked for. It stays open until a test calls the handler, which lets a
// test put other events between the question and its answer.
struct Shown
{
    std::string title;
    std::string text;
    UserPermissionDialog::Style style;
    Tavrin::Chrono::steady_clock::duration timeout;
    UserPermissionDialog::ResultHandler handler;
};

class AgentRemoteControlSessionTest : public ::testing::Test
{
protected:
    // Creates the log capture before the first session exists, so that lines logged by the tests'
    // sessions can be found later.
    static void SetUpTestSuite() { ProcessLogCapture::Instance(); }

    AgentRemoteControlSessionTest()
        : relay(boost::make_shared<FakeRelay>()), loopback(boost::make_shared<FakeLoopback>()),
          process(boost::make_shared<FakeProcess>()), client(boost::make_shared<FakeHttpClient>()),
          sender(boost::make_shared<Tavrin::Testing::RecordingQueuedSender>()),
          api(Guid, Password, boost::make_shared<Tavrin::Testing::FakeRandomByteGenerator>())
    {
        services.service = &Service();
        services.sender = sender;
        services.httpClient = client;
        // This source is separate from the one given to api. The two need not agree, because
        // ReplyValidate reads the nonce from the request instead of generating it.
        services.nonceSource = boost::make_shared<Tavrin::Testing::FakeRandomByteGenerator>();
        // The lambdas capture the fixture, so a session must not outlive it. The relay's address
        // is flattened to host:port/path, as in "edge.example:8443/tavrin/edge/relay", to allow
        // one string comparison.
        services.makeRelay = [this](const AgentRemoteControlSession::RelayParameters& p) {
            relay->handler = p.handler;
            relayUri = p.relayUri.GetHost() + ":" + std::to_string(p.relayUri.GetPort()) + p.relayUri.GetPath();
            return relay;
        };
        services.showDialog = [this](const Tavrin::Utility::Utf8String& title, const Tavrin::Utility::Utf8String& text,
                                     UserPermissionDialog::Style style,
                                     const Tavrin::Chrono::steady_clock::duration& timeout,
                                     const UserPermissionDialog::ResultHandler& handler) {
            shown.push_back(Shown{title, text, style, timeout, handler});
        };
        services.makeLoopback = [this](const Tavrin::EndpointApplication::Session&, const std::string&,
                                       const std::string&,
                                       const Tavrin::RemoteControl::HostLoopbackSession::LoopbackFailedCallback& failed,
                                       const AgentRemoteControlSession::LoggingCallback&) {
            ++loopbacksMade;
            loopbackFailed = failed;
            return loopback;
        };
        // The count, ports and exit handler are stored before the throw, so a launch that fails
        // still counts as one in launches.
        services.launchHost = [this](const Tavrin::RemoteControl::RemoteControlHostLaunchParameters& parameters,
                                     const Tavrin::Process::ExitHandler& exited) -> Tavrin::Process::IProcessPtr {
            ++launches;
            launchedRelayPort = parameters.relayPort;
            launchedLoopbackPort = parameters.loopbackPort;
            exitHandler = exited;
            if (launchThrows)
                throw std::runtime_error("no host here");
            return process;
        };
    }

    ~AgentRemoteControlSessionTest() override
    {
        // The session goes first, then the handlers it left on the service run while the fakes and
        // counters they may touch still exist. Members are destroyed only after this body, so
        // leaving the work queued would let it run in a later test against a dead fixture.
        session.reset();
        RunPosted();
    }

    // The offer: a session description with field 5 = offeredPolicy.
    void Offer(int offeredPolicy, const std::string& administrator = "Ann")
    {
        Tavrin::EndpointApplication::SessionMessage message;
        message.set_session_id("ab-01");
        message.set_session_key("key-2");
        message.set_administrator(administrator);
        message.set_notification_policy(static_cast<Tavrin::EndpointApplication::Policy>(offeredPolicy));
        OfferBytes(message.SerializeAsString());
    }

    // Takes raw bytes so that a test can also offer content that Offer would not build, such as
    // none at all. When it returns, the session has sent its requests and waits for replies.
    void OfferBytes(const std::string& bytes)
    {
        const Tavrin::Utility::SerializableBuffer content{Tavrin::Utility::ConstBufferDescriptor(bytes.data(), bytes.size())};
        const std::string id(16, '\x5a');
        const Tavrin::Endpoint::PeerToPeer::PeerToPeerInitiateRequestResultContentRecord request(
            "TavrinRemoteControl", content, Tavrin::Endpoint::PeerToPeer::PeerToPeerSessionId::FromBytes(id),
            Tavrin::Endpoint::PeerToPeer::PeerToPeerContentRecordRange());
        // The assignment builds the new session before it destroys the old one. Looping tests
        // therefore reset session and drain the service at the end of a round, so that two
        // sessions never share the fakes.
        session = std::make_unique<AgentRemoteControlSession>(
            services, "agent-" + Guid, "", Guid, Password,
            Tavrin::Net::WebSocketUri("edge.example", "/tavrin/edge/channel", "", 8443, true), Peer(), request,
            [this] { ++finished; }, AgentRemoteControlSession::LoggingCallback());
        session->GetMessageHandler();
        RunPosted();
    }

    static EndpointAddress Peer()
    {
        return EndpointAddress(Tavrin::Endpoint::EndpointAddressType::Static, "peer-1");
    }

    // Returns the first match, so calls from an earlier round must be cleared or the reply would
    // go to the old session's request. With no match it records a failure and returns 0, which is
    // not a valid index if calls is empty.
    std::size_t Find(const std::string& prefix) const
    {
        for (std::size_t i = 0; i < client->calls.size(); ++i)
            if (client->Path(i).compare(0, prefix.size(), prefix) == 0)
                return i;
        ADD_FAILURE() << "no request " << prefix;
        return 0;
    }

    // Plays the platform's proof that it knows the offer. The nonce is the last path segment of
    // the validation request, and the HMAC is computed over "6f1c2a9e&key-2&ab-01&" followed by
    // that nonce. A bad reply has 64 zeros, so it is still well-formed JSON with status 200 and
    // fails on the comparison alone.
    void ReplyValidate(bool good, bool lowerCase = false)
    {
        const std::size_t i = Find("/qolmpres/api/session/validate/");
        const std::string path = client->Path(i);
        const std::string nonce = path.substr(path.rfind('/') + 1);
        std::string hmac = good ? api.ComputeHmac(Guid + "&key-2&ab-01&" + nonce) : std::string(64, '0');
        if (lowerCase)
            for (char& c : hmac)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        client->Reply(i, 200, Json, R"({"success":true,"data":{"result":")" + hmac + R"("}})");
        RunPosted();
    }

    // The same text goes into notifyText and askText, so a test need not care which one the policy
    // uses. It is pasted into the JSON unescaped and must hold no quotes or backslashes.
    void ReplyPolicy(int policy, const std::string& text = "Allow <admin>?")
    {
        const std::size_t i = Find("/qolmpres/api/session/notifypolicy/");
        client->Reply(i, 200, Json,
                      R"({"success":true,"data":[{"remoteControlNotify":")" + std::to_string(policy) +
                          R"(","notifyText":")" + text + R"(","askText":")" + text + R"("}]})");
        RunPosted();
    }

    // Answers the latest dialog. The assertion leaves only this helper when no dialog was shown,
    // so the calling test goes on to its own checks.
    void Answer(UserPermissionDialog::Result result)
    {
        ASSERT_FALSE(shown.empty());
        shown.back().handler(result);
        RunPosted();
    }

    // Searches all captured lines of the process, and the fixture does not clear them between
    // tests. The text looked for should be one that only the tested step writes.
    bool Logged(const std::string& part) const
    {
        for (const std::string& line : ProcessLogCapture::Instance().Lines())
            if (line.find(part) != std::string::npos)
                return true;
        return false;
    }

    AgentRemoteControlSession::Services services;
    boost::shared_ptr<FakeRelay> relay;
    boost::shared_ptr<FakeLoopback> loopback;
    boost::shared_ptr<FakeProcess> process;
    boost::shared_ptr<FakeHttpClient> client;
    boost::shared_ptr<Tavrin::Testing::RecordingQueuedSender> sender;
    Tavrin::RemoteControl::RestSessionApi api;
    std::vector<Shown> shown;
    std::unique_ptr<AgentRemoteControlSession> session;
    std::string relayUri;
    // Counts the session's finished callback. After an end it must be exactly 1: 0 means the
    // session was never released, 2 that it reported twice.
    int finished = 0;
    int launches = 0;
    int loopbacksMade = 0;
    bool launchThrows = false;
    // Starts at -1, which no port can be, so a launch that never happened is not mistaken for one
    // with port 0.
    std::int32_t launchedRelayPort = -1;
    std::uint16_t launchedLoopbackPort = 0;
    Tavrin::Process::ExitHandler exitHandler;
    Tavrin::RemoteControl::HostLoopbackSession::LoopbackFailedCallback loopbackFailed;
};

TEST_F(AgentRemoteControlSessionTest, ValidatedAndApprovedLaunchesWithBothPortsAndTellsThePid)
{
    Offer(4);
    EXPECT_EQ(relayUri, "edge.example:8443/tavrin/edge/relay");
    EXPECT_EQ(relay->starts, 1);
    ReplyValidate(true);
    ReplyPolicy(4);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Tavrin Remote Control");
    EXPECT_EQ(shown[0].style, UserPermissionDialog::Ask);
    EXPECT_EQ(shown[0].timeout, boost::chrono::seconds(60));
    // Validation and policy are both in by now, so the user's answer is the one thing still
    // holding the launch back.
    EXPECT_EQ(launches, 0);
    Answer(UserPermissionDialog::Yes);
    ASSERT_EQ(launches, 1);
    EXPECT_EQ(launchedRelayPort, 41000);
    EXPECT_EQ(launchedLoopbackPort, 42000);
    EXPECT_EQ(relay->hostPid, 4242);
    EXPECT_EQ(loopback->hostPid, 4242);
    EXPECT_TRUE(relay->terminations.empty());
    EXPECT_EQ(finished, 0);
}

// The offer's field 5 is the peer's word: the platform's policy decides, always.
TEST_F(AgentRemoteControlSessionTest, RegressionConsentBypassTheOffersPolicyFieldDoesNotSkipTheUser)
{
    // The offer names policy 1 or 2 while the platform replies 4. If the offered value were used,
    // the dialog would not have the Ask style or a host would start before the answer.
    for (const int offered : {1, 2})
    {
        SCOPED_TRACE(offered);
        shown.clear();
        client->calls.clear();
        launches = 0;
        Offer(offered);
        ASSERT_EQ(client->calls.size(), 2u); // the policy is asked for also when field 5 is 1
        ReplyValidate(true);                 // validation first
        ReplyPolicy(4);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].style, UserPermissionDialog::Ask);
        EXPECT_EQ(launches, 0) << "a host before the user's Yes";
        Answer(UserPermissionDialog::Yes);
        EXPECT_EQ(launches, 1);
        session.reset();
        RunPosted();
    }
}

TEST_F(AgentRemoteControlSessionTest, RegressionConsentBypassAFailedOrUnusablePolicyReplyRefuses)
{
    struct Case
    {
        const char* name;
        std::uint32_t status;
        std::string body;
    };
    // Each reply breaks one condition. Status 500 comes with success true, so the status alone
    // must refuse. Policy 1 arrives with both texts and is still refused, so the platform's reply
    // cannot switch the user's dialog off either. The last two lack the policy or its text.
    const std::vector<Case> cases = {
        {"status 500", 500, R"({"success":true})"},
        {"success false", 200, R"({"success":false})"},
        {"policy 1", 200, R"({"success":true,"data":[{"remoteControlNotify":"1","notifyText":"x","askText":"x"}]})"},
        {"no policy", 200, R"({"success":true,"data":{}})"},
        {"policy 4, no text", 200, R"({"success":true,"data":[{"remoteControlNotify":"4"}]})"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        *relay = FakeRelay();
        finished = 0;
        launches = 0;
        client->calls.clear();
        Offer(2);
        ReplyValidate(true);
        // Replies directly because ReplyPolicy can only build a successful answer with status 200.
        client->Reply(Find("/qolmpres/api/session/notifypolicy/"), c.status, Json, c.body);
        RunPosted();
        EXPECT_EQ(launches, 0);
        EXPECT_EQ(relay->terminations, std::vector<PeerToPeerTerminationReason>{PeerToPeerTerminationReason::Canceled});
        EXPECT_EQ(finished, 1);
        session.reset();
        RunPosted();
    }
}

// Policy by the user's answer, with the rejection's subtopic; policy 2 launches on
// its notice whatever the notice's answer.
TEST_F(AgentRemoteControlSessionTest, PolicyAndAnswerTable)
{
    struct Case
    {
        int policy;
        UserPermissionDialog::Result result;
        bool launch;
        std::string subtopic; // empty: no rejection
    };
    // Policies 3 and 4 differ in one answer: with NoUser, 3 launches and 4 rejects with "Policy".
    // Ok is not consent to a question, so policy 4 with Ok is rejected as "Error", while policy 2
    // launches even on Error because its dialog only informs.
    const std::vector<Case> cases = {
        {2, UserPermissionDialog::Ok, true, ""},        {2, UserPermissionDialog::Error, true, ""},
        {3, UserPermissionDialog::Yes, true, ""},       {3, UserPermissionDialog::No, false, "User"},
        {3, UserPermissionDialog::NoUser, true, ""},    {3, UserPermissionDialog::TimedOut, false, "Timeout"},
        {3, UserPermissionDialog::Error, false, "Error"}, {4, UserPermissionDialog::Yes, true, ""},
        {4, UserPermissionDialog::No, false, "User"},   {4, UserPermissionDialog::NoUser, false, "Policy"},
        {4, UserPermissionDialog::TimedOut, false, "Timeout"}, {4, UserPermissionDialog::Ok, false, "Error"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.policy) + " " + std::to_string(c.result));
        shown.clear();
        client->calls.clear();
        launches = 0;
        // Discards what an earlier round sent, so that the count below covers this case alone.
        sender->Taken();
        Offer(c.policy);
        ReplyValidate(true);
        ReplyPolicy(c.policy);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].style, c.policy == 2 ? UserPermissionDialog::Notify : UserPermissionDialog::Ask);
        Answer(c.result);
        EXPECT_EQ(launches, c.launch ? 1 : 0);
        const auto sent = sender->Taken();
        // A launch must send the peer no rejection at all, and a refusal exactly one, with the
        // cause in the subtopic and no content.
        if (c.subtopic.empty())
            EXPECT_TRUE(sent.empty());
        else
        {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].to, Peer());
            EXPECT_EQ(sent[0].topic, "SessionRejected");
            EXPECT_EQ(sent[0].subtopic, c.subtopic);
            EXPECT_EQ(sent[0].content, "");
            EXPECT_EQ(sent[0].resultTimeout, boost::chrono::seconds(10));
        }
        session.reset();
        RunPosted();
    }
}

TEST_F(AgentRemoteControlSessionTest, ApprovalBeforeValidationWaitsThenLaunches)
{
    Offer(3);
    // The approval arrives first here. The session must remember it, log that validation is
    // outstanding, and launch from the validation reply without asking again.
    ReplyPolicy(3);
    Answer(UserPermissionDialog::Yes);
    EXPECT_EQ(launches, 0);
    EXPECT_TRUE(Logged("LaunchRemoteControlHost still awaiting validation (yes) or approval (no)"));
    ReplyValidate(true, true); // an HMAC in lower case is good
    EXPECT_EQ(launches, 1);
}

TEST_F(AgentRemoteControlSessionTest, AnOfferRefusedByValidationAsksNobody)
{
    Offer(4);
    ReplyValidate(false);
    // The policy request was already sent with the offer, so its reply can still arrive after the
    // refusal. It must open no dialog and must not finish the session a second time.
    ReplyPolicy(4);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(finished, 1);
}

TEST_F(AgentRemoteControlSessionTest, OnlyTheFirstAdminMarkerIsReplaced)
{
    Offer(4, "Ann Lee");
    // No validation reply is given, which shows that the dialog does not wait for validation. Only
    // the launch does.
    ReplyPolicy(4, "<admin> asks; <admin> waits");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Ann Lee asks; <admin> waits");
}

// Every end without a host terminates the peer-to-peer session once, reports
// finished once, and no launch follows.
TEST_F(AgentRemoteControlSessionTest, RegressionRefusedOffersNeverLeaveEachEndPathFinishesOnce)
{
    struct Case
    {
        const char* name;
        std::function<void()> end;
        PeerToPeerTerminationReason reason;
    };
    // Each end runs with the policy answered and the dialog open. Aborted is expected when the
    // loopback has no port, Canceled for the other ends. The lambdas use the fixture by reference,
    // and an assertion that fails inside one leaves only that lambda.
    const std::vector<Case> cases = {
        {"validation failed", [&] { ReplyValidate(false); }, PeerToPeerTerminationReason::Canceled},
        {"rejection answered",
         [&] {
             Answer(UserPermissionDialog::No);
             const auto sent = sender->Taken();
             ASSERT_EQ(sent.size(), 1u);
             // The sender only records, so the test plays the peer's reply by calling the stored
             // handler, here with a null buffer. The next case calls the error handler instead,
             // since a rejection that gets no answer must end the session just the same.
             sent[0].resultHandler.Lock()(Peer(), sent[0].id, boost::shared_ptr<Tavrin::Utility::SimpleBuffer>());
             RunPosted();
         },
         PeerToPeerTerminationReason::Canceled},
        {"rejection without result",
         [&] {
             Answer(UserPermissionDialog::TimedOut);
             const auto sent = sender->Taken();
             ASSERT_EQ(sent.size(), 1u);
             sent[0].errorHandler.Lock()(Peer(), sent[0].id,
                                         boost::system::errc::make_error_code(boost::system::errc::timed_out));
             RunPosted();
         },
         PeerToPeerTerminationReason::Canceled},
        {"relay ended",
         [&] {
             // Connect together with an error counts as the relay's end. Connect without an error
             // is ignored, as a later test checks.
             relay->handler(Tavrin::Endpoint::PeerToPeer::PeerToPeerSessionId(),
                            Tavrin::Endpoint::TcpRelay::TcpRelayEvent::Connect,
                            Tavrin::Endpoint::TcpRelay::TcpRelayError::SessionConnectFailed);
         },
         PeerToPeerTerminationReason::Canceled},
        {"stopped", [&] { session->Stop(); }, PeerToPeerTerminationReason::Canceled},
        {"loopback port 0", [&] { loopback->port = 0; Answer(UserPermissionDialog::Yes); },
         PeerToPeerTerminationReason::Aborted},
        {"launch failed", [&] { launchThrows = true; Answer(UserPermissionDialog::Yes); },
         PeerToPeerTerminationReason::Canceled},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        *relay = FakeRelay();
        *loopback = FakeLoopback();
        launchThrows = false;
        finished = 0;
        shown.clear();
        client->calls.clear();
        sender->Taken();
        Offer(4);
        ReplyPolicy(4);
        // The failed validation must be the first reply to that request, so this case skips the
        // good one. The others need it, because Yes would otherwise wait instead of reaching the
        // loopback or the launch.
        if (std::string(c.name) != "validation failed")
            ReplyValidate(true);
        c.end();
        RunPosted();
        EXPECT_EQ(relay->terminations, std::vector<PeerToPeerTerminationReason>{c.reason});
        EXPECT_EQ(finished, 1);
        // Nothing launches afterwards, and a later end changes nothing.
        const int launchesBefore = launches;
        if (!shown.empty())
            shown.back().handler(UserPermissionDialog::Yes);
        session->Stop();
        RunPosted();
        EXPECT_EQ(launches, launchesBefore);
        EXPECT_EQ(finished, 1);
        EXPECT_EQ(relay->terminations.size(), 1u);
        session.reset();
        RunPosted();
    }
}

TEST_F(AgentRemoteControlSessionTest, RegressionRelayPortZeroLaunchesNothing)
{
    for (const bool relayEndedFirst : {false, true})
    {
        SCOPED_TRACE(relayEndedFirst);
        *relay = FakeRelay();
        // Set before the offer, so that the session sees port 0 whenever it starts listening.
        relay->port = 0;
        launches = 0;
        loopbacksMade = 0;
        finished = 0;
        shown.clear();
        client->calls.clear();
        Offer(4);
        ReplyValidate(true);
        ReplyPolicy(4);
        // In this round the relay's end has already terminated the session when Yes arrives, so
        // the late answer must add neither a second termination nor a second finish. In the other
        // round Yes itself runs into port 0 and ends the session as Aborted. Both stop before a
        // loopback is made.
        if (relayEndedFirst)
            relay->handler(Tavrin::Endpoint::PeerToPeer::PeerToPeerSessionId(),
                           Tavrin::Endpoint::TcpRelay::TcpRelayEvent::Connect,
                           Tavrin::Endpoint::TcpRelay::TcpRelayError::SessionPeerOffline);
        Answer(UserPermissionDialog::Yes);
        EXPECT_EQ(launches, 0);
        EXPECT_EQ(loopbacksMade, 0);
        EXPECT_EQ(finished, 1);
        ASSERT_EQ(relay->terminations.size(), 1u);
        if (!relayEndedFirst)
        {
            EXPECT_EQ(relay->terminations[0], PeerToPeerTerminationReason::Aborted);
        }
        session.reset();
        RunPosted();
    }
}

TEST_F(AgentRemoteControlSessionTest, RegressionMissingEndedAHostThatExitsByItselfStopsTheLoopback)
{
    Offer(2);
    ReplyValidate(true);
    ReplyPolicy(2);
    ASSERT_EQ(launches, 1);
    EXPECT_EQ(loopback->stops, 0);
    // Plays a host that closes without being told to. The exit alone must stop the loopback and
    // finish the session, with no kill.
    exitHandler(boost::system::error_code(), 0);
    RunPosted();
    EXPECT_EQ(loopback->stops, 1);
    EXPECT_EQ(finished, 1);
    // A later relay end only logs.
    relay->handler(Tavrin::Endpoint::PeerToPeer::PeerToPeerSessionId(),
                   Tavrin::Endpoint::TcpRelay::TcpRelayEvent::Disconnect, boost::none);
    RunPosted();
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(process->kills.empty());
}

// The relay's end stopped the loopback session and the host's exit that followed
// stopped it again: the platform heard "ended" twice, each as the final report.
TEST_F(AgentRemoteControlSessionTest, RegressionEndedTwiceTheLoopbackSessionIsStoppedOnceWhateverEndsTheHost)
{
    Offer(2);
    ReplyValidate(true);
    ReplyPolicy(2);
    ASSERT_EQ(launches, 1);
    relay->handler(Tavrin::Endpoint::PeerToPeer::PeerToPeerSessionId(),
                   Tavrin::Endpoint::TcpRelay::TcpRelayEvent::Disconnect, boost::none);
    // A second end while the host is still running. The loopback was stopped by the relay's end,
    // so this call and the exit below must both leave the count at 1.
    session->Stop();
    EXPECT_EQ(loopback->stops, 1);
    exitHandler(boost::system::error_code(), 0);
    RunPosted();
    EXPECT_EQ(loopback->stops, 1);
    EXPECT_EQ(finished, 1);
}

TEST_F(AgentRemoteControlSessionTest, RelayConnectDoesNothingAndItsEndStopsTheHost)
{
    Offer(2);
    ReplyValidate(true);
    ReplyPolicy(2);
    ASSERT_EQ(launches, 1);
    relay->handler(Tavrin::Endpoint::PeerToPeer::PeerToPeerSessionId(),
                   Tavrin::Endpoint::TcpRelay::TcpRelayEvent::Connect, boost::none);
    EXPECT_EQ(loopback->stops, 0);
    relay->handler(Tavrin::Endpoint::PeerToPeer::PeerToPeerSessionId(),
                   Tavrin::Endpoint::TcpRelay::TcpRelayEvent::Disconnect, boost::none);
    EXPECT_EQ(loopback->stops, 1);
    // The relay ended by itself, so the session stops the host's side and does not terminate the
    // relay on top.
    EXPECT_TRUE(relay->terminations.empty());
}

TEST_F(AgentRemoteControlSessionTest, ForcedKillComesTwoSecondsAfterTheLastStop)
{
    Tavrin::Testing::ManualClock clock;
    Offer(2);
    ReplyValidate(true);
    ReplyPolicy(2);
    ASSERT_EQ(launches, 1);
    session->Stop();
    clock.Advance(boost::chrono::seconds(1));
    Tavrin::Testing::RunAWhile(Service());
    // The first stop set the kill for 2 s. This one, at 1 s, restarts the delay, so the checks
    // fall at 1 + 1.999 = 2.999 s with no kill and at 3.000 s with one.
    session->Stop(); // at 1 s: the kill moves to 3 s
    clock.Advance(boost::chrono::milliseconds(1999));
    Tavrin::Testing::RunAWhile(Service());
    EXPECT_TRUE(process->kills.empty());
    clock.Advance(boost::chrono::milliseconds(1));
    // Waits for the kill itself, whereas the checks that expect none can only run the service for
    // a while and then look.
    Tavrin::Testing::RunUntil(Service(), [&] { return !process->kills.empty(); });
    EXPECT_EQ(process->kills, std::vector<int>{65535});
    // The host's exit then finishes the session.
    exitHandler(boost::system::error_code(), 65535);
    RunPosted();
    EXPECT_EQ(finished, 1);
}

TEST_F(AgentRemoteControlSessionTest, AHostThatExitsWithinTheDelayIsNotKilled)
{
    Tavrin::Testing::ManualClock clock;
    Offer(2);
    ReplyValidate(true);
    ReplyPolicy(2);
    session->Stop();
    clock.Advance(boost::chrono::seconds(1));
    exitHandler(boost::system::error_code(), 0);
    // Moves the clock to 6 s, well past the kill that was due at 2 s. The fake process still
    // claims to run, so it is the exit handler that must have called the kill off.
    clock.Advance(boost::chrono::seconds(5));
    Tavrin::Testing::RunAWhile(Service());
    EXPECT_TRUE(process->kills.empty());
    EXPECT_EQ(finished, 1);
}

TEST_F(AgentRemoteControlSessionTest, EmptyContentStillAsksThePlatform)
{
    OfferBytes(std::string());
    ASSERT_EQ(client->calls.size(), 2u);
    // Zero bytes parse as a message with default fields, so the offer's values are empty and leave
    // empty segments in the path. Both requests are still sent, which leaves the decision to the
    // platform.
    EXPECT_NE(client->Path(Find("/qolmpres/api/session/validate/")).find("/validate///"), std::string::npos);
}

} // namespace

// At the process's end the host cannot be given its 2 s: it is killed at once.
TEST_F(AgentRemoteControlSessionTest, KillHostKillsAtOnceAndOnlyALaunchedHost)
{
    Offer(2);
    session->KillHost(); // before the launch: nothing to kill
    ReplyValidate(true);
    ReplyPolicy(2);
    ASSERT_EQ(launches, 1);
    EXPECT_TRUE(process->kills.empty());
    // Stop only starts the delay. The kill must then come from KillHost without any clock advance,
    // and exactly once, and the session finishes only when the exit is reported.
    session->Stop();
    session->KillHost();
    EXPECT_EQ(process->kills, std::vector<int>{65535});
    exitHandler(boost::system::error_code(), 65535);
    RunPosted();
    EXPECT_EQ(finished, 1);
}
