// The TURN stack against coturn with long-term credentials on loopback, over the real
// transports (a half route whose UDP socket is made on demand): the 401 challenge and the signed retry, a nonce gone stale and
// its one retry, and a server whose every nonce is stale.

#include "Net/Stun/StunClientLongTermAuthenticator.h"

#include "CoturnTestServer.h"
#include "StunClientLayerFakes.h"
#include "StunClientTurnStackFixture.h"
#include "StunRealTransports.h"
#include "Net/Stun/StunAttributeSerializerErrorCode.h"
#include "Net/Stun/StunAttributeSerializerNonce.h"
#include "Net/Stun/StunAttributeSerializerRealm.h"
#include "Net/Stun/StunAttributeSerializerUserName.h"
#include "Net/Stun/StunCredentials.h"
#include "Net/Stun/StunHalfRoute.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunMessageIntegrityHelper.h"
#include "Support/IOServiceRunner.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <future>
#include <thread>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;

namespace {

// The realm and user of the shared coturn recipe.
const char* const Realm = "corvath.test";
const char* const User = "alice";
const char* const Password = "secret";

std::string LongTermOptions(const std::string& staleNonce)
{
    return std::string("lt-cred-mech\nrealm=") + Realm + "\nuser=" + User + ":" + Password + "\n" + staleNonce;
}

// MD5("alice:corvath.test:secret"), the recipe's key vector.
Tavrin::Utility::SimpleBuffer RecipeKey()
{
    const std::uint8_t bytes[] = {0x8b, 0xf8, 0x65, 0x55, 0x77, 0xa6, 0x4c, 0x13,
                                  0xca, 0x96, 0xe5, 0xb5, 0xc4, 0x3d, 0x0e, 0x69};
    Tavrin::Utility::SimpleBuffer key(sizeof bytes);
    std::copy(bytes, bytes + sizeof bytes, key.GetData());
    return key;
}

class RecipeCredentials : public IStunClientLongTermCredentialsManager
{
public:
    IStunCredentialsPtr GetCredentials(const StunTransportId&, const std::string& realm) override
    {
        return realm == Realm ? CreateLongTermCredentials(Realm, User, Password) : IStunCredentialsPtr();
    }
};

std::uint32_t ErrorCodeOf(const IStunMessagePtr& message)
{
    StunAttributeSerializerErrorCode& errorCode = *StunAttributeSerializerErrorCode::Instance();
    return message->GetAttribute(errorCode) ? errorCode.GetErrorCode() : 0;
}

std::string NonceOf(const IStunMessagePtr& message)
{
    StunAttributeSerializerNonce& nonce = *StunAttributeSerializerNonce::Instance();
    return message->GetAttribute(nonce) ? nonce.GetValue() : std::string();
}

// The TURN stack on one UDP socket, run by one I/O thread, against coturn.
class CoturnLongTermTest : public ::testing::Test
{
protected:
    void Start(const std::string& staleNonce)
    {
        coturn.reset(new CoturnTestServer(LongTermOptions(staleNonce)));
        transport = transports.NewProtocol();
        turn.reset(new StunClientTurnStack(runner.Service(), transport, boost::make_shared<RecipeCredentials>(),
                                           transports.manager, transports.factory));
        route = boost::make_shared<StunHalfRoute>(turn->stack.client, Local, StunRouteOptions{true, false});
    }

    void TearDown() override
    {
        if (turn)
        {
            turn->stack.client->Stop();
            turn->stack.client->AbortHalfRoute(Local);
        }
        route.reset();
        turn.reset();
        runner.Join();
        coturn.reset();
    }

    StunTransportId ServerId() const
    {
        return StunTransportId(Local, StunEndPoint(coturn->Endpoint()));
    }

    StunRequestResult Request(StunMessageMethod method, std::uint32_t lifetime = 600)
    {
        const auto request = CreateStunMessage(StunMessageClass::Request, method);
        if (method == StunMessageMethod::Allocate)
        {
            auto& requested = *Tavrin::Net::Turn::StunAttributeSerializerRequestedTransport::Instance();
            requested.SetProtocol(17);
            request->AddAttribute(requested);
        }
        else
        {
            auto& attribute = *Tavrin::Net::Turn::StunAttributeSerializerLifetime::Instance();
            attribute.SetValue(lifetime);
            request->AddAttribute(attribute);
        }
        const auto outcome = std::make_shared<std::promise<StunRequestResult>>();
        turn->stack.client->SendRequest(ServerId(), request,
                                        [outcome](const StunRequestResult& result) { outcome->set_value(result); });
        auto future = outcome->get_future();
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            throw std::runtime_error("no outcome");
        return future.get();
    }

    // The socket's port is the system's choice, made on the first send.
    const StunEndPoint Local{StunProtocolType::Udp, StunAddress(boost::asio::ip::make_address("127.0.0.1")), 0};
    Tavrin::Testing::IOServiceRunner runner{1};
    StunRealTransports transports{runner.Service()};
    std::unique_ptr<CoturnTestServer> coturn;
    // What the stack sent and received.
    StunProtocolTapPtr transport;
    std::unique_ptr<StunClientTurnStack> turn;
    StunHalfRoutePtr route;
};

// Unsigned, the Allocate gets 401 with REALM and NONCE; the retry under a new id
// carries USERNAME, REALM, the nonce and MESSAGE-INTEGRITY with MD5(user:realm:
// password), and coturn allocates. The release that follows is signed at once.
TEST_F(CoturnLongTermTest, ChallengedAllocateSucceedsWithTheLongTermKey)
{
    Start("");
    const StunRequestResult result = Request(StunMessageMethod::Allocate);
    ASSERT_EQ(result.kind, StunRequestResultKind::Success) << result.errorCode << " " << int(result.failureCode);
    auto& relayed = *Tavrin::Net::Turn::StunAttributeSerializerXorRelayedAddress::Instance();
    EXPECT_TRUE(result.response->GetAttribute(relayed));
    EXPECT_TRUE(StunMessageIntegrityHelper::Instance()->VerifyMessageIntegrity(result.response, RecipeKey()));

    const auto sent = transport->Sent();
    const auto received = transport->Received();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_FALSE(sent[0]->HasAttribute(StunAttributeType::MessageIntegrity));
    EXPECT_EQ(received[0]->GetClass(), StunMessageClass::ErrorResponse);
    EXPECT_EQ(ErrorCodeOf(received[0]), 401u);
    StunAttributeSerializerRealm& realm = *StunAttributeSerializerRealm::Instance();
    ASSERT_TRUE(received[0]->GetAttribute(realm));
    EXPECT_EQ(realm.GetValue(), Realm);
    const std::string nonce = NonceOf(received[0]);
    ASSERT_FALSE(nonce.empty());

    const IStunMessagePtr& retry = sent[1];
    EXPECT_NE(retry->GetTransactionId(), sent[0]->GetTransactionId());
    StunAttributeSerializerUserName& userName = *StunAttributeSerializerUserName::Instance();
    ASSERT_TRUE(retry->GetAttribute(userName));
    EXPECT_EQ(userName.GetValue(), User);
    EXPECT_EQ(NonceOf(retry), nonce);
    EXPECT_TRUE(StunMessageIntegrityHelper::Instance()->VerifyMessageIntegrity(retry, RecipeKey()));
    EXPECT_EQ(result.response->GetTransactionId(), retry->GetTransactionId());

    const StunRequestResult release = Request(StunMessageMethod::Refresh, 0);
    EXPECT_EQ(release.kind, StunRequestResultKind::Success) << release.errorCode;
    ASSERT_EQ(transport->Sent().size(), 3u);
    EXPECT_EQ(NonceOf(transport->Sent()[2]), nonce);
    EXPECT_EQ(turn->authenticator->GetTransactionCount(), 0u);
}

// coturn's nonces live one second here: Refreshes signed with the stored nonce succeed
// until it goes stale; then one gets 438 with a new nonce and exactly one retry with
// that nonce, which succeeds. coturn's clock ticks in whole seconds, so this takes
// one to two seconds of real time; the polls are bounded at eight seconds.
TEST_F(CoturnLongTermTest, StaleNonceGets438AndOneRetryWithTheNewNonce)
{
    Start("stale-nonce=1\n");
    ASSERT_EQ(Request(StunMessageMethod::Allocate).kind, StunRequestResultKind::Success);
    const std::string firstNonce = NonceOf(transport->Sent().back());
    bool stale = false;
    for (int poll = 0; poll < 40 && !stale; ++poll)
    {
        const std::size_t sentBefore = transport->Sent().size();
        const std::size_t receivedBefore = transport->Received().size();
        const StunRequestResult result = Request(StunMessageMethod::Refresh);
        ASSERT_EQ(result.kind, StunRequestResultKind::Success) << poll << " " << result.errorCode;
        const auto sent = transport->Sent();
        const auto received = transport->Received();
        // Resends of the request (same id) may come in when the machine is slow; what
        // counts is the retries under a new id.
        const StunTransactionId firstId = sent[sentBefore]->GetTransactionId();
        // A retry may be resent too (same id as the retry): it counts once.
        std::vector<IStunMessagePtr> retries;
        for (std::size_t i = sentBefore; i < sent.size(); ++i)
        {
            if (sent[i]->GetTransactionId() == firstId)
                EXPECT_EQ(NonceOf(sent[i]), firstNonce);
            else if (std::none_of(retries.begin(), retries.end(), [&](const IStunMessagePtr& retry) {
                         return retry->GetTransactionId() == sent[i]->GetTransactionId();
                     }))
                retries.push_back(sent[i]);
        }
        if (retries.empty())
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        stale = true;
        ASSERT_EQ(retries.size(), 1u);
        IStunMessagePtr challenge;
        for (std::size_t i = receivedBefore; i < received.size() && !challenge; ++i)
            if (received[i]->GetTransactionId() == firstId)
                challenge = received[i];
        ASSERT_TRUE(challenge);
        EXPECT_EQ(ErrorCodeOf(challenge), 438u);
        const std::string newNonce = NonceOf(challenge);
        EXPECT_NE(newNonce, firstNonce);
        EXPECT_EQ(NonceOf(retries[0]), newNonce);
        EXPECT_TRUE(StunMessageIntegrityHelper::Instance()->VerifyMessageIntegrity(retries[0], RecipeKey()));
        EXPECT_EQ(result.response->GetTransactionId(), retries[0]->GetTransactionId());
    }
    EXPECT_TRUE(stale);
}

// With a negative nonce lifetime coturn finds every nonce stale on arrival and
// answers each retry with 438 and yet another nonce: the request ends with that 438
// after the authenticator's bound, not never.
TEST_F(CoturnLongTermTest, ServerWhoseEveryNonceIsStaleEndsAfterTheRetryBound)
{
    Start("stale-nonce=-1\n");
    const StunRequestResult result = Request(StunMessageMethod::Allocate);
    EXPECT_EQ(result.kind, StunRequestResultKind::ErrorResponse);
    EXPECT_EQ(result.errorCode, 438u);
    EXPECT_EQ(transport->Sent().size(), 1 + StunClientLongTermAuthenticator::MaxRetries);
    EXPECT_EQ(turn->authenticator->GetTransactionCount(), 0u);
}

} // namespace
