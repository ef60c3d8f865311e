/*
 * Drives the long-term credential layer by hand, with a recording layer on each side of it and no
 * sockets. A request goes in through SendRequest and shows up among the events of the lower
 * recorder. A test then builds an answer, sets it on the transaction and calls the matching
 * OnTransaction method, and what the layer lets through shows up in the upper recorder. Challenges
 * are swallowed and answered by a new transaction, so most tests follow two objects, the first
 * transaction and its latest retry. Attribute serializers are shared instances that hold one value
 * at a time, so each is set just before it is added and read just after a lookup.
 */
#include "Net/Stun/StunClientLongTermAuthenticator.h"

#include "StunClientLayerFakes.h"
#include "Net/Stun/StunAttributeSerializerErrorCode.h"
#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerMessageIntegrity.h"
#include "Net/Stun/StunAttributeSerializerNonce.h"
#include "Net/Stun/StunAttributeSerializerRealm.h"
#include "Net/Stun/StunAttributeSerializerSoftware.h"
#include "Net/Stun/StunAttributeSerializerUInt32.h"
#include "Net/Stun/StunAttributeSerializerUserName.h"
#include "Net/Stun/StunCredentials.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunMessageIntegrityHelper.h"
#include "Net/Stun/StunVocabulary.h"
#include "Utility/Lifetime/Singleton.h"

#include <boost/asio/ip/address.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;

namespace {

// Builds a transport whose local address is fixed. Varying the local port gives another session
// with the same server, varying the remote address gives another server, and the tests rely on the
// layer telling these two apart.
StunTransportId Transport(const char* remote, std::uint16_t remotePort, std::uint16_t localPort = 50000)
{
    return StunTransportId(
        StunEndPoint(StunProtocolType::Udp, StunAddress(boost::asio::ip::make_address("10.0.0.2")), localPort),
        StunEndPoint(StunProtocolType::Udp, StunAddress(boost::asio::ip::make_address(remote)), remotePort));
}

const StunTransportId Server = Transport("192.0.2.10", 3478);

// A request attribute the authenticator knows nothing about but must carry over.
class LifetimeAttribute
    : public Tavrin::Utility::ThreadLocalSingleton<LifetimeAttribute,
                                                   Tavrin::Utility::CreationPolicyNew<LifetimeAttribute>>,
      public StunAttributeSerializerUInt32
{
public:
    StunAttributeType GetType() const override { return StunAttributeType::Lifetime; }
    std::string ToString() const override { return "Lifetime"; }
};

// Knows a single realm and gives an empty pointer for any other, which is how a test gets a
// challenge that has no matching credentials.
class RealmCredentials : public IStunClientLongTermCredentialsManager
{
public:
    IStunCredentialsPtr GetCredentials(const StunTransportId&, const std::string& realm) override
    {
        // The hook runs before the credentials are returned, so whatever it changes has already
        // happened when the authenticator goes on with its answer.
        if (onLookup)
            onLookup();
        return realm == "corvath.test" ? credentials : IStunCredentialsPtr();
    }
    StunTransportId GetNonceTransport(const StunTransportId& transportId) override
    {
        // A transport without an entry is its own nonce transport. Only a test that fills the map
        // makes one connection borrow the nonce of another.
        const auto found = nonceTransports.find(transportId);
        return found == nonceTransports.end() ? transportId : found->second;
    }
    // Realm, user name and password, in that order. AliceKey holds the digest of these same three
    // values, so changing one of them means working out the key bytes again.
    IStunCredentialsPtr credentials = CreateLongTermCredentials("corvath.test", "alice", "secret");
    std::map<StunTransportId, StunTransportId> nonceTransports;
    // Runs in the middle of answering a challenge.
    std::function<void()> onLookup;
};

// Counts the two notifications separately, so a test can tell a transaction that was finished from
// one that was merely dropped, and can notice a notification given twice.
class RecordingObserver : public IStunTransactionObserver
{
public:
    void OnTransactionCompleted(const StunTransactionPtr&) override { ++completed; }
    void OnTransactionRemoved(const StunTransactionPtr&) override { ++removed; }
    int completed = 0;
    int removed = 0;
};

// MD5("alice:corvath.test:secret"), worked out apart from the code under test.
Tavrin::Utility::SimpleBuffer AliceKey()
{
    const std::uint8_t bytes[] = {0x8b, 0xf8, 0x65, 0x55, 0x77, 0xa6, 0x4c, 0x13,
                                  0xca, 0x96, 0xe5, 0xb5, 0xc4, 0x3d, 0x0e, 0x69};
    // The size is that of the array, 16 bytes, which is the length of an MD5 digest. The copy
    // below fills the buffer completely.
    Tavrin::Utility::SimpleBuffer key(sizeof bytes);
    std::copy(bytes, bytes + sizeof bytes, key.GetData());
    return key;
}

// Keeps the order in which the message lists its attributes, because tests compare the whole
// sequence. Order matters in STUN: MESSAGE-INTEGRITY covers just what stands before it, so it has
// to follow the credentials.
std::vector<StunAttributeType> Types(const IStunMessagePtr& message)
{
    std::vector<StunAttributeType> types;
    for (const auto& a : message->GetAttributeList())
        types.push_back(a.first);
    return types;
}

// The authenticator between two recording neighbours, Allocate marked for long-term
// credentials and Binding for none.
class LongTermAuthenticatorTest : public ::testing::Test
{
protected:
    // The members declared at the end of the class are already initialised when this body runs.
    // The authenticator is the exception: it is made here, once the vocabulary it receives has
    // been filled.
    LongTermAuthenticatorTest()
    {
        vocabulary->AddRequestMethod(StunMessageMethod::Allocate, 2);
        vocabulary->AddRequestMethod(StunMessageMethod::Binding, 0);
        vocabulary->AddAttribute(boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerErrorCode>>());
        vocabulary->AddAttribute(boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerSoftware>>());
        vocabulary->AddAttribute(boost::make_shared<StunAttributeSerializerFactory<LifetimeAttribute>>());
        authenticator = boost::make_shared<StunClientLongTermAuthenticator>(manager, vocabulary);
        // Each neighbour is linked in both directions, as requests travel down through one link
        // and answers travel up through the other.
        authenticator->SetLowerLayer(below);
        below->SetUpperLayer(authenticator);
        authenticator->SetUpperLayer(above);
        above->SetLowerLayer(authenticator);
    }

    // Sends a request with two ordinary attributes and returns its transaction. Tests read the
    // request back from that transaction afterwards, so they see what the authenticator added to
    // it on the way down.
    StunTransactionPtr Send(StunMessageMethod method = StunMessageMethod::Allocate,
                            const StunTransportId& transport = Server)
    {
        const IStunMessagePtr request = CreateStunMessage(StunMessageClass::Request, method);
        StunAttributeSerializerSoftware& software = *StunAttributeSerializerSoftware::Instance();
        software.SetValue("test");
        request->AddAttribute(software);
        LifetimeAttribute& lifetime = *LifetimeAttribute::Instance();
        lifetime.SetValue(600);
        request->AddAttribute(lifetime);
        const StunTransactionPtr transaction = boost::make_shared<StunTransaction>(transport, request);
        // The send takes effect before this call returns: tests look at the recorder and at the
        // request straight afterwards, with no event loop to run.
        authenticator->SendRequest(transaction);
        return transaction;
    }

    // Lists first sends and retries together, oldest first, since the fixture was made. The latest
    // retry is therefore at the back, and a test with several rounds has to compare against a
    // count taken beforehand.
    std::vector<StunTransactionPtr> Sent()
    {
        std::vector<StunTransactionPtr> sent;
        for (const auto& e : below->Events())
            if (e.what == "request")
                sent.push_back(e.transaction);
        return sent;
    }

    // Unlike Sent, this does not filter by kind, so an empty result means that neither a success,
    // an error response nor a failure went up.
    std::vector<RecordingClientLayer::Event> Up() { return above->Events(); }

    // Builds an error answer in which each part can be left out: code 0 omits ERROR-CODE, and a
    // null realm or nonce omits that attribute. The result is unsigned; pass it through Signed
    // where a signature is wanted.
    static IStunMessagePtr ErrorFor(const StunTransactionPtr& t, std::uint32_t code, const char* realm,
                                    const char* nonce)
    {
        // The answer repeats the method and transaction id of the request it is for, which is how
        // STUN pairs the two. A retry has an id of its own, so its answer must be built from the
        // retry and not from the first transaction.
        const IStunMessagePtr response =
            CreateStunMessage(StunMessageClass::ErrorResponse, t->GetMethod(), t->GetRequest()->GetTransactionId());
        if (code != 0)
        {
            StunAttributeSerializerErrorCode& errorCode = *StunAttributeSerializerErrorCode::Instance();
            errorCode.SetErrorCode(code);
            response->AddAttribute(errorCode);
        }
        if (realm)
        {
            StunAttributeSerializerRealm& attribute = *StunAttributeSerializerRealm::Instance();
            attribute.SetValue(realm);
            response->AddAttribute(attribute);
        }
        if (nonce)
        {
            StunAttributeSerializerNonce& attribute = *StunAttributeSerializerNonce::Instance();
            attribute.SetValue(nonce);
            response->AddAttribute(attribute);
        }
        return response;
    }

    // Signs the given message itself and returns the same pointer. It has to be the last step in
    // building an answer, because an attribute added later would not be covered by the signature.
    static IStunMessagePtr Signed(const IStunMessagePtr& response, bool sign = true)
    {
        if (sign)
            StunMessageIntegrityHelper::Instance()->AddMessageIntegrity(response, AliceKey());
        return response;
    }

    void AnswerError(const StunTransactionPtr& t, const IStunMessagePtr& response)
    {
        // The response is set first because the callback receives nothing but the transaction and
        // has to find the answer there.
        t->SetResponse(t->GetTransportId(), response);
        authenticator->OnTransactionErrorResponse(t);
    }

    // Signed by default, since a success for a long-term method is dropped without a valid
    // signature. The transport argument lets a test have the answer come in somewhere other than
    // where the request went out.
    void AnswerSuccess(const StunTransactionPtr& t, bool sign = true,
                       const StunTransportId& from = StunTransportId())
    {
        const IStunMessagePtr response =
            CreateStunMessage(StunMessageClass::SuccessResponse, t->GetMethod(), t->GetRequest()->GetTransactionId());
        // A default-constructed transport id stands for no choice by the caller and is replaced by
        // the transport of the request.
        t->SetResponse(from == StunTransportId() ? t->GetTransportId() : from, Signed(response, sign));
        authenticator->OnTransactionSucceeded(t);
    }

    // The first request challenged with 401 and answered by one retry.
    StunTransactionPtr ChallengeOnce(StunTransactionPtr& retry)
    {
        // Leaves the layer with two live transactions, the plain first one and the signed retry,
        // neither of them answered for good. The caller decides how the retry ends.
        const StunTransactionPtr first = Send();
        AnswerError(first, ErrorFor(first, 401, "corvath.test", "nonce-1"));
        const auto sent = Sent();
        // An ASSERT macro returns without a value and so cannot be used in a function that returns
        // one. This check records a failure and carries on.
        EXPECT_EQ(sent.size(), 2u);
        retry = sent.back();
        return first;
    }

    // A message without the attribute gives a text that no test uses as a nonce, so a missing
    // nonce fails the comparison instead of passing for an empty one.
    static std::string NonceOf(const IStunMessagePtr& message)
    {
        StunAttributeSerializerNonce& nonce = *StunAttributeSerializerNonce::Instance();
        return message->GetAttribute(nonce) ? nonce.GetValue() : std::string("(none)");
    }

    IStunVocabularyPtr vocabulary = boost::make_shared<StunVocabulary>();
    boost::shared_ptr<RealmCredentials> manager = boost::make_shared<RealmCredentials>();
    StunClientLongTermAuthenticatorPtr authenticator;
    boost::shared_ptr<RecordingClientLayer> below = boost::make_shared<RecordingClientLayer>();
    boost::shared_ptr<RecordingClientLayer> above = boost::make_shared<RecordingClientLayer>();
};

// The first send carries nothing; the 401 stays below; the retry is the same request
// under a new id with the credentials appended, signed with MD5(user:realm:password);
// its answer reaches the layers above as the answer to the first transaction.
TEST_F(LongTermAuthenticatorTest, ChallengeIsAnsweredByARetryWhoseAnswerGoesUpAsTheFirst)
{
    const StunTransactionPtr first = Send();
    const std::vector<StunAttributeType> plain = {StunAttributeType::Software, StunAttributeType::Lifetime};
    EXPECT_EQ(Types(first->GetRequest()), plain);
    EXPECT_FALSE(first->GetCredentials());

    AnswerError(first, ErrorFor(first, 401, "corvath.test", "nonce-1"));
    // The challenge was consumed by the layer, so the upper layers do not learn that the request
    // was refused once.
    EXPECT_TRUE(Up().empty());
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    const StunTransactionPtr retry = sent[1];
    // The retry is a separate transaction object, which is why its outcome has to be carried over
    // to the first one further down.
    ASSERT_NE(retry, first);
    EXPECT_EQ(retry->GetTransportId(), Server);
    const IStunMessagePtr& request = retry->GetRequest();
    EXPECT_NE(request->GetTransactionId(), first->GetRequest()->GetTransactionId());
    EXPECT_EQ(request->GetMethod(), StunMessageMethod::Allocate);
    // The caller's attributes come first and in their old order. The credentials follow, and the
    // signature closes the message so that it covers them all.
    const std::vector<StunAttributeType> expected = {StunAttributeType::Software, StunAttributeType::Lifetime,
                                                     StunAttributeType::Realm,    StunAttributeType::UserName,
                                                     StunAttributeType::Nonce,    StunAttributeType::MessageIntegrity};
    EXPECT_EQ(Types(request), expected);
    LifetimeAttribute& lifetime = *LifetimeAttribute::Instance();
    // Send left 600 in the shared serializer, so it is this lookup that ties the value checked
    // next to the retry's own request.
    ASSERT_TRUE(request->GetAttribute(lifetime));
    EXPECT_EQ(lifetime.GetValue(), 600u);
    StunAttributeSerializerUserName& userName = *StunAttributeSerializerUserName::Instance();
    ASSERT_TRUE(request->GetAttribute(userName));
    EXPECT_EQ(userName.GetValue(), "alice");
    EXPECT_EQ(NonceOf(request), "nonce-1");
    EXPECT_TRUE(StunMessageIntegrityHelper::Instance()->VerifyMessageIntegrity(request, AliceKey()));

    // Watches the retry itself: once its answer has been handed to the first transaction, the
    // retry must be completed and removed by the layer, as nobody above knows of it.
    const auto observer = boost::make_shared<RecordingObserver>();
    retry->AddObserver(observer);
    // Differs from the request's transport in the local port, 50001 against 50000. The check on
    // the first transaction below can then hold only if the response transport was carried over
    // from the retry.
    const StunTransportId elsewhere = Transport("192.0.2.10", 3478, 50001);
    AnswerSuccess(retry, true, elsewhere);
    const auto up = Up();
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].what, "succeeded");
    EXPECT_EQ(up[0].transaction, first);
    EXPECT_EQ(first->GetResponse(), retry->GetResponse());
    EXPECT_EQ(first->GetResponseTransportId(), elsewhere);
    EXPECT_EQ(observer->completed, 1);
    EXPECT_GE(observer->removed, 1);

    // The first transaction keeps its record after the answer has gone up. Its owner ends that by
    // removing it, and the count then falls to zero.
    first->NotifyRemoved();
    EXPECT_EQ(authenticator->GetTransactionCount(), 0u);
}

// The answered challenge is kept per server address: any port of that address gets
// signed requests from the first send; other addresses and other methods do not.
TEST_F(LongTermAuthenticatorTest, LaterRequestsToTheServerAddressAreSignedFromTheFirstSend)
{
    StunTransactionPtr retry;
    ChallengeOnce(retry);
    // The retry is answered so that the exchange is finished and counts as the first event above;
    // the request sent next is then the second.
    AnswerSuccess(retry);

    // Same address but remote port 5000 instead of 3478, on a transport that has not been
    // challenged. The nonce it carries can therefore only come from what was stored for the
    // address.
    const StunTransactionPtr again = Send(StunMessageMethod::Allocate, Transport("192.0.2.10", 5000));
    EXPECT_EQ(NonceOf(again->GetRequest()), "nonce-1");
    EXPECT_TRUE(again->GetRequest()->HasAttribute(StunAttributeType::Realm));
    EXPECT_TRUE(StunMessageIntegrityHelper::Instance()->VerifyMessageIntegrity(again->GetRequest(), AliceKey()));
    EXPECT_TRUE(again->GetCredentials());
    AnswerSuccess(again);
    ASSERT_EQ(Up().size(), 2u);
    EXPECT_EQ(Up()[1].transaction, again);

    const StunTransactionPtr other = Send(StunMessageMethod::Allocate, Transport("192.0.2.11", 3478));
    EXPECT_FALSE(other->GetRequest()->HasAttribute(StunAttributeType::MessageIntegrity));
    // Goes to the very server whose challenge is stored, so it is the method alone that keeps this
    // request unsigned.
    const StunTransactionPtr binding = Send(StunMessageMethod::Binding);
    EXPECT_FALSE(binding->GetRequest()->HasAttribute(StunAttributeType::MessageIntegrity));
}

// A server keeps a nonce per session (coturn: per 5-tuple, and a TURN ConnectionBind
// on a data connection is checked against its allocation's control connection, the
// connection forgotten on any error). Each transport's requests carry the nonce last
// given on it, or on the transport the manager names; a transport never challenged
// takes the server address's latest.
TEST_F(LongTermAuthenticatorTest, NonceOfAnotherSessionOfTheSameServerIsNotUsedWhereTheTransportHasItsOwn)
{
    // Four sessions with one server address that differ in their local port: two that get
    // challenged, one that borrows a nonce and one that has none.
    const StunTransportId first = Transport("192.0.2.10", 3478, 50001);
    const StunTransportId second = Transport("192.0.2.10", 3478, 50002);
    const StunTransportId data = Transport("192.0.2.10", 3478, 50003);
    const StunTransportId fresh = Transport("192.0.2.10", 3478, 50004);
    for (const auto& session : {std::make_pair(first, "nonce-first"), std::make_pair(second, "nonce-second")})
    {
        // On the second pass this request already carries nonce-first, the latest for the address.
        // The 401 brings a different nonce, so it is taken as a new challenge and answered by a
        // retry.
        const StunTransactionPtr request = Send(StunMessageMethod::Allocate, session.first);
        AnswerError(request, ErrorFor(request, 401, "corvath.test", session.second));
        AnswerSuccess(Sent().back());
    }
    // The data connection has had no challenge of its own. Without this entry it would take
    // nonce-second, the latest for the address, as the fresh transport does below.
    manager->nonceTransports[data] = first;

    EXPECT_EQ(NonceOf(Send(StunMessageMethod::Allocate, first)->GetRequest()), "nonce-first");
    EXPECT_EQ(NonceOf(Send(StunMessageMethod::Allocate, second)->GetRequest()), "nonce-second");
    EXPECT_EQ(NonceOf(Send(StunMessageMethod::Allocate, data)->GetRequest()), "nonce-first");
    EXPECT_EQ(NonceOf(Send(StunMessageMethod::Allocate, fresh)->GetRequest()), "nonce-second");
}

// A 401 that repeats the nonce just used says that the credentials themselves were refused.
// Sending them again would change nothing, so the count of sends stays at two and the error is
// reported on the first transaction.
TEST_F(LongTermAuthenticatorTest, SameCredentialsRefusedAgainGoUpAsTheFirstTransactionsError)
{
    StunTransactionPtr retry;
    const StunTransactionPtr first = ChallengeOnce(retry);
    AnswerError(retry, ErrorFor(retry, 401, "corvath.test", "nonce-1"));
    EXPECT_EQ(Sent().size(), 2u);
    const auto up = Up();
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].what, "error response");
    EXPECT_EQ(up[0].transaction, first);
    EXPECT_EQ(first->GetResponse(), retry->GetResponse());
}

// A 401 with a fresh nonce to a signed request, and a 438 to any, are retried once
// each, with the nonce the server just gave.
TEST_F(LongTermAuthenticatorTest, StaleNonceGetsOneMoreRetryWithTheNewNonce)
{
    StunTransactionPtr retry;
    const StunTransactionPtr first = ChallengeOnce(retry);
    // A 438 is retried even though it brings the same nonce again. The same answer with code 401
    // would have ended the exchange.
    AnswerError(retry, ErrorFor(retry, 438, "corvath.test", "nonce-1"));
    auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(NonceOf(sent[2]->GetRequest()), "nonce-1");
    // The second 438 answers the latest retry. Each challenge is built from the transaction it
    // refuses, so the layer must trace a retry of a retry back to the first request.
    AnswerError(sent[2], ErrorFor(sent[2], 438, "corvath.test", "nonce-2"));
    sent = Sent();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(NonceOf(sent[3]->GetRequest()), "nonce-2");
    EXPECT_TRUE(Up().empty());
    AnswerSuccess(sent[3]);
    ASSERT_EQ(Up().size(), 1u);
    EXPECT_EQ(Up()[0].transaction, first);
    // The answered retry has gone; the first and the two challenged ones remain.
    EXPECT_EQ(authenticator->GetTransactionCount(), 3u);
    // Removing the first transaction also clears the challenged retries, which have no other owner
    // to remove them.
    first->NotifyRemoved();
    EXPECT_EQ(authenticator->GetTransactionCount(), 0u);
}

// Challenges that cannot be answered: without credentials for the realm the 401 goes
// up; one without REALM or NONCE, or an error without ERROR-CODE, is not accepted.
TEST_F(LongTermAuthenticatorTest, ChallengesThatCannotBeAnswered)
{
    // The flag separates two outcomes: a well-formed challenge for an unknown realm is reported,
    // while a malformed one is dropped without a report. Code 0 makes ErrorFor leave out
    // ERROR-CODE.
    const struct
    {
        std::uint32_t code;
        const char* realm;
        const char* nonce;
        bool goesUp;
    } cases[] = {
        {401, "other.test", "n", true},
        {438, "other.test", "n", true},
        {401, "corvath.test", nullptr, false},
        {401, nullptr, "n", false},
        {0, "corvath.test", "n", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.code << " " << (c.realm ? c.realm : "-") << " " << (c.nonce ? c.nonce : "-"));
        // The recorders keep their events from case to case, so each case measures growth from its
        // own starting counts.
        const std::size_t sentBefore = Sent().size();
        const std::size_t upBefore = Up().size();
        const StunTransactionPtr first = Send();
        AnswerError(first, ErrorFor(first, c.code, c.realm, c.nonce));
        // One more send is the case's own first request; a second one would be a retry that should
        // not exist.
        EXPECT_EQ(Sent().size(), sentBefore + 1);
        ASSERT_EQ(Up().size(), upBefore + (c.goesUp ? 1 : 0));
        if (c.goesUp)
        {
            EXPECT_EQ(Up().back().transaction, first);
        }
        // Dropped challenges leave the first transaction waiting, so each case removes its own.
        // The check after the loop would otherwise count leftovers.
        first->NotifyRemoved();
    }
    EXPECT_EQ(authenticator->GetTransactionCount(), 0u);
}

// Any other error, and a success, go up only when signed with the key the request
// carried; a request sent without credentials never has its answer accepted.
TEST_F(LongTermAuthenticatorTest, OtherAnswersGoUpOnlyWhenSignedWithTheRequestsKey)
{
    // The exchange is here to store the challenge for the server, so that the next request goes
    // out signed and there is a key to check its answers with.
    StunTransactionPtr retry;
    ChallengeOnce(retry);
    AnswerSuccess(retry);
    const std::size_t base = Up().size();

    const StunTransactionPtr signedRequest = Send();
    // Neither unsigned answer goes up, and neither ends the transaction: the signed 437 that
    // follows is still accepted for the same request.
    AnswerError(signedRequest, ErrorFor(signedRequest, 437, nullptr, nullptr));
    AnswerSuccess(signedRequest, false);
    EXPECT_EQ(Up().size(), base);
    AnswerError(signedRequest, Signed(ErrorFor(signedRequest, 437, nullptr, nullptr)));
    ASSERT_EQ(Up().size(), base + 1);
    EXPECT_EQ(Up().back().what, "error response");

    // This address has not challenged anyone, so the request goes out without credentials. Its
    // answers carry a correct signature for alice and are dropped all the same, as the request has
    // no key to compare with.
    const StunTransactionPtr unsignedRequest = Send(StunMessageMethod::Allocate, Transport("192.0.2.11", 3478));
    AnswerError(unsignedRequest, Signed(ErrorFor(unsignedRequest, 437, nullptr, nullptr)));
    AnswerSuccess(unsignedRequest, true);
    EXPECT_EQ(Up().size(), base + 1);
}

// Binding is marked for no credentials, so the layer is a plain passage for it: a 401 goes up
// without a retry, an unsigned success is accepted, and no record is kept. One transaction serves
// for all three outcomes because nothing is remembered between them.
TEST_F(LongTermAuthenticatorTest, MethodsNotMarkedForLongTermCredentialsPassUntouched)
{
    const StunTransactionPtr binding = Send(StunMessageMethod::Binding);
    const std::vector<StunAttributeType> plain = {StunAttributeType::Software, StunAttributeType::Lifetime};
    EXPECT_EQ(Types(binding->GetRequest()), plain);
    AnswerError(binding, ErrorFor(binding, 401, "corvath.test", "n"));
    EXPECT_EQ(Sent().size(), 1u);
    AnswerSuccess(binding, false);
    authenticator->OnTransactionFailed(binding, StunFailureCode::TimedOut);
    const auto up = Up();
    ASSERT_EQ(up.size(), 3u);
    EXPECT_EQ(up[0].what, "error response");
    EXPECT_EQ(up[1].what, "succeeded");
    EXPECT_EQ(up[2].what, "failed");
    EXPECT_EQ(authenticator->GetTransactionCount(), 0u);
}

// A retry that fails is dropped quietly; the first transaction's own failure goes up.
TEST_F(LongTermAuthenticatorTest, FailedRetryIsNotReportedButTheFirstsFailureIs)
{
    StunTransactionPtr retry;
    const StunTransactionPtr first = ChallengeOnce(retry);
    const auto observer = boost::make_shared<RecordingObserver>();
    retry->AddObserver(observer);
    // A failure of the retry ends that retry alone. It is completed and removed once each, while
    // the first transaction stays open until its own failure is reported.
    authenticator->OnTransactionFailed(retry, StunFailureCode::TimedOut);
    EXPECT_TRUE(Up().empty());
    EXPECT_EQ(observer->completed, 1);
    EXPECT_EQ(observer->removed, 1);
    authenticator->OnTransactionFailed(first, StunFailureCode::TimedOut);
    const auto up = Up();
    ASSERT_EQ(up.size(), 1u);
    EXPECT_EQ(up[0].what, "failed");
    EXPECT_EQ(up[0].transaction, first);
    EXPECT_EQ(up[0].code, StunFailureCode::TimedOut);
    first->NotifyRemoved();
    EXPECT_EQ(authenticator->GetTransactionCount(), 0u);
}

TEST_F(LongTermAuthenticatorTest, RemovingTheFirstTransactionRemovesEveryRetry)
{
    StunTransactionPtr retry;
    const StunTransactionPtr first = ChallengeOnce(retry);
    // The 438 adds a second retry, which makes three records: the first transaction, the
    // challenged retry and the latest one.
    AnswerError(retry, ErrorFor(retry, 438, "corvath.test", "nonce-2"));
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 3u);
    std::vector<boost::shared_ptr<RecordingObserver>> observers;
    // Starts at 1 because entry 0 is the first transaction, which the test removes itself.
    for (std::size_t i = 1; i < sent.size(); ++i)
    {
        observers.push_back(boost::make_shared<RecordingObserver>());
        sent[i]->AddObserver(observers.back());
    }
    EXPECT_EQ(authenticator->GetTransactionCount(), 3u);
    first->NotifyRemoved();
    EXPECT_EQ(authenticator->GetTransactionCount(), 0u);
    for (const auto& observer : observers)
        EXPECT_EQ(observer->removed, 1);
}

// The fault: a server that challenges every retry with a fresh nonce (or keeps saying
// the nonce is stale) was retried for as long as it answered. Past the bound the
// challenge goes up as the request's error response and nothing more is sent.
TEST_F(LongTermAuthenticatorTest, RetriesAfterEndless401And438AreBounded)
{
    for (const std::uint32_t code : {401u, 438u})
    {
        SCOPED_TRACE(code);
        const std::size_t sentBefore = Sent().size();
        const std::size_t upBefore = Up().size();
        // Each code gets its own local port, 40401 and 40438, so the second pass does not run on
        // the transport used by the first.
        const StunTransactionPtr first = Send(StunMessageMethod::Allocate, Transport("192.0.2.20", 3478, 40000 + code));
        StunTransactionPtr last = first;
        // Ends as soon as something goes up. The limit of 50 rounds is there so that endless
        // retrying shows as a failed check below instead of a test that never finishes.
        for (int round = 0; round < 50 && Up().size() == upBefore; ++round)
        {
            const std::string nonce = "fresh-" + std::to_string(round);
            // Round 0 is a 401 in both passes, and the code under test takes over from round 1.
            // Every nonce is new, so no 401 can be mistaken for a refusal of the same credentials.
            AnswerError(last, ErrorFor(last, round == 0 ? 401 : code, "corvath.test", nonce.c_str()));
            last = Sent().back();
        }
        // The first send is counted apart from the retries: one request plus MaxRetries repeats.
        EXPECT_EQ(Sent().size(), sentBefore + 1 + StunClientLongTermAuthenticator::MaxRetries);
        ASSERT_EQ(Up().size(), upBefore + 1);
        EXPECT_EQ(Up().back().what, "error response");
        EXPECT_EQ(Up().back().transaction, first);
        StunAttributeSerializerErrorCode& errorCode = *StunAttributeSerializerErrorCode::Instance();
        // The first transaction must hold the last challenge. In the 438 pass the opening
        // challenge was a 401, so finding 438 here shows that the later answer is the one
        // reported.
        ASSERT_TRUE(first->GetResponse()->GetAttribute(errorCode));
        EXPECT_EQ(errorCode.GetErrorCode(), code);
        first->NotifyRemoved();
        EXPECT_EQ(authenticator->GetTransactionCount(), 0u);
    }
}

// The fault: a challenge that reached the layer after its request had been removed
// (it was on its way up while the removal ran) found no record, made one, and with it
// a further retry or an error response for a transaction nobody waits for; nothing
// ever removed that record. Now such a challenge makes nothing and goes nowhere,
// whether it answers a retry or the first request's own resend.
TEST_F(LongTermAuthenticatorTest, ChallengeArrivingAfterTheRemovalLeavesNothing)
{
    // The rows cover the different ways a live challenge is treated: a repeated nonce with 401
    // would be reported as an error, while a new nonce or a 438 would cause another retry. After
    // the removal they must all come to nothing.
    const struct
    {
        bool toRetry;
        std::uint32_t code;
        const char* nonce;
    } cases[] = {
        {true, 401, "nonce-1"},
        {true, 401, "nonce-2"},
        {true, 438, "nonce-2"},
        {false, 401, "nonce-1"},
        {false, 438, "nonce-2"},
    };
    int server = 30;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << (c.toRetry ? "retry " : "first ") << c.code << " " << c.nonce);
        // A server of its own, so that no credentials are stored for it yet.
        const std::string address = "192.0.2." + std::to_string(server++);
        const std::size_t sentBefore = Sent().size();
        const std::size_t upBefore = Up().size();
        const std::size_t recordsBefore = authenticator->GetTransactionCount();
        const StunTransactionPtr first = Send(StunMessageMethod::Allocate, Transport(address.c_str(), 3478));
        AnswerError(first, ErrorFor(first, 401, "corvath.test", "nonce-1"));
        ASSERT_EQ(Sent().size(), sentBefore + 2);
        const StunTransactionPtr retry = Sent().back();
        // Takes away the records of both the first transaction and its retry. The test still holds
        // both objects, so a late answer can be delivered to either.
        first->NotifyRemoved();
        ASSERT_EQ(authenticator->GetTransactionCount(), recordsBefore);

        const StunTransactionPtr late = c.toRetry ? retry : first;
        AnswerError(late, ErrorFor(late, c.code, "corvath.test", c.nonce));
        EXPECT_EQ(Sent().size(), sentBefore + 2);
        EXPECT_EQ(Up().size(), upBefore);
        EXPECT_EQ(authenticator->GetTransactionCount(), recordsBefore);
    }
    EXPECT_EQ(authenticator->GetTransactionCount(), 0u);
}

// The same fault in the other order: the request is removed while its retry's
// challenge is being answered (here, while the credentials are looked up). The next
// retry made for it belonged to nobody and stayed.
TEST_F(LongTermAuthenticatorTest, RequestRemovedWhileARetrysChallengeIsAnsweredLeavesNothing)
{
    StunTransactionPtr retry;
    const StunTransactionPtr first = ChallengeOnce(retry);
    // Set only now because ChallengeOnce looks up credentials too, and the hook would have fired
    // there. It captures a local by reference, so it must not run after this test body has ended.
    manager->onLookup = [&first] { first->NotifyRemoved(); };
    AnswerError(retry, ErrorFor(retry, 438, "corvath.test", "nonce-2"));
    // Two sends are the first request and its retry. The challenge was abandoned after the lookup,
    // so no third send follows.
    EXPECT_EQ(Sent().size(), 2u);
    EXPECT_TRUE(Up().empty());
    EXPECT_EQ(authenticator->GetTransactionCount(), 0u);
}

// With no lower layer the request is neither recorded nor given credentials, and with no upper
// layer the error and the failure have nowhere to go. None of the three calls may leave a record
// behind.
TEST_F(LongTermAuthenticatorTest, WithoutNeighboursNothingHappens)
{
    const auto lonely = boost::make_shared<StunClientLongTermAuthenticator>(manager, vocabulary);
    const auto request = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Allocate);
    const auto transaction = boost::make_shared<StunTransaction>(Server, request);
    lonely->SendRequest(transaction);
    transaction->SetResponse(Server, ErrorFor(transaction, 401, "corvath.test", "n"));
    lonely->OnTransactionErrorResponse(transaction);
    lonely->OnTransactionFailed(transaction, StunFailureCode::TimedOut);
    EXPECT_EQ(lonely->GetTransactionCount(), 0u);
    EXPECT_FALSE(request->HasAttribute(StunAttributeType::Realm));
}

} // namespace
