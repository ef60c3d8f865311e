// The raw stream channel session over its multiple-connection transport: what it
// refuses of the peer's content, when it sends, the connect time-out on the manual
// clock, how it ends before and after connecting, and a stream over the relay.
#include "Endpoint/PeerToPeer/PeerToPeerSessionRawStreamChannel.h"

#include "Endpoint/FakeWebSocketConnector.h"
#include "Endpoint/PeerToPeer/PeerToPeerContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerSignaling.h"
#include "Endpoint/PeerToPeer/PeerToPeerTerminateRequestContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportFactoryEdgeRelay.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoEdgeRelayRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoMultipleConnectionRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoRequestContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportMultipleConnectionConnectionRecord.h"
#include "Endpoint/PeerToPeer/ProtobufWire.h"
#include "Endpoint/PeerToPeer/RecordBytes.h"
#include "Endpoint/PeerToPeer/RecordingQueuedSender.h"
#include "Endpoint/PeerToPeer/ScriptedTransportFactory.h"
#include "IO/FakeMessageChannel.h"
#include "IO/IOServiceSingleton.h"
#include "Net/MultipleConnectionChannel/MultipleConnectionSegmentHeader.h"
#include "Support/ManualClock.h"
#include "Support/ProcessLogCapture.h"
#include "Support/ServiceSteps.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {
namespace {

using Testing::RecordingQueuedSender;
using Testing::ScriptedTransport;
using Testing::ScriptedTransportFactory;
using Testing::Serializable;
using Testing::View;
using Testing::Written;
// Expectations below show these reasons as integers: 0 is Success, 1 Canceled, 2 the connectivity
// error, 5 UnsupportedContent, 9 canceled by the peer and 11 Aborted.
typedef PeerToPeerTerminationReason Reason;
typedef PeerToPeerSessionRawStreamChannel Session;

const EndpointAddress kPeer(EndpointAddressType::Static, "peer");
const PeerToPeerSessionId kId = PeerToPeerSessionId::FromBytes("session-id-16byt");

// The peer's multiple-connection information naming one connection.
std::string PeerMultipleConnectionInfo(const std::string& name, const std::string& info)
{
    const std::vector<PeerToPeerTransportMultipleConnectionConnectionRecord> connections{
        PeerToPeerTransportMultipleConnectionConnectionRecord(name, 0, View(info))};
    // 99 is the peer's initial sequence. The shutdown test depends on it: it sends the peer's
    // one-byte FIN at 99 and expects our acknowledgement to be 100.
    return Written(PeerToPeerTransportInfoMultipleConnectionRecord(32738, 99, connections));
}

std::string RelayInfo()
{
    // The real relay transport has to parse this, so ConnectOverFakeRelay() needs a well-formed
    // record. The scripted transports just store what they are given, and plain text such as
    // "Relay-peer" will do for them.
    return Written(PeerToPeerTransportInfoEdgeRelayRecord("AAECAwQFBgcICQoL", "wss://peer/tavrin/edge/relay"));
}

PeerToPeerInitiateRequestResultContentRecord InitiateWith(const std::vector<PeerToPeerContentRecord>& contents)
{
    // One record type serves both for the initiate request and for its result, so the responder
    // tests and AnswerInitiate() both build their content here.
    return PeerToPeerInitiateRequestResultContentRecord("TestApp", Serializable("app"), kId, contents);
}

// A segment of the peer's multiple-connection channel on its connection 0.
std::string Segment(std::uint64_t sequence, std::uint64_t acknowledgement, const std::string& payload, bool fin)
{
    Net::MultipleConnectionSegmentHeader header;
    header.sequence = sequence;
    header.acknowledgement = acknowledgement;
    // Only the payload is counted, not the header. A FIN in these tests carries one zero byte, so
    // it takes up one sequence number like any other byte.
    header.length = static_cast<std::uint32_t>(payload.size());
    header.timestamp = 1;
    header.flags = fin ? Net::MultipleConnectionSegmentHeader::FinFlag : 0;
    header.connections = 1;
    // The text must have the full header size before Encode() writes through the raw pointer. An
    // empty payload then leaves a bare header, which the shutdown test uses as a pure
    // acknowledgement.
    std::string bytes(Net::MultipleConnectionSegmentHeader::Size, '\0');
    header.Encode(reinterpret_cast<std::uint8_t*>(&bytes[0]));
    return bytes + payload;
}

Net::MultipleConnectionSegmentHeader HeaderOf(const std::string& segment)
{
    // Decode() gets a pointer and no length, so the text must hold at least one whole header.
    return Net::MultipleConnectionSegmentHeader::Decode(reinterpret_cast<const std::uint8_t*>(segment.data()));
}

PeerToPeerContentRecord Content(const std::string& name, const std::string& format, const std::string& transport,
                                const std::string& info)
{
    return PeerToPeerContentRecord(name, format, Serializable(""), transport, Serializable(info));
}

// Each test builds its session with Make() and drives it from outside: scripted transports report
// their progress through their handlers, the recording sender keeps what would go to the peer, and
// posted work runs when the test steps the service.
struct RawStreamChannelSession : ::testing::Test
{
    // The session is never handed this clock, yet advancing it is what brings on the connect
    // time-out. As the first member it is destroyed last, after the session.
    Testing::ManualClock clock;
    // This is the process-wide service, not one owned by the fixture, so work still queued at the
    // end of a test is not thrown away with it.
    IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
    boost::shared_ptr<RecordingQueuedSender> sender = boost::make_shared<RecordingQueuedSender>();
    boost::shared_ptr<ScriptedTransportFactory> ice = boost::make_shared<ScriptedTransportFactory>("ICE");
    boost::shared_ptr<ScriptedTransportFactory> relay = boost::make_shared<ScriptedTransportFactory>("Relay");
    // One entry for each call of the connect handler, for example "system 0 stream" on success.
    // The tests use its size to prove that the handler ran at most once.
    std::vector<std::string> calls;
    // Set by each handler call, and null when the call reports a failure. It shares ownership of
    // the stream, so a test that is done with the stream resets it.
    IO::Channels::IStreamChannelPtr stream;
    boost::shared_ptr<Session> session;

    // Touching the capture here makes sure it exists before a session writes the log lines that
    // some tests count.
    RawStreamChannelSession() { Testing::ProcessLogCapture::Instance(); }

    Session::ConnectHandler Handler()
    {
        // The handler captures the fixture by reference, so it must not run after the fixture is
        // gone.
        return [this](const boost::system::error_code& error, const IO::Channels::IStreamChannelPtr& channel) {
            // The category name is part of the entry because the number alone is ambiguous: 2
            // could be an errno or a termination reason. A time-out comes under "system", an ended
            // session under "peer_to_peer_termination_reason".
            calls.push_back(std::string(error.category().name()) + " " + std::to_string(error.value()) +
                            (channel ? " stream" : ""));
            stream = channel;
        };
    }

    void Make(PeerToPeerSessionRole role, const Session::TransportFactories& factories)
    {
        const std::string appBytes = "app";
        const Utility::SerializableBuffer app = Serializable(appBytes);
        // The new session is created before the assignment releases the old one, so a test that
        // calls Make() again has two sessions with the same id for a moment. The handler of both
        // writes to the same calls.
        session = role == PeerToPeerSessionRole::Initiator
                      ? Session::CreateInitiator(service, kId, kPeer, sender, "TestApp", app, factories,
                                                 Session::DefaultConnectTimeout(), Handler())
                      : Session::CreateResponder(service, kId, kPeer, sender, "TestApp", app, factories,
                                                 Session::DefaultConnectTimeout(), Handler());
    }

    // What went out since the last call: "request initiate:1", "error 5", ...
    std::vector<std::string> Sent()
    {
        // Sends may still be queued on the service, so it runs first. Without this an empty result
        // would prove nothing.
        Testing::RunAWhile(service);
        std::vector<std::string> sent;
        for (const RecordingQueuedSender::Sent& s : sender->Taken())
        {
            // A terminate is parsed instead of being named by its subtopic, so that expectations
            // can check the reason the peer would read.
            if (s.kind == "request" && s.subtopic == PeerToPeerSignaling::TerminateSubtopic)
                sent.push_back("terminate " + std::to_string(static_cast<int>(
                                                  PeerToPeerTerminateRequestContentRecord(View(s.content)).GetReason())));
            else if (s.kind == "request")
                sent.push_back("request " + s.subtopic);
            else if (s.kind == "error")
                sent.push_back("error " + std::to_string(s.error.value()));
            else
                sent.push_back(s.kind);
            // A message that still has a result handler waits for an answer. It is kept for
            // AnswerInitiate(), which is why Sent() has to be called after the initiate goes out
            // and before the answer.
            if (s.resultHandler.Lock())
                initiate = s;
        }
        return sent;
    }

    // The peer answers the initiate request with its content.
    void AnswerInitiate(const std::string& transport = "Relay", const std::string& info = "Relay-peer")
    {
        // ASSERT_TRUE leaves only this helper when it fails, not the test that called it.
        // Establish() therefore checks the resulting state itself.
        ASSERT_TRUE(initiate);
        const EndpointResultHandler::Function handler = initiate->resultHandler.Lock();
        ASSERT_TRUE(handler);
        // The transport name chooses which of the session's transports receives the information,
        // so it must be the name of a factory given to Make(): "Relay" matches the scripted relay
        // and the real one.
        const std::vector<PeerToPeerContentRecord> contents{
            Content("SoleContent", "RawChannel", "MCC", PeerMultipleConnectionInfo(transport, info))};
        handler(kPeer, initiate->id,
                boost::make_shared<Utility::SimpleBuffer>(Utility::SerializeToBuffer(InitiateWith(contents))));
    }

    // Up to Established as the initiator over a scripted relay.
    void Establish()
    {
        // With the relay as the only factory, its gathering is the first one to finish and so the
        // one that releases the initiate request.
        Make(PeerToPeerSessionRole::Initiator, {relay});
        session->Start();
        // A scripted transport does not finish gathering on its own. The test reports it, and the
        // session reacts by sending.
        relay->Last()->Handler()->CandidateGatheringComplete(relay->Last());
        // This is more than a check: the call to Sent() also stores the initiate request that
        // AnswerInitiate() replies to.
        EXPECT_EQ(Sent(), std::vector<std::string>{"request initiate:1"});
        AnswerInitiate();
        // Established means that the signalling is agreed, not that a stream exists. The connect
        // handler has not run yet, so tests can still watch how a session ends before it connects.
        ASSERT_EQ(session->GetState(), PeerToPeerSessionState::Established);
    }

    // Connected as the initiator over a relay transport with a fake connector and
    // WebSocket; the stream reached the creator.
    void ConnectOverFakeRelay()
    {
        // The lambda returns the fixture's connector whenever the transport asks for one, which
        // lets the test decide when the WebSocket opens and with which channel.
        const auto relayFactory = boost::make_shared<PeerToPeerTransportFactoryEdgeRelay>(
            Net::WebSocketUri("127.0.0.1", "/tavrin/edge/relay", "", 8443, true), false, "agent-1",
            [this](IO::io_service&) { return connector; });
        Make(PeerToPeerSessionRole::Initiator, {relayFactory});
        session->Start();
        // No gathering is reported here, unlike with the scripted relay: the real relay transport
        // gets there by itself once the service runs.
        EXPECT_EQ(Sent(), std::vector<std::string>{"request initiate:1"});
        AnswerInitiate("Relay", RelayInfo());
        connector->Complete(boost::system::error_code(), {}, channel);
        // The fake channel must have a read waiting before a message is delivered to it. The
        // handler is then awaited separately, because it too arrives through the service.
        Testing::RunUntil(service, [&] { return channel->HasPendingRead(); });
        channel->DeliverMessage("\xA5");
        Testing::RunUntil(service, [&] { return !calls.empty(); });
        ASSERT_EQ(calls, std::vector<std::string>{"system 0 stream"});
    }

    // The latest message with a live result handler, as stored by Sent(). It is empty until the
    // first such message, which AnswerInitiate() checks.
    boost::optional<RecordingQueuedSender::Sent> initiate;
    boost::shared_ptr<Testing::FakeWebSocketConnector> connector =
        boost::make_shared<Testing::FakeWebSocketConnector>(service);
    boost::shared_ptr<Testing::FakeMessageChannel> channel = boost::make_shared<Testing::FakeMessageChannel>(service);
};

TEST_F(RawStreamChannelSession, ResponderRefusesContentItCannotCarry)
{
    struct Case
    {
        const char* name;
        std::vector<PeerToPeerContentRecord> contents;
        Reason reason;
    };
    // Well-formed information, so that the cases using it can be refused only for their name,
    // format, transport method or number of contents.
    const std::string good = PeerMultipleConnectionInfo("Relay", "x");
    // The accepted set is one content named SoleContent with format RawChannel and transport MCC.
    // Each case departs from it in a single way, so the expected reason has a single cause.
    const Case cases[] = {
        {"a content of another name", {Content("OtherContent", "RawChannel", "MCC", good)}, Reason::UnsupportedContent},
        {"another format", {Content("SoleContent", "Framed", "MCC", good)}, Reason::UnsupportedApplicationFormat},
        {"ICE in place of MCC", {Content("SoleContent", "RawChannel", "ICE", good)}, Reason::UnsupportedTransportMethod},
        {"two contents",
         {Content("SoleContent", "RawChannel", "MCC", good), Content("SoleContent", "RawChannel", "MCC", good)},
         Reason::UnsupportedContent},
        {"information that does not parse", {Content("SoleContent", "RawChannel", "MCC", "\xff\xff")},
         Reason::UnsupportedContent},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        calls.clear();
        // A refusal terminates the session, so every case needs a fresh one. Start() is not
        // called, because a responder is set going by the initiate request.
        Make(PeerToPeerSessionRole::Responder, {relay});
        session->HandleInitiateRequest(RecordingQueuedSender::IdOf(100), InitiateWith(c.contents));
        // The refusal answers the request itself with an error whose value is the reason. No
        // terminate request follows, so the list has exactly one entry.
        EXPECT_EQ(Sent(), std::vector<std::string>{"error " + std::to_string(static_cast<int>(c.reason))});
        EXPECT_EQ(session->GetState(), PeerToPeerSessionState::Terminated);
        // The creator hears the same reason as the peer. Sent() has already run the service, so
        // the posted handler call has arrived by now.
        EXPECT_EQ(calls, std::vector<std::string>{"peer_to_peer_termination_reason " +
                                                  std::to_string(static_cast<int>(c.reason))});
    }
}

TEST_F(RawStreamChannelSession, InitiatorSendsItsInitiateOnceAtTheFirstGathering)
{
    Make(PeerToPeerSessionRole::Initiator, {ice, relay});
    EXPECT_EQ(Sent(), std::vector<std::string>{});
    session->Start();
    // Starting sets the transports going but sends nothing: the initiate must wait until there is
    // transport information to put into it.
    EXPECT_EQ(ice->Starts() + relay->Starts(), 2);
    EXPECT_EQ(Sent(), std::vector<std::string>{});
    relay->Last()->Handler()->CandidateGatheringComplete(relay->Last());
    EXPECT_EQ(Sent(), std::vector<std::string>{"request initiate:1"});
    // ICE done later goes out as transport information, not as a second initiate.
    ice->Last()->Handler()->CandidateGatheringComplete(ice->Last());
    EXPECT_EQ(Sent(), std::vector<std::string>{"request transport-info:1"});
    // Nobody has answered, so the session stays in Initiating however many transports finish
    // gathering.
    EXPECT_EQ(session->GetState(), PeerToPeerSessionState::Initiating);
}

TEST_F(RawStreamChannelSession, ResponderAnswersOnceAtTheFirstGatheringAfterAcceptingTheContent)
{
    Make(PeerToPeerSessionRole::Responder, {ice, relay});
    const std::vector<PeerToPeerContentRecord> contents{
        Content("SoleContent", "RawChannel", "MCC", PeerMultipleConnectionInfo("Relay", "relay-of-peer"))};
    session->HandleInitiateRequest(RecordingQueuedSender::IdOf(100), InitiateWith(contents));
    EXPECT_EQ(Sent(), std::vector<std::string>{});
    // The peer's information reaches the transport it names while the request is being handled,
    // before our own result goes out.
    EXPECT_EQ(relay->Last()->peerInfo, std::vector<std::string>{"relay-of-peer"});
    // The peer named only Relay, so ICE is not started although its factory was offered.
    EXPECT_EQ(ice->Starts(), 0);
    relay->Last()->Handler()->CandidateGatheringComplete(relay->Last());
    EXPECT_EQ(Sent(), std::vector<std::string>{"result"});
    // No second result: the relay's information goes out as transport information.
    relay->Last()->Handler()->CandidateGatheringComplete(relay->Last());
    EXPECT_EQ(Sent(), std::vector<std::string>{"request transport-info:1"});
    // A responder is Established after sending its result and needs no further word from the peer.
    // An initiator gets there when the result arrives.
    EXPECT_EQ(session->GetState(), PeerToPeerSessionState::Established);

    // Transport information for another content ends the session.
    session->HandleTransportInfoRequest(RecordingQueuedSender::IdOf(101),
                                        PeerToPeerTransportInfoRequestContentRecord(kId, "Other", Serializable("x")));
    // 5 is UnsupportedContent, the same reason a responder gives for an initiate request with a
    // content of another name.
    EXPECT_EQ(Sent(), std::vector<std::string>{"terminate 5"});
}

// At the time-out the creator heard ETIMEDOUT, but the peer waited on and the
// transports ran on until the owner happened to end the session.
TEST_F(RawStreamChannelSession, RegressionConnectTimeoutAtThirtySecondsAlsoEndsTheSessionTowardsThePeer)
{
    Make(PeerToPeerSessionRole::Initiator, {relay});
    session->Start();
    relay->Last()->Handler()->CandidateGatheringComplete(relay->Last());
    // The result is dropped on purpose: this clears the initiate from the record, so that the
    // later check sees the terminate alone.
    Sent();
    // One nanosecond short of the limit nothing may happen. The next advance lands on exactly 30
    // s, which pins the boundary from both sides.
    clock.Advance(boost::chrono::seconds(30) - boost::chrono::nanoseconds(1));
    Testing::RunAWhile(service);
    EXPECT_EQ(calls, std::vector<std::string>{});
    clock.Advance(boost::chrono::nanoseconds(1));
    Testing::RunUntil(service, [&] { return !calls.empty(); });
    EXPECT_EQ(calls, std::vector<std::string>{"system " + std::to_string(ETIMEDOUT)});
    // The two sides hear different things: the creator gets the errno ETIMEDOUT, the peer gets
    // reason 2, the connectivity error.
    EXPECT_EQ(Sent(), std::vector<std::string>{"terminate 2"});
    EXPECT_EQ(session->GetState(), PeerToPeerSessionState::Terminated);
    EXPECT_EQ(relay->Last()->aborts, 1);
    EXPECT_EQ(Testing::ProcessLogCapture::Instance().Count("E [PeerToPeer " + kId.ToString() + "] Timed out"), 1u);
}

// The peer's terminate without a reason we know left the creator waiting 30 s for a
// time-out, for a session that had already ended.
TEST_F(RawStreamChannelSession, RegressionPeerTerminateWithoutAReasonBeforeConnectingReportsCanceledByPeerAtOnce)
{
    // Reason 15 is past the last one this side knows.
    const std::string unknownReason = Testing::ProtobufWire().Bytes(1, kId.ToBytes()).Varint(2, 15).Text();
    const PeerToPeerTerminateRequestContentRecord success(kId, Reason::Success);
    // Reason has no enumerator for 15, so this record is parsed from hand-made wire bytes, with
    // the session id in field 1 and the reason in field 2.
    const PeerToPeerTerminateRequestContentRecord unknown{View(unknownReason)};
    // Neither reason can be passed on to the creator as it is: Success is not a failure, and the
    // other has no meaning here. Both must come out as 9, because a creator without a stream needs
    // an error.
    for (const PeerToPeerTerminateRequestContentRecord* terminate : {&success, &unknown})
    {
        calls.clear();
        Make(PeerToPeerSessionRole::Initiator, {relay});
        session->Start();
        relay->Last()->Handler()->CandidateGatheringComplete(relay->Last());
        Sent();
        session->HandleTerminateRequest(RecordingQueuedSender::IdOf(102), *terminate);
        // The clock stands still here, so a handler call can only come from the terminate and not
        // from the time-out.
        Testing::RunUntil(service, [&] { return !calls.empty(); });
        EXPECT_EQ(calls, std::vector<std::string>{"peer_to_peer_termination_reason 9"});
        EXPECT_EQ(Sent(), std::vector<std::string>{}) << "the peer ended it";
        EXPECT_EQ(relay->Last()->aborts, 1);
        // This moves past the moment the time-out would have fired. A timer left running would add
        // a second call.
        clock.Advance(boost::chrono::seconds(30));
        Testing::RunAWhile(service);
        EXPECT_EQ(calls.size(), 1u);
    }
}

// The owner let an established session go without ending it; the peer never heard.
TEST_F(RawStreamChannelSession, RegressionDroppingAnEstablishedSessionSendsAborted)
{
    Establish();
    // Held separately so that the transport's counters can still be read after the session is
    // gone.
    const boost::shared_ptr<ScriptedTransport> inner = relay->Last();
    session.reset();
    EXPECT_EQ(Sent(), std::vector<std::string>{"terminate 11"});
    EXPECT_EQ(inner->aborts, 1);
    // The handler stays silent, since the creator itself let the session go. Only the peer has to
    // be told.
    EXPECT_EQ(calls, std::vector<std::string>{});
}

TEST_F(RawStreamChannelSession, OwnTerminateBeforeConnectingCallsTheHandlerOnlyForAFailure)
{
    Establish();
    // Ending with Success is no failure, so there is nothing to report to the creator, and the
    // transport is closed in an orderly way. With Canceled, below, it is aborted instead.
    session->Terminate(Reason::Success);
    Testing::RunAWhile(service);
    EXPECT_EQ(calls, std::vector<std::string>{});
    EXPECT_EQ(Sent(), std::vector<std::string>{"terminate 0"});
    EXPECT_EQ(relay->Last()->closes, 1);

    // The second session brings a new scripted transport, so relay->Last() now has counters that
    // start from zero.
    Establish();
    session->Terminate(Reason::Canceled);
    EXPECT_EQ(calls, std::vector<std::string>{}) << "posted, never inline";
    Testing::RunUntil(service, [&] { return !calls.empty(); });
    EXPECT_EQ(calls, std::vector<std::string>{"peer_to_peer_termination_reason 1"});
    EXPECT_EQ(Sent(), std::vector<std::string>{"terminate 1"});
    EXPECT_EQ(relay->Last()->aborts, 1);
    // Past the time-out, the count must stay at one: the termination has used up the handler's
    // single call.
    clock.Advance(boost::chrono::seconds(30));
    Testing::RunAWhile(service);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(RawStreamChannelSession, TransportFailureEndsTheSessionWithConnectivityError)
{
    Establish();
    relay->Last()->Handler()->TransportFailed(relay->Last());
    Testing::RunUntil(service, [&] { return !calls.empty(); });
    // The failed transport was the only one, and the same reason goes to the creator and, in the
    // terminate, to the peer.
    EXPECT_EQ(calls, std::vector<std::string>{"peer_to_peer_termination_reason 2"});
    EXPECT_EQ(Sent(), std::vector<std::string>{"terminate 2"});
}

TEST_F(RawStreamChannelSession, BadSettingsThrowAtCreation)
{
    // The configuration is shared by the whole process, so the bad value would reach later tests
    // if it were left in place. "perhaps" cannot be read as true or false.
    Utility::ConfigurationManager::Instance()->Set(Session::RelayDisabledKey, "perhaps");
    const Net::WebSocketUri uri("127.0.0.1", "/tavrin/edge/relay", "", 1, true);
    // This overload takes the relay's address where Make() passes ready factories. The setting is
    // checked during creation, so the error reaches the caller directly and not through the
    // connect handler.
    EXPECT_THROW(Session::CreateInitiator(service, kId, kPeer, sender, "TestApp", Serializable("app"), uri, false,
                                          "agent-1", Session::DefaultConnectTimeout(), Handler()),
                 Utility::ConfigurationErrorsException);
    Utility::ConfigurationManager::Instance()->Set(Session::RelayDisabledKey, "false");
}

// Over a relay transport with a fake connector and WebSocket: the stream reaches the
// creator, the log names the path, and a later time-out does nothing.
TEST_F(RawStreamChannelSession, ConnectsOverTheRelayAndDescribesIt)
{
    ConnectOverFakeRelay();
    EXPECT_TRUE(session->IsConnected(1, 1));
    EXPECT_EQ(Testing::ProcessLogCapture::Instance().Count("I [PeerToPeer " + kId.ToString() + "] Connected: Relay"), 1u);
    // One second past the limit, counted from after the connection. The time-out must no longer
    // act on a session that has its stream.
    clock.Advance(boost::chrono::seconds(31));
    Testing::RunAWhile(service);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(Sent(), std::vector<std::string>{});

    // Aborting the stream ends the session with Aborted.
    stream->abort();
    // 11 is Aborted, the same reason the peer gets when the owner drops an established session.
    EXPECT_EQ(Sent(), std::vector<std::string>{"terminate 11"});
    stream.reset();
}

// The peer that ends last closes its stream, and its terminate with Success went
// through the edge ahead of its acknowledgement of our FIN on the relay. Closing the
// transport at the terminate failed our shutdown with ECONNABORTED after a clean end,
// and the TCP relay took the clean end for a failed write.
TEST_F(RawStreamChannelSession, RegressionPeerSuccessAheadOfTheAcknowledgementOfOurFinLetsTheShutdownComplete)
{
    ConnectOverFakeRelay();
    char byte = 0;
    std::vector<std::string> done;
    // This read has no data to return and stays pending until the peer's FIN ends it with eof.
    // Both handlers append to done, which therefore records the order in which they finish.
    stream->async_read_some(boost::asio::buffer(&byte, 1), [&](const boost::system::error_code& error, std::size_t) {
        done.push_back("read " + error.message());
    });
    stream->async_shutdown_write([&](const boost::system::error_code& error) {
        done.push_back("shutdown " + std::string(error ? error.message() : "done"));
    });
    // The shutdown has to be on the wire before its sequence can be read, and a read must be
    // waiting before the peer's reply is delivered.
    Testing::RunUntil(service, [&] { return channel->HasPendingRead() && !channel->messagesWritten.empty(); });
    const Net::MultipleConnectionSegmentHeader fin = HeaderOf(channel->messagesWritten.back());
    ASSERT_TRUE(fin.HasFin());
    ASSERT_EQ(fin.length, 1u);
    // Our FIN takes one sequence number, so only an acknowledgement of sequence + 1 covers it. An
    // acknowledgement of the sequence itself, as in the peer's first segment, covers everything
    // before the FIN but not the FIN.
    const std::uint64_t ownFinEnd = fin.sequence + 1;

    // The peer's FIN (the peer's first byte is at its initial sequence, 99), not yet
    // acknowledging ours; ours acknowledges it at once.
    channel->DeliverMessage(Segment(99, fin.sequence, std::string(1, '\0'), true));
    Testing::RunUntil(service, [&] { return !done.empty(); });
    // Only the read is done. The shutdown would also be listed if the peer's FIN were mistaken for
    // an acknowledgement of ours.
    EXPECT_EQ(done, std::vector<std::string>{"read " + boost::system::error_code(boost::asio::error::eof).message()});
    // The peer's FIN was one byte at 99, so the next sequence we expect is 100.
    EXPECT_EQ(HeaderOf(channel->messagesWritten.back()).acknowledgement, 100u);

    session->HandleTerminateRequest(RecordingQueuedSender::IdOf(103),
                                    PeerToPeerTerminateRequestContentRecord(kId, Reason::Success));
    Testing::RunAWhile(service);
    EXPECT_EQ(session->GetState(), PeerToPeerSessionState::Terminated);
    EXPECT_EQ(done.size(), 1u) << "the shutdown waits for the acknowledgement";
    EXPECT_EQ(channel->closes + channel->aborts, 0) << "the relay stays open for the acknowledgement";

    ASSERT_TRUE(channel->HasPendingRead());
    // The peer's side has moved on to 100 after its FIN. The segment has no payload and no flag,
    // and its only effect is to acknowledge our FIN and complete the shutdown.
    channel->DeliverMessage(Segment(100, ownFinEnd, "", false));
    Testing::RunUntil(service, [&] { return done.size() == 2; });
    EXPECT_EQ(done.back(), "shutdown done");

    // The owner's close ends the session, and nothing goes to the peer, which ended it
    // itself. Our acknowledgement of the peer's FIN may still be on its way, so the
    // relay stays open until the peer's side of it ends; the channel then shuts it
    // down and lets it go.
    stream->close();
    stream.reset();
    Testing::RunAWhile(service);
    // Closing the stream leaves all three counters at zero, so the relay has not been touched yet.
    EXPECT_EQ(channel->closes + channel->aborts + channel->shutdowns, 0);
    EXPECT_EQ(Sent(), std::vector<std::string>{});
    EXPECT_EQ(Testing::ProcessLogCapture::Instance().Count("I [PeerToPeer " + kId.ToString() + "] Completed"), 1u);
    ASSERT_TRUE(channel->HasPendingRead());
    // The end of the peer's side is what lets the relay go. The checks below then expect one
    // shutdown and one abort, and no close.
    channel->DeliverError(boost::asio::error::eof);
    Testing::RunUntil(service, [&] { return channel->aborts > 0; });
    EXPECT_EQ(channel->shutdowns, 1);
    EXPECT_EQ(channel->aborts, 1);
    EXPECT_EQ(channel->closes, 0);
}

} // namespace
} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
