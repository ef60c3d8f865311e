/*
 * Exercises the queued check and agent handlers, which turn callbacks into work items on a queue
 * instead of calling their target directly. Recording targets append a line of text per callback
 * to a list in the fixture. A test calls the wrapper, or lets a check call it, then drains the
 * queue with Run and compares the list with the expected order. The wrappers refer to their
 * targets weakly, so a test holds the target's shared pointer for as long as it expects delivery
 * and resets it to see callbacks dropped.
 */
#include "Net/Ice/IceCheckHandlerQueued.h"

#include "Net/Ice/FakeIceCandidateManager.h"
#include "Net/Ice/IceAgentHandlerQueued.h"
#include "Net/Ice/IceCandidatePair.h"
#include "Net/Ice/IceCheckFail.h"
#include "Net/Ice/IceTestContext.h"
#include "Net/Stun/StunMessage.h"

#include <gtest/gtest.h>

#include <boost/asio/io_service.hpp>
#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace {

using namespace Testing;
typedef std::vector<std::string> Calls;

// Only the local port varies, so the text of the local end point is enough to tell one id from
// another in the recorded lines.
Stun::StunTransportId Id(std::uint16_t port)
{
    return Stun::StunTransportId(Stun::StunEndPoint(Stun::StunProtocolType::Udp, Address("192.0.2.1"), port),
                                 Stun::StunEndPoint(Stun::StunProtocolType::Udp, Address("198.51.100.1"), 6000));
}

struct RecordingCheckHandler : IIceCheckHandler
{
    explicit RecordingCheckHandler(Calls& calls) : calls(calls) {}
    void OnCheckSucceeded(const IIceCheckPtr&, const Stun::StunTransportId& requestTransportId,
                          const Stun::IStunMessagePtr& request, const Stun::StunTransportId& responseTransportId,
                          const Stun::IStunMessagePtr& response) override
    {
        // The suffix appears only when both messages are non-null, so losing either one on the way
        // through the queue changes the recorded text.
        calls.push_back("Succeeded " + requestTransportId.local.ToString() + " " +
                        responseTransportId.local.ToString() + (request && response ? " messages" : ""));
    }
    void OnCheckErrorResponse(const IIceCheckPtr&, const Stun::StunTransportId& requestTransportId,
                              const Stun::IStunMessagePtr&, const Stun::StunTransportId&,
                              const Stun::IStunMessagePtr&) override
    {
        calls.push_back("ErrorResponse " + requestTransportId.local.ToString());
    }
    // A null check is recorded differently, so a plain "Failed" also proves that the check pointer
    // survived the queue.
    void OnCheckFailed(const IIceCheckPtr& check) override { calls.push_back(check ? "Failed" : "Failed null"); }
    void OnTransportFailure(const Stun::StunTransportId& transportId, Stun::StunFailureCode code) override
    {
        calls.push_back("TransportFailure " + transportId.local.ToString() + " " +
                        std::to_string(static_cast<int>(code)));
    }
    // Held by reference: the list must outlive the handler. Here it belongs to the fixture, which
    // outlives the locals of the test body.
    Calls& calls;
};

struct RecordingAgentHandler : IIceAgentHandler
{
    explicit RecordingAgentHandler(Calls& calls) : calls(calls) {}
    void OnLocalCandidates(std::int32_t streamId, const std::vector<IIceCandidatePtr>& candidates) override
    {
        calls.push_back("Candidates " + std::to_string(streamId) + " " + std::to_string(candidates.size()));
    }
    void OnLocalCandidatesComplete(std::int32_t streamId) override
    {
        calls.push_back("Complete " + std::to_string(streamId));
    }
    void OnConnected(std::int32_t streamId, const IIceCandidatePtr& local, const IIceCandidatePtr& remote) override
    {
        // Both candidates are dereferenced unchecked, so callers must pass non-null ones.
        calls.push_back("Connected " + std::to_string(streamId) + " " + std::to_string(local->GetPort()) + " " +
                        std::to_string(remote->GetPort()));
    }
    void OnFailed(std::int32_t streamId) override { calls.push_back("Failed " + std::to_string(streamId)); }
    Calls& calls;
};

class IceQueuedHandlersTest : public ::testing::Test
{
protected:
    void Run()
    {
        // When run() ends for lack of work the service stays stopped, and a later run() would
        // return at once. Restarting first lets one test call Run several times.
        service.restart();
        service.run();
    }

    IO::io_service service;
    // Declared after the service because its initializer uses it; members are also destroyed in
    // reverse order, so this pointer is released before the service goes.
    IO::UserIOWorkItemQueuePtr queue = IO::UserIOWorkItemQueue::Create(service);
    Calls calls;
};

TEST_F(IceQueuedHandlersTest, CheckResultsArriveLaterInReportOrderWithTheirValues)
{
    const auto target = boost::make_shared<RecordingCheckHandler>(calls);
    IceCheckHandlerQueued queued(Utility::WeakHandler<IIceCheckHandler>(boost::shared_ptr<IIceCheckHandler>(target)),
                                 queue);
    const IIceCheckPtr check = boost::make_shared<FakeIceCheck>(IIceCandidatePairPtr(), Chrono::steady_clock::time_point());
    Stun::StunTransportId id = Id(5001);
    const Stun::IStunMessagePtr message =
        Stun::CreateStunMessage(Stun::StunMessageClass::SuccessResponse, Stun::StunMessageMethod::Binding);
    // Four different methods are called in a mixed order, so the final comparison covers ordering
    // across methods and not just within one.
    queued.OnTransportFailure(id, Stun::StunFailureCode::TimedOut);
    queued.OnCheckFailed(check);
    queued.OnCheckSucceeded(check, id, message, Id(5002), message);
    // The ids swap roles here: 5003 is the request's and 5001 the response's. The handler records
    // the request id, so 5003 is expected.
    queued.OnCheckErrorResponse(check, Id(5003), message, id, message);
    // The ids travel by value.
    id = Id(1);
    // Nothing has run the service yet, so an entry here would mean a callback was made directly
    // from the caller's stack.
    EXPECT_TRUE(calls.empty());
    Run();
    EXPECT_EQ(calls, (Calls{"TransportFailure " + Id(5001).local.ToString() + " " +
                                std::to_string(static_cast<int>(Stun::StunFailureCode::TimedOut)),
                            "Failed", "Succeeded " + Id(5001).local.ToString() + " " + Id(5002).local.ToString() + " messages",
                            "ErrorResponse " + Id(5003).local.ToString()}));
}

TEST_F(IceQueuedHandlersTest, ResultsForAGoneAgentAreDropped)
{
    auto target = boost::make_shared<RecordingCheckHandler>(calls);
    IceCheckHandlerQueued queued(Utility::WeakHandler<IIceCheckHandler>(boost::shared_ptr<IIceCheckHandler>(target)),
                                 queue);
    // Queued while the target is alive, unlike the second call. Both must be dropped, which shows
    // that the target is looked up when the work runs, not only when it is queued.
    queued.OnCheckFailed(IIceCheckPtr());
    target.reset();
    queued.OnCheckFailed(IIceCheckPtr());
    Run();
    EXPECT_TRUE(calls.empty());
}

TEST_F(IceQueuedHandlersTest, FailingCheckStartedInsideTheAgentsWorkIsItsOwnWorkItem)
{
    const auto target = boost::make_shared<RecordingCheckHandler>(calls);
    const auto context = boost::make_shared<IceCheckContext>();
    context->CheckHandler = boost::make_shared<IceCheckHandlerQueued>(
        Utility::WeakHandler<IIceCheckHandler>(boost::shared_ptr<IIceCheckHandler>(target)), queue);
    const IIceCandidatePairPtr pair = boost::make_shared<IceCandidatePair>(
        UdpHost("192.0.2.1", 5000, 100), RemoteUdp("198.51.100.1", 6000, 100), 100, IceAgentRole::Controlling);
    const auto check = boost::make_shared<IceCheckFail>(context, pair);
    // Start runs inside this work item, and its failure goes through the queued handler as a
    // second item. That item cannot run until this one returns, so "pacing work returned" comes
    // before "Failed". Capturing by reference is fine because Run drains the queue before the
    // locals go away.
    queue->Enqueue([&] {
        check->Start();
        calls.push_back("pacing work returned");
    });
    Run();
    EXPECT_EQ(calls, (Calls{"pacing work returned", "Failed"}));
}

TEST_F(IceQueuedHandlersTest, OwnerCallbacksArriveInCallOrderWhileTheOwnerExists)
{
    auto owner = boost::make_shared<RecordingAgentHandler>(calls);
    IceAgentHandlerQueued queued(Utility::WeakHandler<IIceAgentHandler>(boost::shared_ptr<IIceAgentHandler>(owner)),
                                 queue);
    std::vector<IIceCandidatePtr> candidates{RemoteUdp("198.51.100.1", 6000, 1), RemoteUdp("198.51.100.2", 6001, 1)};
    queued.OnLocalCandidates(1, candidates);
    // Emptying the caller's vector before delivery shows that the wrapper kept its own copy:
    // "Candidates 1 2" still reports two candidates for stream 1.
    candidates.clear();
    queued.OnLocalCandidatesComplete(1);
    queued.OnConnected(1, RemoteUdp("192.0.2.1", 5000, 1), RemoteUdp("198.51.100.1", 6000, 1));
    queued.OnFailed(2);
    EXPECT_TRUE(calls.empty());
    Run();
    EXPECT_EQ(calls, (Calls{"Candidates 1 2", "Complete 1", "Connected 1 5000 6000", "Failed 2"}));
    calls.clear();
    // Queued with the owner alive, then the owner is released before the work runs, so stream 3
    // must leave no entry. The list was cleared first so that the emptiness check sees only this
    // call.
    queued.OnFailed(3);
    owner.reset();
    Run();
    EXPECT_TRUE(calls.empty());
}

} // namespace
} // namespace Ice
} // namespace Net
} // namespace Tavrin
