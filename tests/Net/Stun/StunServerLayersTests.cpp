/*
 * Runs a STUN server with its three layers in memory and checks what a peer would get back: which
 * attributes, in which order, with which error code, signed or not. A test builds a message with
 * Request, Answer hands it to the transaction manager as if it had just arrived, and the recording
 * protocol gives back what the server sent. Types, ErrorCodeOf and Verifies then read that
 * message. The fixture's handler either answers at once or keeps the request for a later
 * SendResponse, and its call counter shows whether a layer stopped a request first.
 */
#include "Net/Stun/StunServerShortTermAuthenticator.h"

#include "Net/Stun/FakeStunTransportManager.h"
#include "Net/Stun/StunAttributeSerializerErrorCode.h"
#include "Net/Stun/StunAttributeSerializerUnknownAttributes.h"
#include "Net/Stun/StunAttributeSerializerUserName.h"
#include "Net/Stun/StunFingerprintHelper.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunMessageIntegrityHelper.h"
#include "Net/Stun/StunServer.h"
#include "Net/Stun/StunServerFingerprinter.h"
#include "Net/Stun/StunServerTestStack.h"
#include "Net/Stun/StunServerTransactionManager.h"
#include "Net/Stun/StunServerUnknownAttributeHandler.h"
#include "Net/Stun/StunVocabulary.h"
#include "Support/IOServiceRunner.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

using namespace Tavrin::Net::Stun;
using Tavrin::Testing::UdpTransport;

namespace {

const char* const LocalUser = "local:remote";
// Also the key that Verifies checks the server's signatures with, so credentials set up with
// another password would make those checks fail.
const char* const Password = "pass-word-of-twenty2";

// The ICE server stack: fingerprinter, short-term authenticator, unknown-attribute
// handler, bottom first; Binding with short-term credentials, Allocate without.
class StunServerLayersTest : public ::testing::Test
{
protected:
    StunServerLayersTest()
        : runner(1), vocabulary(boost::make_shared<StunVocabulary>()),
          protocol(boost::make_shared<Tavrin::Testing::RecordingStunProtocol>()),
          credentials(boost::make_shared<Tavrin::Testing::MapStunShortTermCredentialsManager>()),
          manager(boost::make_shared<StunServerTransactionManager>(protocol, vocabulary))
    {
        credentials->Accept(LocalUser, Password);
        // The order decides the result. An incoming request has its credentials checked before its
        // unknown attributes, so a 420 can already be signed; on the way out integrity is added
        // before the fingerprint, which has to be the last attribute.
        std::vector<IStunServerLayerPtr> layers{
            boost::make_shared<StunServerFingerprinter>(vocabulary),
            boost::make_shared<StunServerShortTermAuthenticator>(credentials, vocabulary),
            boost::make_shared<StunServerUnknownAttributeHandler>(vocabulary)};
        server = boost::make_shared<StunServer>(
            layers, manager, manager, protocol, boost::make_shared<Testing::FakeStunTransportManager>(),
            boost::make_shared<Testing::FakeStunTransportProtocolFactory>(runner.Service()), vocabulary, false);
        // Returning an empty pointer tells the server that the answer comes later through
        // SendResponse, so the request is kept for the test to answer.
        auto handler = [this](const StunTransportId&, const IStunMessagePtr& request) {
            ++handlerCalls;
            if (!answerAtOnce)
            {
                kept = request;
                return IStunMessagePtr();
            }
            return CreateStunMessage(StunMessageClass::SuccessResponse, request->GetMethod(),
                                     request->GetTransactionId());
        };
        // The 1 and the 0 make the difference between the two methods: a Binding without integrity
        // is refused with 400 below, while an Allocate without it is answered.
        server->AddRequestHandler(StunMessageMethod::Binding, 1, handler);
        server->AddRequestHandler(StunMessageMethod::Allocate, 0, handler);
        // No test of this fixture delivers an indication, so the handler has nothing to do.
        server->AddIndicationHandler(StunMessageMethod::Send, 1,
                                     [](const StunTransportId&, const IStunMessagePtr&) {});
        server->Start();
    }

    // Attributes go in by wire order: extra types, user name, integrity, fingerprint. Integrity
    // covers what stands before it and the fingerprint covers all that precedes it, so an
    // attribute added later would be outside both. An empty userName or key leaves that attribute
    // out, which is how the incomplete requests are made.
    static IStunMessagePtr Request(StunMessageMethod method, const std::string& userName, const std::string& key,
                                   const std::vector<std::uint16_t>& extraTypes = {})
    {
        IStunMessagePtr request = CreateStunMessage(StunMessageClass::Request, method);
        for (std::uint16_t type : extraTypes)
        {
            Tavrin::Testing::AnyStunAttribute extra(type);
            request->AddAttribute(extra);
        }
        if (!userName.empty())
        {
            StunAttributeSerializerUserName& name = *StunAttributeSerializerUserName::Instance();
            name.SetValue(userName);
            request->AddAttribute(name);
        }
        if (!key.empty())
            StunMessageIntegrityHelper::Instance()->AddMessageIntegrity(
                request, Tavrin::Utility::ConstBufferDescriptor(key.data(), key.size()));
        StunFingerprintHelper::Instance()->AddFingerprint(request);
        return request;
    }

    // The manager runs the layers and the handler before OnStunMessage returns, so the answer is
    // already recorded here. The result is null when nothing was sent and also when more than one
    // message was, so a test that asserts a response asserts exactly one.
    IStunMessagePtr Answer(const IStunMessagePtr& request)
    {
        manager->OnStunMessage(UdpTransport(5000), request);
        auto sent = protocol->TakeSent();
        return sent.size() == 1 ? sent[0].message : IStunMessagePtr();
    }

    // Keeps wire order and repeated types, so comparing the result with a list checks position and
    // number as well as presence.
    static std::vector<StunAttributeType> Types(const IStunMessagePtr& message)
    {
        std::vector<StunAttributeType> types;
        for (const auto& attribute : message->GetAttributeList())
            types.push_back(attribute.first);
        return types;
    }

    // Gives 0 for a message without an error code, which can't be mistaken for the 400, 401 or 420
    // expected here.
    static std::uint32_t ErrorCodeOf(const IStunMessagePtr& message)
    {
        StunAttributeSerializerErrorCode& code = *StunAttributeSerializerErrorCode::Instance();
        return message->GetAttribute(code) ? code.GetErrorCode() : 0;
    }

    static bool Verifies(const IStunMessagePtr& message)
    {
        const std::string key = Password;
        return StunMessageIntegrityHelper::Instance()->VerifyMessageIntegrity(
            message, Tavrin::Utility::ConstBufferDescriptor(key.data(), key.size()));
    }

    // Members are destroyed in reverse order: the server goes before the manager and protocol it
    // uses, and the runner, whose service the transport factory was given, goes last.
    Tavrin::Testing::IOServiceRunner runner;
    IStunVocabularyPtr vocabulary;
    boost::shared_ptr<Tavrin::Testing::RecordingStunProtocol> protocol;
    boost::shared_ptr<Tavrin::Testing::MapStunShortTermCredentialsManager> credentials;
    StunServerTransactionManagerPtr manager;
    StunServerPtr server;
    // Read on each handler call, so a test sets it before it delivers the request.
    bool answerAtOnce = true;
    int handlerCalls = 0;
    IStunMessagePtr kept;
};

// Software stands before the integrity attribute, so the signature covers it too.
const std::vector<StunAttributeType> SignedAnswer{StunAttributeType::Software, StunAttributeType::MessageIntegrity,
                                                  StunAttributeType::Fingerprint};
// A request refused by the authenticator has no authenticated credentials to sign an answer with,
// so integrity is absent, and so is Software.
const std::vector<StunAttributeType> ErrorOnly{StunAttributeType::ErrorCode, StunAttributeType::Fingerprint};

} // namespace

TEST_F(StunServerLayersTest, AuthenticatedAnswerIsSoftwareThenIntegrityThenFingerprint)
{
    const IStunMessagePtr response = Answer(Request(StunMessageMethod::Binding, LocalUser, Password));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->GetClass(), StunMessageClass::SuccessResponse);
    EXPECT_EQ(Types(response), SignedAnswer);
    EXPECT_TRUE(Verifies(response));
}

TEST_F(StunServerLayersTest, RefusedRequestsAreAnsweredBelowTheHandler)
{
    // Each request carries a fingerprint computed over its final content, so it gets past the
    // lowest layer and is refused for its credentials. Credentials that are present but don't
    // match give 401; a missing or overlong attribute gives 400.
    const struct
    {
        const char* name;
        IStunMessagePtr request;
        std::uint32_t code;
    } cases[] = {
        {"wrong key", Request(StunMessageMethod::Binding, LocalUser, "another-password"), 401},
        {"unknown user", Request(StunMessageMethod::Binding, "someone:else", Password), 401},
        {"no integrity", Request(StunMessageMethod::Binding, LocalUser, ""), 400},
        {"no user name", Request(StunMessageMethod::Binding, "", Password), 400},
        {"user name over 512 bytes", Request(StunMessageMethod::Binding, std::string(513, 'u'), Password), 400},
    };
    // The 513-byte name is made a known user with the right password. Without this the lookup
    // would fail as well, and the case could not tell the length check (400) from an unknown user
    // (401).
    credentials->Accept(std::string(513, 'u'), Password);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const IStunMessagePtr response = Answer(c.request);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->GetClass(), StunMessageClass::ErrorResponse);
        EXPECT_EQ(ErrorCodeOf(response), c.code);
        EXPECT_EQ(Types(response), ErrorOnly);
    }
    // Counted over all five cases: not one refused request got as far as the application.
    EXPECT_EQ(handlerCalls, 0);
}

TEST_F(StunServerLayersTest, UnknownRequiredAttributesGet420AfterAuthentication)
{
    // Both requests carry the same extra attributes and differ only in authentication: the 420 is
    // signed when the request was, and has just the fingerprint when it was not.
    const struct
    {
        const char* name;
        IStunMessagePtr request;
        std::vector<StunAttributeType> types;
    } cases[] = {
        {"authenticated", Request(StunMessageMethod::Binding, LocalUser, Password, {0x0030, 0x8030, 0x0030}),
         {StunAttributeType::ErrorCode, StunAttributeType::UnknownAttributes, StunAttributeType::MessageIntegrity,
          StunAttributeType::Fingerprint}},
        {"no authentication", Request(StunMessageMethod::Allocate, "", "", {0x0030, 0x8030, 0x0030}),
         {StunAttributeType::ErrorCode, StunAttributeType::UnknownAttributes, StunAttributeType::Fingerprint}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const IStunMessagePtr response = Answer(c.request);
        ASSERT_TRUE(response);
        EXPECT_EQ(ErrorCodeOf(response), 420u);
        StunAttributeSerializerUnknownAttributes& unknown = *StunAttributeSerializerUnknownAttributes::Instance();
        ASSERT_TRUE(response->GetAttribute(unknown));
        // Types below 0x8000 must be understood by the receiver, those from 0x8000 up may be
        // ignored. Of 0x0030, 0x8030, 0x0030 the middle one is therefore not reported, and the
        // repeated one is listed twice, in the order of arrival.
        EXPECT_EQ(unknown.GetValue(), (std::vector<std::uint16_t>{0x0030, 0x0030}));
        EXPECT_EQ(Types(response), c.types);
    }
    EXPECT_EQ(handlerCalls, 0);
}

TEST_F(StunServerLayersTest, MethodWithoutAuthenticationIsNotSigned)
{
    const IStunMessagePtr response = Answer(Request(StunMessageMethod::Allocate, "", ""));
    ASSERT_TRUE(response);
    EXPECT_EQ(Types(response), (std::vector<StunAttributeType>{StunAttributeType::Software,
                                                               StunAttributeType::Fingerprint}));
}

TEST_F(StunServerLayersTest, DeferredAnswerIsSignedWithTheStoredCredentials)
{
    answerAtOnce = false;
    // No response yet: the handler returned an empty pointer, so nothing was recorded.
    EXPECT_FALSE(Answer(Request(StunMessageMethod::Binding, LocalUser, Password)));
    ASSERT_TRUE(kept);
    // The manager forgetting the user meanwhile does not matter: the request was
    // authenticated when it came in.
    credentials->incoming.clear();
    // The transaction id is taken from the kept request because it is what leads the server to the
    // pending entry. The credentials map is empty by now, so the signing key can only come from
    // what was stored with that entry.
    server->SendResponse(kept, CreateStunMessage(StunMessageClass::SuccessResponse, StunMessageMethod::Binding,
                                                 kept->GetTransactionId()));
    auto sent = protocol->TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Types(sent[0].message), SignedAnswer);
    EXPECT_TRUE(Verifies(sent[0].message));
}

TEST_F(StunServerLayersTest, IndicationIsSignedOnlyWithCredentials)
{
    // outgoing is still null here, so the first indication leaves with a fingerprint alone. It is
    // set before the second one, which then gets a user name and integrity.
    server->SendIndication(UdpTransport(5000), CreateStunMessage(StunMessageClass::Indication, StunMessageMethod::Send));
    credentials->outgoing = CreateShortTermCredentials("remote:local", Password);
    server->SendIndication(UdpTransport(5000), CreateStunMessage(StunMessageClass::Indication, StunMessageMethod::Send));
    auto sent = protocol->TakeSent();
    // Both were recorded in the order they were sent, so index 0 is the unsigned one.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Types(sent[0].message), (std::vector<StunAttributeType>{StunAttributeType::Fingerprint}));
    EXPECT_EQ(Types(sent[1].message),
              (std::vector<StunAttributeType>{StunAttributeType::UserName, StunAttributeType::MessageIntegrity,
                                              StunAttributeType::Fingerprint}));
    EXPECT_TRUE(Verifies(sent[1].message));
}
