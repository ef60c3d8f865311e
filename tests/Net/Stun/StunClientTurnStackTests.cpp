// The TURN stack as assembled: the checker on top, the long-term authenticator in the
// middle, the timer-paced retransmitter at the bottom. Each test shows one
// consequence of that order on the wire or in the outcome.

#include "StunClientTurnStackFixture.h"

#include "StunClientLayerFakes.h"
#include "Net/Stun/StunAttributeSerializerErrorCode.h"
#include "Net/Stun/StunAttributeSerializerNonce.h"
#include "Net/Stun/StunAttributeSerializerRealm.h"
#include "Net/Stun/StunAttributeSerializerNoValue.h"
#include "Net/Stun/StunCredentials.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunMessageIntegrityHelper.h"
#include "Support/ManualClock.h"

#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

#include <functional>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;
using Tavrin::IO::RuntimeClock;

namespace {

const StunTransportId Udp1{
    StunEndPoint(StunProtocolType::Udp, StunAddress(boost::asio::ip::make_address("10.0.0.2")), 50000),
    StunEndPoint(StunProtocolType::Udp, StunAddress(boost::asio::ip::make_address("192.0.2.10")), 3478)};

class AliceCredentials : public IStunClientLongTermCredentialsManager
{
public:
    IStunCredentialsPtr GetCredentials(const StunTransportId&, const std::string& realm) override
    {
        if (onLookup)
            onLookup();
        return realm == "corvath.test" ? credentials : IStunCredentialsPtr();
    }
    IStunCredentialsPtr credentials = CreateLongTermCredentials("corvath.test", "alice", "secret");
    // Runs in the middle of answering a challenge.
    std::function<void()> onLookup;
};

// A comprehension-required type nobody registered.
class UnknownRequiredAttribute : public StunAttributeSerializerNoValue
{
public:
    StunAttributeType GetType() const override { return static_cast<StunAttributeType>(0x7F01); }
    std::string ToString() const override { return "Unknown"; }
};

std::vector<StunAttributeType> Types(const IStunMessagePtr& message)
{
    std::vector<StunAttributeType> types;
    for (const auto& a : message->GetAttributeList())
        types.push_back(a.first);
    return types;
}

class TurnStackTest : public ::testing::Test
{
protected:
    TurnStackTest() : turn(service, protocol, credentials), start(RuntimeClock::now()) {}

    IStunMessagePtr SendAllocate()
    {
        const auto request = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Allocate);
        auto& transport = *Tavrin::Net::Turn::StunAttributeSerializerRequestedTransport::Instance();
        transport.SetProtocol(17);
        request->AddAttribute(transport);
        turn.stack.client->SendRequest(Udp1, request, [this](const StunRequestResult& r) { results.push_back(r); });
        EXPECT_TRUE(RunUntil(service, [&] { return Sent().size() == 1; }));
        return request;
    }

    std::vector<IStunMessagePtr> Sent()
    {
        std::lock_guard<std::mutex> lock(protocol->mutex);
        std::vector<IStunMessagePtr> sent;
        for (const auto& s : protocol->sent)
            sent.push_back(s.second);
        return sent;
    }

    // An error response to the Allocate request with the code, the realm and the nonce.
    static IStunMessagePtr ChallengeTo(const IStunMessagePtr& request, std::uint32_t code, const char* nonceValue)
    {
        const auto response =
            CreateStunMessage(StunMessageClass::ErrorResponse, StunMessageMethod::Allocate, request->GetTransactionId());
        StunAttributeSerializerErrorCode& errorCode = *StunAttributeSerializerErrorCode::Instance();
        errorCode.SetErrorCode(code);
        response->AddAttribute(errorCode);
        StunAttributeSerializerRealm& realm = *StunAttributeSerializerRealm::Instance();
        realm.SetValue("corvath.test");
        response->AddAttribute(realm);
        StunAttributeSerializerNonce& nonce = *StunAttributeSerializerNonce::Instance();
        nonce.SetValue(nonceValue);
        response->AddAttribute(nonce);
        return response;
    }

    // 401 with the realm and a nonce, and a comprehension-required attribute that
    // the checker would refuse, had it seen the challenge.
    void Challenge(const IStunMessagePtr& request)
    {
        const IStunMessagePtr response = ChallengeTo(request, 401, "nonce-1");
        UnknownRequiredAttribute unknown;
        response->AddAttribute(unknown);
        turn.stack.manager->OnStunMessage(Udp1, response);
    }

    void At(int milliseconds)
    {
        clock.Set(start + boost::chrono::milliseconds(milliseconds));
    }

    void ExpectNothingLeft()
    {
        EXPECT_EQ(turn.stack.client->GetPendingCount(), 0u);
        EXPECT_EQ(turn.authenticator->GetTransactionCount(), 0u);
        EXPECT_EQ(turn.stack.retransmitter->GetTrackerCount(), 0u);
        EXPECT_EQ(turn.stack.manager->GetTransactionCount(), 0u);
    }

    Tavrin::Testing::ManualClock clock;
    boost::asio::io_context service;
    boost::shared_ptr<RecordingProtocol> protocol = boost::make_shared<RecordingProtocol>();
    boost::shared_ptr<AliceCredentials> credentials = boost::make_shared<AliceCredentials>();
    StunClientTurnStack turn;
    RuntimeClock::time_point start;
    std::vector<StunRequestResult> results;
};

// The authenticator sits below the checker: it takes the 401 (whose unknown
// attribute the checker would have failed) and sends the retry, its credentials
// after SOFTWARE; the retry's signed answer, which the checker passes, reaches the
// caller as the answer to the request it sent.
TEST_F(TurnStackTest, AuthenticatorAnswersTheChallengeBeneathTheChecker)
{
    const IStunMessagePtr request = SendAllocate();
    const std::vector<StunAttributeType> first = {StunAttributeType::RequestedTransport, StunAttributeType::Software};
    EXPECT_EQ(Types(request), first);
    Challenge(request);
    ASSERT_TRUE(RunUntil(service, [&] { return Sent().size() == 2; }));
    EXPECT_TRUE(results.empty());
    const IStunMessagePtr retry = Sent()[1];
    const std::vector<StunAttributeType> signed_ = {StunAttributeType::RequestedTransport, StunAttributeType::Software,
                                                    StunAttributeType::Realm,    StunAttributeType::UserName,
                                                    StunAttributeType::Nonce,    StunAttributeType::MessageIntegrity};
    EXPECT_EQ(Types(retry), signed_);

    const auto answer =
        CreateStunMessage(StunMessageClass::SuccessResponse, StunMessageMethod::Allocate, retry->GetTransactionId());
    auto& lifetime = *Tavrin::Net::Turn::StunAttributeSerializerLifetime::Instance();
    lifetime.SetValue(600);
    answer->AddAttribute(lifetime);
    StunMessageIntegrityHelper::Instance()->AddMessageIntegrity(
        answer, StunMessageIntegrityHelper::Instance()->CreateLongTermKey("corvath.test", "alice", "secret"));
    turn.stack.manager->OnStunMessage(Udp1, answer);
    ASSERT_TRUE(RunUntil(service, [&] { return !results.empty(); }));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].kind, StunRequestResultKind::Success);
    EXPECT_EQ(results[0].request, request);
    EXPECT_EQ(results[0].response, answer);
    ExpectNothingLeft();
}

// The retransmitter sits below the authenticator and paces itself: the request and
// its retry are each resent on the standard schedule exactly as first sent (signed
// once, never again), and the request times out at 39.5 s, reported once.
TEST_F(TurnStackTest, RetransmitterBeneathResendsRequestAndRetryAsSentUntilTheTimeOut)
{
    const IStunMessagePtr request = SendAllocate();
    Challenge(request);
    ASSERT_TRUE(RunUntil(service, [&] { return Sent().size() == 2; }));
    const IStunMessagePtr retry = Sent()[1];
    const std::size_t retryBytes = retry->GetWireBytes().size;
    std::size_t sends = 2;
    for (const int at : {500, 1500, 3500, 7500, 15500, 31500})
    {
        At(at - 1);
        RunBriefly(service);
        ASSERT_EQ(Sent().size(), sends) << "early, before " << at;
        At(at);
        sends += 2;
        ASSERT_TRUE(RunUntil(service, [&] { return Sent().size() == sends; })) << at;
    }
    const auto sent = Sent();
    for (std::size_t i = 2; i < sent.size(); ++i)
        EXPECT_TRUE(sent[i] == request || sent[i] == retry) << i;
    EXPECT_EQ(Types(request).size(), 2u);
    EXPECT_EQ(retry->GetWireBytes().size, retryBytes);
    At(39499);
    RunBriefly(service);
    EXPECT_TRUE(results.empty());
    At(39500);
    ASSERT_TRUE(RunUntil(service, [&] { return !results.empty(); }));
    RunBriefly(service);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].kind, StunRequestResultKind::Failure);
    EXPECT_EQ(results[0].failureCode, StunFailureCode::TimedOut);
    EXPECT_EQ(results[0].request, request);
    ExpectNothingLeft();
}

// The fault: the retry's 438 was on its way up when the request failed (here its
// transport fails while the authenticator looks up the credentials for the
// challenge) and the engine removed it. The authenticator then sent one more retry
// for a request nobody waited for, and it and the layers below kept their records
// of that retry for good.
TEST_F(TurnStackTest, RetrysChallengeAnsweredWhileTheRequestIsRemovedLeavesNothing)
{
    const IStunMessagePtr request = SendAllocate();
    Challenge(request);
    ASSERT_TRUE(RunUntil(service, [&] { return Sent().size() == 2; }));
    const IStunMessagePtr retry = Sent()[1];
    credentials->onLookup = [this] {
        turn.stack.manager->OnTransportFailed(Udp1.local, StunFailureCode::TransportBroken);
    };
    turn.stack.manager->OnStunMessage(Udp1, ChallengeTo(retry, 438, "nonce-2"));
    credentials->onLookup = nullptr;
    EXPECT_EQ(Sent().size(), 2u);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].kind, StunRequestResultKind::Failure);
    EXPECT_EQ(results[0].failureCode, StunFailureCode::TransportBroken);
    EXPECT_EQ(results[0].request, request);
    ExpectNothingLeft();
}

} // namespace
