/*
 * Drives a whole client stack, with the protocol and transports replaced by recorders, from
 * request to outcome. A send is queued on the io_context, so tests run the service until the
 * recorder shows the messages before they inject responses straight into the transaction manager.
 * Timer-based outcomes come from moving the manual clock and running the service again.
 * Completions collect in one vector in the order they finish, and the record counts of client,
 * manager and retransmitter show whether a finished request left anything behind.
 */
#include "Net/Stun/StunClient.h"

#include "StunClientLayerFakes.h"
#include "StunClientStackFixture.h"
#include "Net/Stun/ErrorCategoryStunError.h"
#include "Net/Stun/ErrorCategoryStunFailure.h"
#include "Net/Stun/StunAttributeSerializerErrorCode.h"
#include "Net/Stun/StunAttributeSerializerSoftware.h"
#include "Net/Stun/StunMessage.h"
#include "Support/ManualClock.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

#include <vector>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;
using Tavrin::IO::RuntimeClock;

namespace {

StunEndPoint Endpoint(StunProtocolType protocol, const char* address, std::uint16_t port)
{
    return StunEndPoint(protocol, StunAddress(boost::asio::ip::make_address(address)), port);
}

// The two ids differ in protocol alone, so a difference in how their requests are sent is due to
// UDP or TCP.
const StunTransportId Udp1{Endpoint(StunProtocolType::Udp, "10.0.0.2", 50000),
                           Endpoint(StunProtocolType::Udp, "192.0.2.10", 3478)};
const StunTransportId Tcp1{Endpoint(StunProtocolType::Tcp, "10.0.0.2", 50000),
                           Endpoint(StunProtocolType::Tcp, "192.0.2.10", 3478)};

class StunClientTest : public ::testing::Test
{
protected:
    IStunMessagePtr Request() { return CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding); }

    // Copies the request's transaction id, by which the manager finds the request being answered.
    // An errorCode of 0 leaves the attribute out; otherwise the serializer has to be given the
    // code before it is passed to AddAttribute.
    IStunMessagePtr Answer(const IStunMessagePtr& request, StunMessageClass messageClass, std::uint32_t errorCode = 0)
    {
        const auto response = CreateStunMessage(messageClass, StunMessageMethod::Binding, request->GetTransactionId());
        if (errorCode != 0)
        {
            StunAttributeSerializerErrorCode& serializer = *StunAttributeSerializerErrorCode::Instance();
            serializer.SetErrorCode(errorCode);
            response->AddAttribute(serializer);
        }
        return response;
    }

    // Results arrive in the order of completion, not of sending, and tests that index them depend
    // on that.
    void Send(const StunTransportId& id, const IStunMessagePtr& request)
    {
        stack.client->SendRequest(id, request, [this](const StunRequestResult& result) { results.push_back(result); });
    }

    Tavrin::Testing::ManualClock clock;
    boost::asio::io_context service;
    boost::shared_ptr<RecordingProtocol> protocol = boost::make_shared<RecordingProtocol>();
    StunClientStack stack{service, protocol};
    std::vector<StunRequestResult> results;
};

// The request leaves with SOFTWARE; the outcomes carry both messages, both transports
// and the codes their kinds call for.
TEST_F(StunClientTest, OutcomesOfSuccessErrorAndTimeOut)
{
    const auto ok = Request();
    const auto refused = Request();
    Send(Udp1, ok);
    Send(Udp1, refused);
    Send(Tcp1, Request());
    // The requests leave when the service runs; a response injected before that would find no
    // transaction.
    ASSERT_TRUE(RunUntil(service, [&] { return protocol->sent.size() == 3; }));
    StunAttributeSerializerSoftware& software = *StunAttributeSerializerSoftware::Instance();
    ASSERT_TRUE(ok->GetAttribute(software));
    EXPECT_EQ(software.GetValue(), "Tavrin STUN V1.0 C++");

    // Only the local address changes. The remote must stay that of the request, or the manager
    // would drop the response.
    StunTransportId elsewhere = Udp1;
    elsewhere.local = Endpoint(StunProtocolType::Udp, "10.0.0.3", 50000);
    const auto response = Answer(ok, StunMessageClass::SuccessResponse);
    stack.manager->OnStunMessage(elsewhere, response);
    stack.manager->OnStunMessage(Udp1, Answer(refused, StunMessageClass::ErrorResponse, 401));
    // By now both UDP requests are answered, so this one jump resends nothing and ends the TCP
    // request, whose time-out has passed by 39500 ms.
    clock.Advance(boost::chrono::milliseconds(39500));
    ASSERT_TRUE(RunUntil(service, [&] { return results.size() == 3; }));

    EXPECT_EQ(results[0].kind, StunRequestResultKind::Success);
    EXPECT_EQ(results[0].response, response);
    EXPECT_EQ(results[0].responseTransportId, elsewhere);
    EXPECT_EQ(results[0].requestTransportId, Udp1);
    EXPECT_FALSE(results[0].ToErrorCode());

    EXPECT_EQ(results[1].kind, StunRequestResultKind::ErrorResponse);
    EXPECT_EQ(results[1].errorCode, 401u);
    EXPECT_EQ(results[1].ToErrorCode(), boost::system::error_code(401, *ErrorCategoryStunError::Instance()));

    EXPECT_EQ(results[2].kind, StunRequestResultKind::Failure);
    EXPECT_EQ(results[2].failureCode, StunFailureCode::TimedOut);
    EXPECT_FALSE(results[2].response);
    EXPECT_EQ(results[2].responseTransportId, Tcp1);
    EXPECT_EQ(results[2].ToErrorCode(), boost::system::error_code(1, *ErrorCategoryStunFailure::Instance()));
    // Over TCP the request went once.
    EXPECT_EQ(protocol->sent.size(), 3u);
    EXPECT_EQ(stack.client->GetPendingCount(), 0u);
    EXPECT_EQ(stack.manager->GetTransactionCount(), 0u);
    EXPECT_EQ(stack.retransmitter->GetTrackerCount(), 0u);
}

TEST_F(StunClientTest, StartLinksOnceAndIndicationsReachTheirHandler)
{
    stack.client->Start();
    EXPECT_TRUE(stack.retransmitter->HasUpperLayer());
    std::vector<StunTransportId> seen;
    stack.client->AddIndicationHandler(StunMessageMethod::Data, 0,
                                       [&](const StunTransportId& id, const IStunMessagePtr&) { seen.push_back(id); });
    stack.manager->OnStunMessage(Udp1, CreateStunMessage(StunMessageClass::Indication, StunMessageMethod::Data));
    // No handler is registered for Send, so this one is dropped. The Data handler has run by the
    // time OnStunMessage returns, as the service is not run in this test.
    stack.manager->OnStunMessage(Udp1, CreateStunMessage(StunMessageClass::Indication, StunMessageMethod::Send));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], Udp1);
}

// A resend asked for right after the send finds the pending request, because both run
// in order on the client's queue.
TEST_F(StunClientTest, RetransmitRequestFollowsTheSendInOrder)
{
    const auto request = Request();
    Send(Udp1, request);
    stack.client->RetransmitRequest(request);
    // This request was never sent, so it must add nothing: the expected two sends are the original
    // and one resend.
    stack.client->RetransmitRequest(Request());
    ASSERT_TRUE(RunUntil(service, [&] { return protocol->sent.size() == 2; }));
    // Gives a stray third send the chance to appear; RunUntil returns as soon as it sees two.
    RunBriefly(service);
    EXPECT_EQ(protocol->sent.size(), 2u);
}

// Ten thousand requests at once: half answered, half timed out on the clock; every
// completion runs once and no layer keeps a record.
TEST_F(StunClientTest, TenThousandTransactionsLeaveNothingBehind)
{
    const std::size_t count = 10000;
    std::vector<IStunMessagePtr> requests;
    for (std::size_t i = 0; i < count; ++i)
    {
        requests.push_back(Request());
        Send(Udp1, requests.back());
    }
    ASSERT_TRUE(RunUntil(service, [&] { return protocol->sent.size() == count; }));
    EXPECT_EQ(stack.client->GetPendingCount(), count);
    // Even indices are answered, 5000 of them; the odd ones are left to time out.
    for (std::size_t i = 0; i < count; i += 2)
        stack.manager->OnStunMessage(Udp1, Answer(requests[i], StunMessageClass::SuccessResponse));
    // The clock steps through the schedule, each resend armed from the time it went.
    const RuntimeClock::time_point start = RuntimeClock::now();
    std::size_t expectedSends = count;
    // The gaps double from 500 ms: 500, 1000, 2000, 4000, 8000, 16000. Each step adds 5000 sends,
    // taking the total from 10000 to 40000, and must be waited for, since the next timer starts
    // from that resend.
    for (const int at : {500, 1500, 3500, 7500, 15500, 31500})
    {
        clock.Set(start + boost::chrono::milliseconds(at));
        expectedSends += count / 2;
        ASSERT_TRUE(RunUntil(service, [&] { return protocol->sent.size() == expectedSends; })) << at;
    }
    // The last wait is 8000 ms after the resend at 31500, and then the request fails.
    clock.Set(start + boost::chrono::milliseconds(39500));
    ASSERT_TRUE(RunUntil(service, [&] { return results.size() == count; }));
    std::size_t succeeded = 0;
    std::size_t timedOut = 0;
    for (const StunRequestResult& result : results)
    {
        succeeded += result.kind == StunRequestResultKind::Success;
        timedOut += result.kind == StunRequestResultKind::Failure && result.failureCode == StunFailureCode::TimedOut;
    }
    EXPECT_EQ(succeeded, count / 2);
    EXPECT_EQ(timedOut, count / 2);
    EXPECT_EQ(stack.client->GetPendingCount(), 0u);
    EXPECT_EQ(stack.manager->GetTransactionCount(), 0u);
    EXPECT_EQ(stack.retransmitter->GetTrackerCount(), 0u);
    // Seven sends of each unanswered request, one of each answered one.
    EXPECT_EQ(protocol->sent.size(), count / 2 + 7 * (count / 2));
}

TEST_F(StunClientTest, StopForgetsRetransmissionsAndAbortsItsTransports)
{
    Send(Udp1, Request());
    ASSERT_TRUE(RunUntil(service, [&] { return protocol->sent.size() == 1; }));
    stack.client->Stop();
    EXPECT_EQ(stack.factory->stops, 1);
    ASSERT_EQ(stack.transportManager->stoppedDestinations.size(), 1u);
    EXPECT_EQ(stack.transportManager->stoppedDestinations[0], protocol);
    // Sixty seconds is past the 39500 ms time-out, so a timer that survived Stop would resend or
    // fail the request. Stop itself does not call the completion either, so results stays empty.
    clock.Advance(boost::chrono::seconds(60));
    RunBriefly(service);
    EXPECT_EQ(protocol->sent.size(), 1u);
    EXPECT_TRUE(results.empty());
}

} // namespace
