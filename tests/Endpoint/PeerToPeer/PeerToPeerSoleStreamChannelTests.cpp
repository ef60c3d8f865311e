// The sole stream channel: bytes pass through, and closing or aborting the stream
// ends its session with the matching reason, exactly once towards the peer.
#include "Endpoint/PeerToPeer/PeerToPeerSoleStreamChannel.h"

#include "Endpoint/PeerToPeer/PeerToPeerContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerInitiateRequestResultContentRecord.h"
#include "Endpoint/PeerToPeer/PeerToPeerSignaling.h"
#include "Endpoint/PeerToPeer/PeerToPeerTerminateRequestContentRecord.h"
#include "Endpoint/PeerToPeer/RecordBytes.h"
#include "Endpoint/PeerToPeer/RecordingQueuedSender.h"
#include "Endpoint/PeerToPeer/ScriptedSession.h"
#include "IO/Channels/ClosedChannelManager.h"
#include "IO/Channels/ManagedStreamChannel.h"
#include "IO/FakeStreamChannel.h"
#include "IO/IOServiceSingleton.h"
#include "Support/ManualClock.h"
#include "Support/ServiceSteps.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {
namespace {

using Testing::FakeStreamChannel;
using Testing::RecordingQueuedSender;
using Testing::ScriptedSession;
using Testing::ScriptedTransport;
using Testing::Serializable;
using Testing::View;
typedef PeerToPeerTerminationReason Reason;

const EndpointAddress kPeer(EndpointAddressType::Static, "peer");
const PeerToPeerSessionId kId = PeerToPeerSessionId::FromBytes("session-id-16byt");

struct SoleStreamChannel : ::testing::Test
{
    // Time moves in these tests when Advance is called, so a test that expects something not to
    // happen later can step past the moment without sleeping.
    Testing::ManualClock clock;
    IO::io_service& service = IO::IOServiceSingleton::Instance()->GetIOService();
    boost::shared_ptr<RecordingQueuedSender> sender = boost::make_shared<RecordingQueuedSender>();
    // These initialisers run in the order of declaration: the session needs the service and the
    // sender, and the channel further down needs the session and the inner stream. Keep that order
    // when adding members.
    boost::shared_ptr<ScriptedSession> session = boost::make_shared<ScriptedSession>(
        service, kId, PeerToPeerSessionRole::Responder, kPeer, sender, boost::make_shared<ScriptedTransport>(service));
    boost::shared_ptr<FakeStreamChannel> inner = boost::make_shared<FakeStreamChannel>(service);
    boost::shared_ptr<PeerToPeerSoleStreamChannel> channel =
        boost::make_shared<PeerToPeerSoleStreamChannel>(session, inner);

    // The responder takes the peer's initiate request and answers it.
    SoleStreamChannel()
    {
        const PeerToPeerContentRecord content("SoleContent", "RawChannel", Serializable(""), "MCC",
                                              Serializable("peer-info"));
        // Taking the request and then sending the answer brings the responder to Established, the
        // state the tests start from.
        session->HandleInitiateRequest(RecordingQueuedSender::IdOf(200),
                                       PeerToPeerInitiateRequestResultContentRecord(
                                           "TestApp", Serializable("app"), kId,
                                           std::vector<PeerToPeerContentRecord>{content}));
        session->Send();
        // Throws away the recorded answer, so that the first call of Terminates sees just what the
        // test itself caused.
        sender->Taken();
    }

    // The terminate requests sent since the last call, by reason; nothing else may
    // have gone out.
    std::vector<int> Terminates()
    {
        std::vector<int> reasons;
        for (const RecordingQueuedSender::Sent& sent : sender->Taken())
        {
            EXPECT_EQ(sent.subtopic, PeerToPeerSignaling::TerminateSubtopic);
            // Turned into plain numbers so that a whole list can be compared at once and a
            // mismatch prints readably. Each call uses up what was recorded, so a second call
            // returning an empty list means nothing new was sent.
            reasons.push_back(static_cast<int>(PeerToPeerTerminateRequestContentRecord(View(sent.content)).GetReason()));
        }
        return reasons;
    }

    void RunAWhile() { Tavrin::Testing::RunAWhile(service); }
    void RunUntil(const std::function<bool()>& done) { Tavrin::Testing::RunUntil(service, done); }
};

// The close was once followed by an abort of the inner stream after the closed-channel
// manager's 20 ms: a multiple-connection channel still sending the peer its last
// acknowledgement at a clean end was cut off, and the peer's shut-down failed. The
// inner stream ends its own closing.
TEST_F(SoleStreamChannel, RegressionCloseSendsOneTerminateWithSuccessAndNeverAbortsTheInnerStream)
{
    // A precondition: the single terminate expected below means something only if the session was
    // live before the close.
    ASSERT_EQ(session->GetState(), PeerToPeerSessionState::Established);
    channel->close();
    // The service has not been run since the close, so these checks also require that the inner
    // close, the change of state and the terminate all happen within the call.
    EXPECT_EQ(inner->closes, 1);
    EXPECT_EQ(session->GetState(), PeerToPeerSessionState::Terminated);
    EXPECT_EQ(Terminates(), std::vector<int>{0});

    // Letting go of the channel must not abort the inner stream either; the counts below cover its
    // destruction as well as the close.
    channel.reset();
    // Advancing the clock makes timers due, and running the service gives their handlers a chance
    // to run. The first step covers the 20 ms period, the second goes far beyond it to catch a
    // later abort or a second terminate.
    clock.Advance(boost::chrono::milliseconds(20));
    RunAWhile();
    clock.Advance(boost::chrono::seconds(60));
    RunAWhile();
    EXPECT_EQ(inner->aborts, 0);
    EXPECT_EQ(inner->closes, 1);
    EXPECT_EQ(Terminates(), std::vector<int>{});
    EXPECT_EQ(session->Events().back(), "terminated 0");
}

TEST_F(SoleStreamChannel, AbortSendsOneTerminateWithAbortedAndNothingOnceThePeerHasEndedTheSession)
{
    channel->abort();
    EXPECT_EQ(inner->aborts, 1);
    EXPECT_EQ(Terminates(), std::vector<int>{11});
    // The session has already ended, so a repeated abort must send the peer nothing more.
    channel->abort();
    EXPECT_EQ(Terminates(), std::vector<int>{});

    // Another session, which the peer ends first.
    const auto other = boost::make_shared<ScriptedSession>(service, kId, PeerToPeerSessionRole::Initiator, kPeer,
                                                           sender, boost::make_shared<ScriptedTransport>(service));
    // It shares the inner stream and the sender with the fixture's channel. That is harmless to
    // the checks: the first session has ended, and Terminates would catch a message from either
    // one.
    const auto otherChannel = boost::make_shared<PeerToPeerSoleStreamChannel>(other, inner);
    other->Send();
    // Drops what the new session sent by itself, which Terminates would otherwise report as an
    // unexpected subtopic.
    sender->Taken();
    other->HandleTerminateRequest(RecordingQueuedSender::IdOf(201),
                                  PeerToPeerTerminateRequestContentRecord(kId, Reason::Canceled));
    otherChannel->abort();
    EXPECT_EQ(Terminates(), std::vector<int>{});
    // The peer gave Canceled, which this side records as 9. The abort that followed did not
    // replace it with 11, the number an abort of its own gives.
    EXPECT_EQ(other->Events().back(), "terminated 9");
}

TEST_F(SoleStreamChannel, DroppingTheLastManagedHandleAbortsTheChannelAndEndsTheSession)
{
    boost::shared_ptr<IO::Channels::ManagedStreamChannel> handle =
        boost::make_shared<IO::Channels::ManagedStreamChannel>(channel);
    // The handle still owns the channel after this, so the next reset is the one that drops the
    // last owner. With the two swapped, the fixture's pointer would keep the channel alive after
    // the handle had gone.
    channel.reset();
    handle.reset();
    // Checked without running the service, so the abort has to happen while the handle is being
    // dropped.
    EXPECT_EQ(inner->aborts, 1);
    EXPECT_EQ(Terminates(), std::vector<int>{11});
    EXPECT_EQ(session->GetState(), PeerToPeerSessionState::Terminated);
}

TEST_F(SoleStreamChannel, BytesPassThroughUnchangedBothWaysAndLeaveTheSessionAlone)
{
    // NUL and high bytes too, so that nothing on the way may treat them as text.
    const std::string toPeer("out\0\xff\x80 bytes", 12);
    // The length is given because a string built from the literal alone would stop at the first
    // NUL: "in", NUL, 0xfe and 0x01 make 5 bytes, of which 2 would be left.
    const std::string fromPeer("in\0\xfe\x01", 5);

    // Starts as an error so that !wrote turns true only after the handler has run and reported
    // success. With a default error code the wait would be over before the write had finished.
    boost::system::error_code wrote = boost::asio::error::operation_aborted;
    std::size_t wroteCount = 0;
    channel->async_write_some(boost::asio::buffer(toPeer), [&](const boost::system::error_code& error, std::size_t n) {
        wrote = error;
        wroteCount = n;
    });
    RunUntil([&] { return !wrote; });
    EXPECT_EQ(wroteCount, toPeer.size());
    EXPECT_EQ(inner->written, toPeer);

    // The buffer is larger than the data, 16 bytes against 5, so the test also covers a short
    // read: the count must come back as 5, not as the buffer's size.
    std::string received(16, '.');
    boost::system::error_code read = boost::asio::error::operation_aborted;
    std::size_t readCount = 0;
    channel->async_read_some(boost::asio::buffer(&received[0], received.size()),
                             [&](const boost::system::error_code& error, std::size_t n) {
                                 read = error;
                                 readCount = n;
                             });
    // The read must reach the inner stream during the call and with the full 16 bytes asked for.
    // It has to be pending before CompleteRead can answer it.
    ASSERT_TRUE(inner->HasPendingRead());
    EXPECT_EQ(inner->PendingReadSize(), received.size());
    inner->CompleteRead(fromPeer);
    RunUntil([&] { return !read; });
    ASSERT_EQ(readCount, fromPeer.size());
    EXPECT_EQ(received.substr(0, readCount), fromPeer);

    EXPECT_EQ(session->GetState(), PeerToPeerSessionState::Established);
    EXPECT_EQ(Terminates(), std::vector<int>{});
}

TEST_F(SoleStreamChannel, ShuttingDownTheSendingDirectionPassesThroughAndLeavesTheSessionAlone)
{
    // Again an error to begin with, so the wait ends on a successful shutdown and not before the
    // handler has run.
    boost::system::error_code result = boost::asio::error::operation_aborted;
    channel->async_shutdown_write([&](const boost::system::error_code& error) { result = error; });
    RunUntil([&] { return !result; });
    EXPECT_EQ(inner->shutdowns, 1);
    // Ending one direction is not the end of the stream: the peer may still send, so the session
    // stays up and no terminate goes out.
    EXPECT_EQ(session->GetState(), PeerToPeerSessionState::Established);
    EXPECT_EQ(Terminates(), std::vector<int>{});
}

TEST_F(SoleStreamChannel, LockLevelIsTheHigherOfTheSessionsAndTheInnerChannels)
{
    // The fixture's inner stream does not rank above the session, so the session's level of
    // 90001000 is the result.
    EXPECT_EQ(channel->GetLockLevel(), session->GetLockLevel());
    EXPECT_EQ(session->GetLockLevel(), 90001000);
    // One above the session's level, the smallest difference that must turn the result over to the
    // inner stream: the higher of 90001000 and 90001001 is 90001001.
    const auto higher = boost::make_shared<FakeStreamChannel>(service, 90001001);
    EXPECT_EQ(boost::make_shared<PeerToPeerSoleStreamChannel>(session, higher)->GetLockLevel(), 90001001);
}

} // namespace
} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
