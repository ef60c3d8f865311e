// Two raw stream channel sessions, initiator and responder, connect over the local
// edge's relay (their signalling passed between them by the test) and move a large
// stream each way at once with equal SHA-256; a cut of the relay fails both streams.
#include "Endpoint/PeerToPeer/PeerToPeerSessionRawStreamChannel.h"

#include "Endpoint/Connection/LocalEdge.h"
#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerSignaling.h"
#include "Endpoint/PeerToPeer/PeerToPeerTerminateRequestContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerTransportInfoRequestContentRecord.h"
#include "Endpoint/PeerToPeer/RecordBytes.h"
#include "Endpoint/PeerToPeer/RecordingQueuedSender.h"
#include "Endpoint/PeerToPeer/StreamPump.h"
#include "IO/IOServiceSingleton.h"
#include "Net/Curl/CurlTransferSecurity.h"
#include "Net/SharedIOThreads.h"
#include "Support/ProcessLogCapture.h"
#include "Utility/Configuration/ConfigurationManager.h"

#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {
namespace {

using Testing::RecordingQueuedSender;
using Testing::Serializable;
using Testing::StreamPump;
using Testing::View;
typedef PeerToPeerSessionRawStreamChannel Session;

// Both sessions are built with this one id, so every signalling message passed between them names
// the same session. The text is exactly 16 characters long; keep that length when changing it.
const PeerToPeerSessionId kId = PeerToPeerSessionId::FromBytes("relay-session-16");
// 256 shifted left by 20 is 268,435,456 bytes, sent in each direction. The ull suffix makes the
// shift 64 bits wide on every platform.
const std::uint64_t kStreamBytes = 256ull << 20;
// A stream of a single pump chunk lets the regression test reach the cut quickly, without moving
// the large stream first.
const std::size_t kChunk = StreamPump::ChunkSize;

// The condition runs on the calling thread and may have side effects: the connect step below does
// its message passing inside it. It is tried before the clock is looked at, so it runs at least
// once whatever the patience, and it is not tried again once the deadline has passed.
bool WaitFor(const std::function<bool()>& condition, std::chrono::seconds patience = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct TwoSessionsOverTheRelay : ::testing::Test
{
    // The edge member is already built when this body runs, so its CA file can be named here. Both
    // settings live in a process-wide singleton and must be in place before a test makes its
    // sessions.
    TwoSessionsOverTheRelay()
    {
        Testing::ProcessLogCapture::Instance();
        Utility::ConfigurationManager::Instance()->Set(Net::Curl::ExtraCaFileKey, edge.CaFile());
        // The relay alone: with ICE beside it the sessions would fail over to a direct
        // path on this host when the relay is cut.
        Utility::ConfigurationManager::Instance()->Set(Session::IceDisabledKey, "true");
    }
    // The settings outlive the fixture, so they are put back to fixed values for the tests that
    // follow in the same process. The body runs before the members are destroyed, so the sessions
    // and the edge still exist at this point.
    ~TwoSessionsOverTheRelay() override
    {
        Utility::ConfigurationManager::Instance()->Set(Session::IceDisabledKey, "false");
        Utility::ConfigurationManager::Instance()->Set(Net::Curl::ExtraCaFileKey, "");
    }

    struct Side
    {
        boost::shared_ptr<RecordingQueuedSender> sender = boost::make_shared<RecordingQueuedSender>();
        boost::shared_ptr<Session> session;
        std::promise<IO::Channels::IStreamChannelPtr> connected;
        // A promise takes a value once and throws on a second set_value. The flag lets a connect
        // handler that is called again pass without that throw.
        std::once_flag once;
        // The initiate request this side sent, empty until Pass sees it. It is kept because the
        // result arrives in a later pass and must go to this request's own handler under this
        // request's id.
        boost::optional<RecordingQueuedSender::Sent> initiate;
    };

    // The handler holds the side by reference, so the side must outlive the session; both sides
    // are fixture members for that reason. The promise carries the stream from whichever thread
    // calls the handler to the test. An error also fulfils it, so the test stops waiting and then
    // fails on the stream check.
    Session::ConnectHandler HandlerOf(Side& side)
    {
        return [&side](const boost::system::error_code& error, const IO::Channels::IStreamChannelPtr& stream) {
            EXPECT_FALSE(error) << error.message();
            std::call_once(side.once, [&] { side.connected.set_value(stream); });
        };
    }

    boost::shared_ptr<Session> Make(PeerToPeerSessionRole role, Side& side, const std::string& endpointId)
    {
        const std::string app = "app";
        const Net::WebSocketUri relay("127.0.0.1", "/tavrin/edge/relay", "", edge.Port(), true);
        IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
        // The peer is the other of the two names: "agent-a" gets "agent-b", and any other id gets
        // "agent-a".
        const EndpointAddress peer(EndpointAddressType::Static, endpointId == "agent-a" ? "agent-b" : "agent-a");
        return role == PeerToPeerSessionRole::Initiator
                   ? Session::CreateInitiator(service, kId, peer, side.sender, "TestApp", Serializable(app), relay,
                                              false, endpointId, Session::DefaultConnectTimeout(), HandlerOf(side))
                   : Session::CreateResponder(service, kId, peer, side.sender, "TestApp", Serializable(app), relay,
                                              false, endpointId, Session::DefaultConnectTimeout(), HandlerOf(side));
    }

    // Hands what one side sent to the other, as the edge would.
    void Pass(Side& from, Side& to)
    {
        const EndpointAddress address(EndpointAddressType::Static, "peer");
        // Messages are handed over in the order they were sent. One whose kind and subtopic match
        // no branch is dropped without a failure.
        for (const RecordingQueuedSender::Sent& sent : from.sender->Taken())
        {
            if (sent.kind == "request" && sent.subtopic == PeerToPeerSignaling::InitiateSubtopic)
            {
                // Recorded before delivery, so the answer can find it. Pass(initiator, responder)
                // fills initiator.initiate here; the later Pass(responder, initiator) meets the
                // result and reads the same record as to.initiate.
                from.initiate = sent;
                to.session->HandleInitiateRequest(sent.id, PeerToPeerInitiateRequestResultContentRecord(View(sent.content)));
            }
            else if (sent.kind == "request" && sent.subtopic == PeerToPeerSignaling::TransportInfoSubtopic)
                to.session->HandleTransportInfoRequest(sent.id,
                                                       PeerToPeerTransportInfoRequestContentRecord(View(sent.content)));
            else if (sent.kind == "request" && sent.subtopic == PeerToPeerSignaling::TerminateSubtopic)
                to.session->HandleTerminateRequest(sent.id, PeerToPeerTerminateRequestContentRecord(View(sent.content)));
            else if (sent.kind == "result")
            {
                // Without a recorded initiate the handler is an empty function, and a result with
                // no callable handler is ignored.
                const EndpointResultHandler::Function handler =
                    to.initiate ? to.initiate->resultHandler.Lock() : EndpointResultHandler::Function();
                if (handler)
                    handler(address, to.initiate->id, boost::make_shared<Utility::SimpleBuffer>(sent.content));
            }
        }
    }

    // Connects both sessions over the relay, moves bytes each way at once, then cuts
    // the relay: both reads fail, and neither side read more than was sent.
    void MoveEachWayAndCut(std::uint64_t bytes)
    {
        initiator.session = Make(PeerToPeerSessionRole::Initiator, initiator, "agent-a");
        responder.session = Make(PeerToPeerSessionRole::Responder, responder, "agent-b");
        // The responder is not started here: it comes into play when Pass gives it the initiate
        // request.
        initiator.session->Start();
        // A future can be taken from a promise once, so this helper can run once per fixture. The
        // framework builds a new fixture for each test, which keeps that true.
        std::future<IO::Channels::IStreamChannelPtr> initiatorStream = initiator.connected.get_future();
        std::future<IO::Channels::IStreamChannelPtr> responderStream = responder.connected.get_future();
        // The polling itself drives the signalling: no message reaches the other session unless
        // Pass is called here. The zero-second waits only ask whether a stream is there, without
        // blocking the next round.
        ASSERT_TRUE(WaitFor([&] {
            Pass(initiator, responder);
            Pass(responder, initiator);
            return initiatorStream.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
                   responderStream.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        }));
        const IO::Channels::IStreamChannelPtr one = initiatorStream.get();
        const IO::Channels::IStreamChannelPtr two = responderStream.get();
        ASSERT_TRUE(one && two);
        EXPECT_EQ(initiator.session->GetState(), PeerToPeerSessionState::Established);
        EXPECT_EQ(responder.session->GetState(), PeerToPeerSessionState::Established);

        const auto pumpOne = boost::make_shared<StreamPump>(one, bytes, 1);
        const auto pumpTwo = boost::make_shared<StreamPump>(two, bytes, 2);
        std::future<std::string> sentOne = pumpOne->sent();
        std::future<std::string> sentTwo = pumpTwo->sent();
        std::future<std::string> receivedOne = pumpOne->received();
        std::future<std::string> receivedTwo = pumpTwo->received();
        std::future<boost::system::error_code> endOne = pumpOne->readEnd();
        std::future<boost::system::error_code> endTwo = pumpTwo->readEnd();
        // Both pumps start before anything is waited for, so the two directions load the relay at
        // the same time.
        pumpOne->Start();
        pumpTwo->Start();
        // Each wait has its own five minutes, so the four waits for sending and receiving may add
        // up to twenty.
        ASSERT_EQ(sentOne.wait_for(std::chrono::minutes(5)), std::future_status::ready);
        ASSERT_EQ(sentTwo.wait_for(std::chrono::minutes(5)), std::future_status::ready);
        const std::string digestOne = sentOne.get();
        const std::string digestTwo = sentTwo.get();
        // A SHA-256 digest is 32 bytes, or 64 hexadecimal characters. Text of another length stops
        // the test here and is printed.
        ASSERT_EQ(digestOne.size(), 64u) << digestOne;
        ASSERT_EQ(digestTwo.size(), 64u) << digestTwo;
        ASSERT_EQ(receivedOne.wait_for(std::chrono::minutes(5)), std::future_status::ready);
        ASSERT_EQ(receivedTwo.wait_for(std::chrono::minutes(5)), std::future_status::ready);
        // The comparison crosses over: what the first stream received must match what the second
        // one sent.
        EXPECT_EQ(receivedOne.get(), digestTwo);
        EXPECT_EQ(receivedTwo.get(), digestOne);

        // No end of stream was sent: cut, both reads fail.
        const std::string relays = edge.Ask("relays");
        // The prefix check also guards the substr(3, 16) below, which would throw on a reply
        // shorter than three characters. It takes the 16 characters after "ok " as the name of the
        // relay to cut, so a reply listing several would have its first one cut.
        ASSERT_EQ(relays.substr(0, 3), "ok ");
        EXPECT_EQ(edge.Ask("cut " + relays.substr(3, 16)), "ok");
        ASSERT_EQ(endOne.wait_for(std::chrono::minutes(1)), std::future_status::ready);
        ASSERT_EQ(endTwo.wait_for(std::chrono::minutes(1)), std::future_status::ready);
        EXPECT_TRUE(endOne.get());
        EXPECT_TRUE(endTwo.get());
        // Counted after the reads have ended, so bytes delivered twice or after the full stream
        // would show up here.
        EXPECT_EQ(pumpOne->receivedBytes(), bytes);
        EXPECT_EQ(pumpTwo->receivedBytes(), bytes);
    }

    // Declared first, so it is built before the sides and destroyed after them: the sessions are
    // let go while the edge still exists.
    Testing::LocalEdge edge;
    Side initiator;
    Side responder;
};

TEST_F(TwoSessionsOverTheRelay, MoveALargeStreamEachWayAtOnceAndACutFailsBothStreams)
{
    MoveEachWayAndCut(kStreamBytes);
}

// The failed read that follows a complete stream (here the cut) once went into a digest
// already made final; the throw left the I/O thread and ended the process silently.
TEST_F(TwoSessionsOverTheRelay, RegressionAReadFailingAfterTheWholeStreamDoesNotEndTheProcess)
{
    MoveEachWayAndCut(kChunk);
}

} // namespace
} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
