// The session base's signalling: its state table over a recording sender, and the
// initiate request's time-out through the real transaction manager.
#include "Endpoint/PeerToPeer/PeerToPeerSessionBase.h"

#include "Endpoint/Dispatch/QueuedEndpointMessageSender.h"
#include "Endpoint/Dispatch/ScriptedEndpointConnection.h"
#include "Endpoint/PeerToPeer/ErrorCategoryPeerToPeerTerminationReason.h"
#include "Endpoint/PeerToPeer/IPeerToPeerTransportVisitor.h"
#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerSignaling.h"
#include "Endpoint/PeerToPeer/PeerToPeerTerminateRequestContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoRequestContentRecord.h"
#include "Endpoint/PeerToPeer/RecordingQueuedSender.h"
#include "Endpoint/PeerToPeer/RecordBytes.h"
#include "Endpoint/PeerToPeer/ScriptedSession.h"
#include "Endpoint/Wire/EdgeErrorCode.h"
#include "Support/BufferBytes.h"
#include "Utility/Buffers/SerializableBuffer.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {
namespace {

using Testing::RecordingQueuedSender;
using Testing::ScriptedSession;
using Testing::Serializable;
using Testing::View;
using Testing::Written;
using Testing::ScriptedTransport;
typedef PeerToPeerTerminationReason Reason;
typedef PeerToPeerSessionState State;
typedef PeerToPeerSessionRole Role;

// Every session here has this address as its peer, and Rig::Run checks that each message recorded
// is addressed to it.
const EndpointAddress kPeer(EndpointAddressType::Static, "peer");
// Sixteen characters, handed as raw bytes to PeerToPeerSessionId::FromBytes. The sessions and the
// records played to them share it, so the peer's messages name the session under test.
const std::string kId = "session-id-16byt";

// The peer's initiate request or result: one content whose transport information
// is info.
std::string PeerContent(const std::string& info = "peer-info")
{
    // The name SoleContent has to match the one in Info() and comes back in the session's events
    // as "content SoleContent" and "info SoleContent".
    const PeerToPeerContentRecord content("SoleContent", "RawChannel", Serializable(""), "MCC",
                                          Serializable(info));
    // The initiate request and its result are the same record type, so Initiate() and Result() can
    // both play these bytes.
    return Written(PeerToPeerInitiateRequestResultContentRecord(
        "TestApp", Serializable("peer-app"), PeerToPeerSessionId::FromBytes(kId),
        std::vector<PeerToPeerContentRecord>{content}));
}

// One line per message sent: "initiate", "result", "transport-info", "terminate N",
// "error CATEGORY N".
std::string Describe(const RecordingQueuedSender::Sent& sent)
{
    // The reason is part of the line because the state table tells terminations apart by it: a
    // terminate request with Reason::Canceled becomes "terminate 1". It has to be read back out of
    // the serialized content.
    if (sent.kind == "request" && sent.subtopic == PeerToPeerSignaling::TerminateSubtopic)
        return "terminate " +
               std::to_string(static_cast<int>(PeerToPeerTerminateRequestContentRecord(View(sent.content)).GetReason()));
    if (sent.kind == "request" && sent.subtopic == PeerToPeerSignaling::InitiateSubtopic)
        return "initiate";
    // An unexpected subtopic is spelled out as "request ..." instead of being dropped, so that it
    // shows up as a difference from the expected sends.
    if (sent.kind == "request")
        return sent.subtopic == PeerToPeerSignaling::TransportInfoSubtopic ? "transport-info" : "request " + sent.subtopic;
    // The category is named along with the value because the same number means different things in
    // different categories. A responder refusing with UnsupportedContent gives "error
    // peer_to_peer_termination_reason 5".
    if (sent.kind == "error")
        return "error " + std::string(sent.error.category().name()) + " " + std::to_string(sent.error.value());
    // What is left is described by its kind alone, which is how a responder's answer becomes
    // "result".
    return sent.kind;
}

// A session of a role over a recording sender and a stand-in transport, and what
// it has done.
class Rig
{
public:
    // Members are initialised in the order of their declaration, not of this list: service has to
    // stay declared first, since the transport and the session are built on it, and is then also
    // destroyed last.
    explicit Rig(Role role)
        : sender(boost::make_shared<RecordingQueuedSender>())
        , transport(boost::make_shared<ScriptedTransport>(service))
        , session(boost::make_shared<ScriptedSession>(service, PeerToPeerSessionId::FromBytes(kId), role, kPeer, sender,
                                                      transport))
    {
    }

    // Runs the step, then takes what it sent; an exception out of the session counts
    // as the event "threw".
    void Run(const std::function<void(Rig&)>& step)
    {
        // The exception is held back so that messages sent before the throw are still collected
        // below; the state table then fails on threw with the sends at hand.
        try
        {
            step(*this);
        }
        catch (const std::exception&)
        {
            threw = true;
        }
        for (const RecordingQueuedSender::Sent& sent : sender->Taken())
        {
            EXPECT_EQ(sent.to, kPeer);
            // Only requests carry a topic. Results and errors answer an earlier message, and are
            // expected with an empty one.
            EXPECT_EQ(sent.topic, sent.kind == "request" ? PeerToPeerSignaling::Topic : "");
            // The whole message is kept, not just its line: Result() and Error() need its id and
            // its handlers to answer it, possibly several steps later.
            if (Describe(sent) == "initiate")
                initiate = sent;
            sends.push_back(Describe(sent));
        }
    }

    // Picks the termination events out of the session's event list and keeps their reason. The
    // prefix "terminated " has 11 characters, so "terminated 10" gives "10"; rfind from position 0
    // matches only at the start of the event.
    std::vector<std::string> Terminations() const
    {
        std::vector<std::string> terminations;
        for (const std::string& event : session->Events())
            if (event.rfind("terminated ", 0) == 0)
                terminations.push_back(event.substr(11));
        return terminations;
    }

    boost::asio::io_service service;
    const boost::shared_ptr<RecordingQueuedSender> sender;
    const boost::shared_ptr<ScriptedTransport> transport;
    // Not const, unlike the sender and the transport, because a test drops the session to see what
    // becomes of its handlers.
    boost::shared_ptr<ScriptedSession> session;
    // Empty until Run has seen an initiate request go out, so steps that answer it have to come
    // after Send() on an initiator.
    boost::optional<RecordingQueuedSender::Sent> initiate;
    // Grows over all steps run. The state table clears it between arrange and act.
    std::vector<std::string> sends;
    // Never reset, so an exception during arrange fails a row just as one during act does.
    bool threw = false;
};

// A step is a deferred action. The table can therefore list steps before there is a session, and
// each row applies them to a Rig of its own.
typedef std::function<void(Rig&)> Step;

// The peer's messages have fixed ids: 200 for its initiate request, 201 for transport information
// and 202 for its terminate request.
const EndpointMessageId kInitiateId = RecordingQueuedSender::IdOf(200);

Step Start()
{
    return [](Rig& rig) { rig.session->Start(); };
}
// One step for both roles: on an initiator it sends the initiate request, on a responder the
// result that accepts the peer's request.
Step Send()
{
    return [](Rig& rig) { rig.session->Send(); };
}
Step SendInfo()
{
    return [](Rig& rig) { rig.session->SendInfo("more"); };
}
// Plays the peer's initiate request to a responder. The info is captured by value because the step
// runs long after this function has returned.
Step Initiate(const std::string& info = "peer-info")
{
    return [info](Rig& rig) {
        // The bytes are a named local so that they outlive both the record read from them and the
        // call that handles it.
        const std::string bytes = PeerContent(info);
        rig.session->HandleInitiateRequest(kInitiateId, PeerToPeerInitiateRequestResultContentRecord(View(bytes)));
    };
}
// Answers the recorded initiate request through the result handler that was sent with it, as a
// sender would, instead of calling the session directly. Needs an earlier Send() on an initiator.
Step Result()
{
    return [](Rig& rig) {
        // A failed ASSERT returns from this lambda only. The row goes on and its other checks are
        // still reported.
        ASSERT_TRUE(rig.initiate);
        // Lock gives the function to call, or an empty one if the session behind it is gone; hence
        // the check before the call.
        const EndpointResultHandler::Function handler = rig.initiate->resultHandler.Lock();
        ASSERT_TRUE(handler);
        handler(kPeer, rig.initiate->id, boost::make_shared<Utility::SimpleBuffer>(PeerContent()));
    };
}
// The counterpart of Result() for a refused or failed initiate request. The category of the error
// matters as much as its value, since the session chooses its termination reason by both.
Step Error(const boost::system::error_code& error)
{
    return [error](Rig& rig) {
        ASSERT_TRUE(rig.initiate);
        const EndpointErrorHandler::Function handler = rig.initiate->errorHandler.Lock();
        ASSERT_TRUE(handler);
        handler(kPeer, rig.initiate->id, error);
    };
}
Step Info()
{
    return [](Rig& rig) {
        const std::string bytes = Written(PeerToPeerTransportInfoRequestContentRecord(
            PeerToPeerSessionId::FromBytes(kId), "SoleContent", Serializable("candidates")));
        rig.session->HandleTransportInfoRequest(RecordingQueuedSender::IdOf(201),
                                                PeerToPeerTransportInfoRequestContentRecord(View(bytes)));
    };
}
// The reason is the one the peer puts into its request. The session may report another: Canceled
// from the peer ends as CanceledByPeer's number 9, for example.
Step PeerTerminates(Reason reason)
{
    return [reason](Rig& rig) {
        const std::string bytes = Written(PeerToPeerTerminateRequestContentRecord(PeerToPeerSessionId::FromBytes(kId), reason));
        rig.session->HandleTerminateRequest(RecordingQueuedSender::IdOf(202),
                                            PeerToPeerTerminateRequestContentRecord(View(bytes)));
    };
}
Step Terminate(Reason reason)
{
    return [reason](Rig& rig) { rig.session->Terminate(reason); };
}
// Only sets what the scripted session will answer about contents. Nothing happens until a later
// Initiate() or Result() brings contents to judge, so this step belongs before it.
Step RefuseContent(Reason reason)
{
    return [reason](Rig& rig) { rig.session->contentReason = reason; };
}
// Likewise for the transport: it takes effect at the next transport information, whether that
// comes within an initiate request or by Info().
Step RefuseInfo(Reason reason)
{
    return [reason](Rig& rig) { rig.transport->infoReason = reason; };
}
Step ReadMultipleConnectionInfo()
{
    return [](Rig& rig) { rig.transport->readsMultipleConnectionInfo = true; };
}

// An error in the generic category, the form in which a peer's refusal arrives once it has crossed
// the edge. The termination reason is no longer in it.
boost::system::error_code Generic(int value)
{
    return boost::system::error_code(value, boost::system::generic_category());
}

// One case of the state table. The arrange steps bring a fresh session into its starting
// situation, the act steps are what is tested; sends and terminations cover the act alone, while
// state is the one reached at the end.
struct Row
{
    const char* name;
    Role role;
    std::vector<Step> arrange;
    std::vector<Step> act;
    // In the form of Describe and in the order sent; an empty list demands that nothing was sent.
    std::vector<std::string> sends;
    State state;
    // OnTerminated's reasons during the act.
    std::vector<std::string> terminations;
};

// Each row fixes what a session sends, which state it ends in and which terminations it reports.
// While idle it terminates silently; a responder refuses an initiate request with an error answer,
// and later refusals or messages out of order go out as a terminate request. Once the peer has
// terminated or is offline, nothing more is sent to it.
TEST(PeerToPeerSessionBase, StateTable)
{
    const Role I = Role::Initiator;
    const Role R = Role::Responder;
    // The numbers are termination reasons. An error in the reasons' own category keeps its
    // meaning: Rejected, 13, ends as 14, rejected by peer. Generic errors end as 10, a signaling
    // error, and an unavailable recipient as 8, peer offline, without a message. From the peer, 1
    // becomes 9 and 11 becomes 12, while 0 and 7 stay. A late result after the session's own
    // termination draws "terminate 3", yet the reason reported again is the first one, 1.
    const Row rows[] = {
        {"initiator Start starts the transports", I, {}, {Start()}, {}, State::Idle, {}},
        {"initiator sends its initiate request", I, {}, {Send()}, {"initiate"}, State::Initiating, {}},
        {"responder accepts the initiate request", R, {}, {Initiate()}, {}, State::Initiating, {}},
        {"responder refuses the contents", R, {RefuseContent(Reason::UnsupportedContent)}, {Initiate()},
         {"error peer_to_peer_termination_reason 5"}, State::Terminated, {"5"}},
        {"responder refuses the transport", R, {RefuseInfo(Reason::UnsupportedTransportMethod)}, {Initiate()},
         {"error peer_to_peer_termination_reason 7"}, State::Terminated, {"7"}},
        {"idle initiator terminates without a word", I, {}, {Terminate(Reason::Canceled)}, {}, State::Terminated, {"1"}},
        {"idle responder terminates without a word", R, {}, {Terminate(Reason::Canceled)}, {}, State::Terminated, {"1"}},
        {"initiator accepts the result", I, {Send()}, {Result()}, {}, State::Established, {}},
        {"initiator refuses the result", I, {Send(), RefuseContent(Reason::UnsupportedApplicationFormat)}, {Result()},
         {"terminate 6"}, State::Terminated, {"6"}},
        {"Rejected in its own category", I, {Send()}, {Error(MakeTerminationReasonErrorCode(Reason::Rejected))},
         {"terminate 14"}, State::Terminated, {"14"}},
        {"Rejected as it crosses the edge", I, {Send()}, {Error(Generic(ECONNREFUSED))}, {"terminate 10"},
         State::Terminated, {"10"}},
        {"UnsupportedContent as it crosses the edge", I, {Send()}, {Error(Generic(ENOTSUP))}, {"terminate 10"},
         State::Terminated, {"10"}},
        {"recipient unavailable", I, {Send()}, {Error(MakeEdgeErrorCode(EdgeErrorCode::RecipientUnavailable))}, {},
         State::Terminated, {"8"}},
        {"service unavailable", I, {Send()}, {Error(MakeEdgeErrorCode(EdgeErrorCode::ServiceUnavailable))},
         {"terminate 10"}, State::Terminated, {"10"}},
        {"responder sends its result", R, {Initiate()}, {Send()}, {"result"}, State::Established, {}},
        {"second initiate request while initiating", R, {Initiate()}, {Initiate()}, {"terminate 3"}, State::Terminated,
         {"3"}},
        {"second initiate request once established", R, {Initiate(), Send()}, {Initiate()}, {"terminate 3"},
         State::Terminated, {"3"}},
        {"result once established", I, {Send(), Result()}, {Result()}, {"terminate 3"}, State::Terminated, {"3"}},
        {"Terminate with Success while initiating", I, {}, {Send(), Terminate(Reason::Success)},
         {"initiate", "terminate 0"}, State::Terminated, {"0"}},
        {"transport information accepted before anything", I, {}, {Info()}, {}, State::Idle, {}},
        {"transport information refused", R, {Initiate(), RefuseInfo(Reason::UnsupportedContent)}, {Info()},
         {"terminate 5"}, State::Terminated, {"5"}},
        {"transport information refused by an idle initiator", I, {RefuseInfo(Reason::UnsupportedContent)}, {Info()},
         {}, State::Terminated, {"5"}},
        {"Terminate once established", I, {Send(), Result()}, {Terminate(Reason::Aborted)}, {"terminate 11"},
         State::Terminated, {"11"}},
        {"Terminate while the responder initiates", R, {Initiate()}, {Terminate(Reason::Canceled)}, {"terminate 1"},
         State::Terminated, {"1"}},
        {"PeerOffline while initiating sends nothing", I, {Send()}, {Terminate(Reason::PeerOffline)}, {},
         State::Terminated, {"8"}},
        {"PeerOffline once established sends nothing", R, {Initiate(), Send()}, {Terminate(Reason::PeerOffline)}, {},
         State::Terminated, {"8"}},
        {"peer cancels", I, {Send()}, {PeerTerminates(Reason::Canceled)}, {}, State::Terminated, {"9"}},
        {"peer aborts", R, {Initiate(), Send()}, {PeerTerminates(Reason::Aborted)}, {}, State::Terminated, {"12"}},
        {"peer completes", R, {Initiate(), Send()}, {PeerTerminates(Reason::Success)}, {}, State::Terminated, {"0"}},
        {"peer's other reason stays", I, {Send(), Result()}, {PeerTerminates(Reason::UnsupportedTransportMethod)}, {},
         State::Terminated, {"7"}},
        {"Terminate once terminated", I, {Send(), Terminate(Reason::Canceled)}, {Terminate(Reason::Aborted)}, {},
         State::Terminated, {}},
        {"late result", I, {Send(), Terminate(Reason::Canceled)}, {Result()}, {"terminate 3"}, State::Terminated,
         {"1"}},
        {"late result once the peer terminated", I, {Send(), PeerTerminates(Reason::Canceled)}, {Result()}, {},
         State::Terminated, {"9"}},
        {"late error answer", I, {Send(), Terminate(Reason::Canceled)}, {Error(Generic(ETIMEDOUT))}, {},
         State::Terminated, {}},
        {"transport information refused once terminated", R,
         {Initiate(), Terminate(Reason::Canceled), RefuseInfo(Reason::UnsupportedContent)}, {Info()}, {"terminate 5"},
         State::Terminated, {"1"}},
        {"transport information refused once the peer terminated", R,
         {Initiate(), PeerTerminates(Reason::Canceled), RefuseInfo(Reason::UnsupportedContent)}, {Info()}, {},
         State::Terminated, {"9"}},
        {"peer terminates once terminated", I, {Send(), Terminate(Reason::Canceled)}, {PeerTerminates(Reason::Aborted)},
         {}, State::Terminated, {}},
        {"transport information goes out before the initiate request", I, {}, {SendInfo()}, {"transport-info"},
         State::Idle, {}},
        {"transport information goes out while established", R, {Initiate(), Send()}, {SendInfo()},
         {"transport-info"}, State::Established, {}},
        {"no transport information once terminated", I, {Terminate(Reason::Canceled)}, {SendInfo()}, {},
         State::Terminated, {}},
        {"multiple-connection bytes that do not parse", R, {ReadMultipleConnectionInfo()}, {Initiate("\xff\xff")},
         {"error peer_to_peer_termination_reason 5"}, State::Terminated, {"5"}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        Rig rig(row.role);
        for (const Step& step : row.arrange)
            rig.Run(step);
        // What the arrange steps sent is not part of the expectation.
        rig.sends.clear();
        // The session's events cannot be cleared like the sends, so the terminations so far are
        // counted and skipped. In "late result" the arrange step leaves one, and the act's
        // repeated "1" is the only one compared.
        const std::size_t before = rig.Terminations().size();
        for (const Step& step : row.act)
            rig.Run(step);
        EXPECT_FALSE(rig.threw);
        EXPECT_EQ(rig.sends, row.sends);
        EXPECT_EQ(rig.session->GetState(), row.state);
        const std::vector<std::string> terminations = rig.Terminations();
        EXPECT_EQ(std::vector<std::string>(terminations.begin() + static_cast<std::ptrdiff_t>(before), terminations.end()),
                  row.terminations);
    }
}

// Fixes the order of the hooks, which the state table does not see. In the events, state 1 is
// Initiating, 2 Established and 3 Terminated.
TEST(PeerToPeerSessionBase, HooksRunInTheOrderOfTheExchange)
{
    Rig responder(Role::Responder);
    responder.Run(Initiate());
    responder.Run(Send());
    responder.Run(Info());
    // The state changes to Terminated before the termination is reported, so the handler of that
    // event already finds the final state.
    responder.Run(PeerTerminates(Reason::Success));
    // The responder starts its transports after it has become Initiating.
    EXPECT_EQ(responder.session->Events(),
              (std::vector<std::string>{"content SoleContent", "state 1", "start", "state 2", "info SoleContent",
                                        "state 3", "terminated 0"}));
    // Transport information within the initiate request and that sent later reach the same
    // transport, in the order of arrival.
    EXPECT_EQ(responder.transport->peerInfo, (std::vector<std::string>{"peer-info", "candidates"}));

    // The initiator is started before it sends, so "start" precedes state 1 here. The contents of
    // the result are judged before the session becomes Established, which lets it still refuse
    // them.
    Rig initiator(Role::Initiator);
    initiator.Run(Start());
    initiator.Run(Send());
    initiator.Run(Result());
    EXPECT_EQ(initiator.session->Events(),
              (std::vector<std::string>{"start", "state 1", "content SoleContent", "state 2"}));
}

TEST(PeerToPeerSessionBase, OnlyTheInitiateRequestExpectsAResultWithinFifteenSeconds)
{
    Rig rig(Role::Initiator);
    // The session is called directly, not through Run, because the timeouts and handlers of the
    // recorded messages are needed and not just their lines.
    rig.session->Send();
    rig.session->SendInfo("x");
    rig.session->Terminate(Reason::Canceled);
    const std::vector<RecordingQueuedSender::Sent> sent = rig.sender->Taken();
    // An assertion, since the checks below index all three messages: initiate, transport
    // information, terminate.
    ASSERT_EQ(sent.size(), 3u);
    // Written out instead of taken from PeerToPeerSignaling, so that a change to the constant,
    // which the peer would see, fails here.
    EXPECT_EQ(sent[0].subtopic, "initiate:1");
    EXPECT_EQ(sent[0].resultTimeout, boost::chrono::seconds(15));
    // Zero stands for no wait: only the result is given a time limit, not the acknowledgement.
    EXPECT_EQ(sent[0].acknowledgementTimeout, RecordingQueuedSender::Duration(0));
    const PeerToPeerInitiateRequestResultContentRecord initiate{View(sent[0].content)};
    EXPECT_EQ(initiate.GetApplicationName(), "TestApp");
    EXPECT_EQ(Testing::BufferBytes(initiate.GetApplicationContent()), "app-content");
    EXPECT_EQ(initiate.GetSessionId(), PeerToPeerSessionId::FromBytes(kId));
    EXPECT_EQ(Testing::BufferBytes(initiate.GetContents().begin()->GetTransportInfo()), "local-info");
    for (std::size_t i = 1; i < sent.size(); ++i)
    {
        EXPECT_EQ(sent[i].resultTimeout, RecordingQueuedSender::Duration(0)) << sent[i].subtopic;
        EXPECT_EQ(sent[i].acknowledgementTimeout, RecordingQueuedSender::Duration(0)) << sent[i].subtopic;
        // No result handler goes with these messages, in keeping with their zero result timeout.
        EXPECT_FALSE(sent[i].resultHandler.Lock()) << sent[i].subtopic;
    }
    const PeerToPeerTransportInfoRequestContentRecord info{View(sent[1].content)};
    EXPECT_EQ(info.GetContentName(), "SoleContent");
    EXPECT_EQ(Testing::BufferBytes(info.GetTransportInfo()), "x");
}

TEST(PeerToPeerSessionBase, AnswerAfterTheSessionIsGoneIsDropped)
{
    Rig rig(Role::Initiator);
    rig.Run(Send());
    ASSERT_TRUE(rig.initiate);
    // A copy that stays valid after the session is dropped, playing the part of a request still
    // waiting for its answer.
    const RecordingQueuedSender::Sent initiate = *rig.initiate;
    const boost::weak_ptr<ScriptedSession> weak = rig.session;
    rig.session.reset();
    // The handlers in the copy, the sender and the transport all still exist, so expiry proves
    // that none of them owns the session. A strong reference in a handler would keep it alive
    // until the answer came.
    EXPECT_TRUE(weak.expired());
    // With the session gone the handlers lock to nothing, so an answer arriving now has no
    // function to call.
    EXPECT_FALSE(initiate.resultHandler.Lock());
    EXPECT_FALSE(initiate.errorHandler.Lock());
}

TEST(PeerToPeerSessionBase, AcceptVisitsEachContentFromOneUntilOneHasNoTransport)
{
    Rig rig(Role::Initiator);
    // The visits themselves do not matter here. The scripted transport records the pair of numbers
    // it was accepted with, so the visitor's methods can stay empty.
    struct : IPeerToPeerTransportVisitor
    {
        void VisitEdgeRelay(int, int, PeerToPeerTransportEdgeRelay&) override {}
        void VisitIce(int, int, PeerToPeerTransportIce&) override {}
        void VisitMultipleConnection(int, int, PeerToPeerTransportMultipleConnection&) override {}
    } visitor;
    rig.session->Accept(visitor);
    // Numbering starts at one, and the single pair shows that the walk ends after the only
    // content.
    EXPECT_EQ(rig.transport->accepts, (std::vector<std::pair<int, int>>{{1, 1}}));
    EXPECT_FALSE(rig.session->IsConnected(1, 1));
    rig.transport->connected = true;
    EXPECT_TRUE(rig.session->IsConnected(1, 1));
    // The transport is connected by now, so these two answers depend on the numbers alone: each of
    // them has to match.
    EXPECT_FALSE(rig.session->IsConnected(1, 2));
    EXPECT_FALSE(rig.session->IsConnected(2, 1));
}

// Checks the text and the portable condition for each reason. Several reasons share a condition,
// such as 4 to 7 with ENOTSUP, so code comparing against the condition cannot tell them apart.
// Numbers outside the known reasons, 15, 99 and -1, give "unknown error" and ECANCELED, not a
// failure.
TEST(PeerToPeerTerminationReasonCategory, TextsAndConditions)
{
    const struct
    {
        int code;
        const char* text;
        int condition;
    } rows[] = {
        {0, "Success", 0},
        {1, "Canceled", ECANCELED},
        {2, "Connectivity error", ECONNABORTED},
        {3, "Our of order request", EPROTO},
        {4, "Unsupported application", ENOTSUP},
        {5, "Unsupported content", ENOTSUP},
        {6, "Unsupported application format", ENOTSUP},
        {7, "Unsupported transport method", ENOTSUP},
        {8, "Peer offline", ECONNREFUSED},
        {9, "Canceled by peer", ECONNRESET},
        {10, "Signaling error", ECONNABORTED},
        {11, "Aborted", ECONNABORTED},
        {12, "Reset by peer", ECONNRESET},
        {13, "Rejected", ECONNREFUSED},
        {14, "Rejected by peer", ECONNREFUSED},
        {15, "unknown error", ECANCELED},
        {99, "unknown error", ECANCELED},
        {-1, "unknown error", ECANCELED},
    };
    const boost::system::error_category& category = *ErrorCategoryPeerToPeerTerminationReason::Instance();
    EXPECT_STREQ(category.name(), "peer_to_peer_termination_reason");
    for (const auto& row : rows)
    {
        EXPECT_EQ(category.message(row.code), row.text) << row.code;
        // The condition has to be in the generic category, so that callers can compare such an
        // error with ordinary errno values.
        EXPECT_EQ(category.default_error_condition(row.code),
                  boost::system::error_condition(row.condition, boost::system::generic_category()))
            << row.code;
    }
    // Compared by address: error codes made by the helper have to use the one shared category
    // object.
    EXPECT_EQ(&MakeTerminationReasonErrorCode(Reason::Rejected).category(), &category);
    EXPECT_EQ(MakeTerminationReasonErrorCode(Reason::Rejected).value(), 13);
}

// The initiate request through the queued sender and the transaction manager, on the
// manual clock.
class SessionOverTheTransactionManager : public Testing::ScriptedConnectionFixture
{
protected:
    // The transport is declared before the session because the session is built with it. The
    // service and the manager belong to the base fixture and exist before either.
    SessionOverTheTransactionManager()
        : ScriptedConnectionFixture(EndpointAddressType::Static)
        , transport(boost::make_shared<ScriptedTransport>(service))
        , session(boost::make_shared<ScriptedSession>(service, PeerToPeerSessionId::FromBytes(kId), Role::Initiator,
                                                      kPeer,
                                                      boost::make_shared<QueuedEndpointMessageSender>(service, manager),
                                                      transport))
    {
    }

    ~SessionOverTheTransactionManager() override
    {
        // Members would be destroyed only after this body, and so after Finish. The explicit reset
        // lets the session go while the service and the manager are still in use.
        session.reset();
        Finish();
    }

    // One line per message that reached the connection, with the reason added to a terminate
    // request: "request terminate:1 10". A message without a request leaves the subtopic empty.
    std::vector<std::string> Requests()
    {
        std::vector<std::string> requests;
        for (const Testing::ScriptedEndpointConnection::Sent& sent : connection->sent)
        {
            std::string line = sent.kind + " " + (sent.request ? sent.request->GetSubtopic() : std::string());
            if (sent.request && sent.request->GetSubtopic() == PeerToPeerSignaling::TerminateSubtopic)
                line += " " + std::to_string(static_cast<int>(
                                  PeerToPeerTerminateRequestContentRecord(*sent.request->GetContent()).GetReason()));
            requests.push_back(line);
        }
        return requests;
    }

    boost::shared_ptr<ScriptedTransport> transport;
    boost::shared_ptr<ScriptedSession> session;
};

TEST_F(SessionOverTheTransactionManager, InitiateWithoutResultEndsWithSignalingErrorAtExactlyFifteenSeconds)
{
    session->Send();
    // Send only queues the message; the service has to run before the connection sees it.
    RunUntil([&] { return !connection->sent.empty(); });
    ASSERT_EQ(Requests(), std::vector<std::string>{"request initiate:1"});
    EXPECT_TRUE(connection->sent[0].request->IsRequest());
    EXPECT_EQ(connection->sent[0].to, kPeer);

    // The clock stands at 14.999 seconds after this, just short of the limit.
    clock.Advance(boost::chrono::seconds(15) - boost::chrono::milliseconds(1));
    // The condition is expected not to come true. The run gives an early time-out the chance to
    // show itself before the state is checked.
    RunUntil([&] { return session->GetState() == State::Terminated; });
    EXPECT_EQ(session->GetState(), State::Initiating);
    EXPECT_EQ(Requests(), std::vector<std::string>{"request initiate:1"});

    // The last millisecond makes it exactly 15 seconds, so the two halves together pin the limit
    // from both sides.
    clock.Advance(boost::chrono::milliseconds(1));
    // Waits for the second message and not for the state, since the terminate request also passes
    // through the queue before it reaches the connection.
    RunUntil([&] { return connection->sent.size() == 2; });
    EXPECT_EQ(session->GetState(), State::Terminated);
    EXPECT_EQ(Requests(), (std::vector<std::string>{"request initiate:1", "request terminate:1 10"}));
    // Both messages have the kind "request", but the initiate request alone expects an answer.
    EXPECT_FALSE(connection->sent[1].request->IsRequest()) << "terminate:1 is a notification";
    EXPECT_EQ(session->Events().back(), "terminated 10");
}

} // namespace
} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
