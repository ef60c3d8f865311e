/*
 * Checks the client layers that fingerprint, authenticate and verify STUN messages, each test
 * using either a stack of these layers or the packet recogniser directly. A request enters at the
 * client, is completed in place by the layers and ends in the recording protocol's sent list.
 * Answers are injected at the manager under the same transport id and carry the request's
 * transaction id; what the layers accept comes back through the request's handler. A test must
 * therefore let the request go out before it injects an answer.
 */
#include "Net/Stun/StunClientFingerprinter.h"
#include "Net/Stun/StunClientResponseChecker.h"
#include "Net/Stun/StunClientShortTermAuthenticator.h"

#include "StunClientLayerFakes.h"
#include "StunClientStackFixture.h"
#include "Net/Stun/StunAttributeSerializerErrorCode.h"
#include "Net/Stun/StunAttributeSerializerNoValue.h"
#include "Net/Stun/StunCredentials.h"
#include "Net/Stun/StunFingerprintHelper.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunMessageIntegrityHelper.h"
#include "Net/Stun/StunPacket.h"
#include "Support/ManualClock.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;

namespace {

const StunTransportId Udp1{
    StunEndPoint(StunProtocolType::Udp, StunAddress(boost::asio::ip::make_address("10.0.0.2")), 50000),
    StunEndPoint(StunProtocolType::Udp, StunAddress(boost::asio::ip::make_address("192.0.2.10")), 3478)};

// Gives out one set of credentials whatever the transport. A null outgoing stands for having none,
// which is the state until a test sets it.
class FixedCredentials : public IStunShortTermCredentialsManager
{
public:
    IStunCredentialsPtr GetCredentials(const StunTransportId&) override { return outgoing; }
    IStunCredentialsPtr FindCredentials(const std::string& userName) override
    {
        // The null check comes first, so an unset outgoing yields null instead of being
        // dereferenced; another user name yields null too.
        return outgoing && userName == outgoing->GetUserName() ? outgoing : IStunCredentialsPtr();
    }
    IStunCredentialsPtr outgoing;
};

// The user name stays the same and only the key depends on the password, so two passwords give
// credentials that differ in nothing but the key.
IStunCredentialsPtr Credentials(const char* password)
{
    return boost::make_shared<StunCredentials>("remote:local",
                                               StunMessageIntegrityHelper::Instance()->CreateShortTermKey(password));
}

// An attribute of any type with an empty value, for responses that carry what nobody
// registered.
class RawAttribute : public StunAttributeSerializerNoValue
{
public:
    explicit RawAttribute(std::uint16_t type) : m_type(type) {}
    // The cast carries any 16-bit number through, including those for which the enumeration has no
    // name.
    StunAttributeType GetType() const override { return static_cast<StunAttributeType>(m_type); }
    std::string ToString() const override { return "Raw"; }

private:
    std::uint16_t m_type;
};

// The ICE stack: checker, short-term authenticator, fingerprinter above the
// retransmitter, with Binding requests marked for short-term authentication.
class IceStackTest : public ::testing::Test
{
protected:
    IceStackTest()
        : credentials(boost::make_shared<FixedCredentials>())
    {
    }

    // Separate from the constructor, so a test can set the credentials before the stack exists.
    void Build()
    {
        const IStunVocabularyPtr vocabulary = boost::make_shared<StunVocabulary>();
        // The layers are listed from the bottom up. A request passes the authenticator before the
        // fingerprinter, which matters because FINGERPRINT has to be the last attribute and its
        // checksum covers MESSAGE-INTEGRITY.
        stack.reset(new StunClientStack(service, protocol,
                                        {boost::make_shared<StunClientFingerprinter>(vocabulary),
                                         boost::make_shared<StunClientShortTermAuthenticator>(credentials, vocabulary),
                                         boost::make_shared<StunClientResponseChecker>(vocabulary)},
                                        vocabulary));
        stack->client->AddRequestMethod(StunMessageMethod::Binding, 1);
    }

    // Returns the very message that the layers added their attributes to, so a test can inspect
    // what was sent. It waits for exactly one sent message and so suits only the first request of
    // a fixture.
    IStunMessagePtr SendOne()
    {
        const auto request = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
        stack->client->SendRequest(Udp1, request, [this](const StunRequestResult& r) { results.push_back(r); });
        RunUntil(service, [&] { return protocol->sent.size() == 1; });
        return request;
    }

    // Reusing the transaction id is what ties the answer to the request. The answer is left
    // unsigned; a test that wants integrity adds it afterwards.
    IStunMessagePtr Answer(const IStunMessagePtr& request, StunMessageClass messageClass)
    {
        return CreateStunMessage(messageClass, StunMessageMethod::Binding, request->GetTransactionId());
    }

    // Keeps the order of the attributes, which the tests compare along with the types.
    std::vector<StunAttributeType> Types(const IStunMessagePtr& message)
    {
        std::vector<StunAttributeType> types;
        for (const auto& a : message->GetAttributeList())
            types.push_back(a.first);
        return types;
    }

    // Declared ahead of the service and the stack, so the clock exists before they are built and
    // outlives them.
    Tavrin::Testing::ManualClock clock;
    boost::asio::io_context service;
    boost::shared_ptr<RecordingProtocol> protocol = boost::make_shared<RecordingProtocol>();
    boost::shared_ptr<FixedCredentials> credentials;
    std::unique_ptr<StunClientStack> stack;
    std::vector<StunRequestResult> results;
};

TEST_F(IceStackTest, SignedRequestLeavesWithUserNameIntegrityThenFingerprint)
{
    credentials->outgoing = Credentials("pass");
    Build();
    const auto request = SendOne();
    // The request was created without attributes, so all four come from the stack, SOFTWARE
    // included. MESSAGE-INTEGRITY must follow USERNAME to cover it.
    const std::vector<StunAttributeType> expected = {StunAttributeType::Software, StunAttributeType::UserName,
                                                     StunAttributeType::MessageIntegrity, StunAttributeType::Fingerprint};
    EXPECT_EQ(Types(request), expected);
    const auto bytes = request->GetWireBytes();
    // The recogniser returns the packet's full length only if the fingerprint matches, so this
    // also shows that nothing changed the message after the checksum was made.
    EXPECT_EQ(IsStunPacket(bytes, 0, bytes.size, true), bytes.size);
}

TEST_F(IceStackTest, WithoutCredentialsOnlyTheFingerprintIsAdded)
{
    Build();
    const auto request = SendOne();
    // Missing credentials do not stop the request: it leaves without USERNAME and
    // MESSAGE-INTEGRITY.
    const std::vector<StunAttributeType> expected = {StunAttributeType::Software, StunAttributeType::Fingerprint};
    EXPECT_EQ(Types(request), expected);
}

// An answer not signed with the request's key is as if it never came: the request
// goes on to its time-out. A signed one is taken.
TEST_F(IceStackTest, AnswerWithBadIntegrityIsDropped)
{
    credentials->outgoing = Credentials("pass");
    Build();
    const auto request = SendOne();
    const auto unsigned_ = Answer(request, StunMessageClass::SuccessResponse);
    stack->manager->OnStunMessage(Udp1, unsigned_);
    const auto forged = Answer(request, StunMessageClass::SuccessResponse);
    // Signed correctly but with the key of another password, so the attribute is present and only
    // its value can give the answer away.
    StunMessageIntegrityHelper::Instance()->AddMessageIntegrity(forged, Credentials("other")->GetKey());
    stack->manager->OnStunMessage(Udp1, forged);
    // An accepted answer reaches the results within OnStunMessage, as the last one below does, so
    // an empty list here means that both were dropped.
    EXPECT_TRUE(results.empty());
    // Success now also shows that the dropped answers did not use up the transaction: it was still
    // open for the right one.
    const auto genuine = Answer(request, StunMessageClass::SuccessResponse);
    StunMessageIntegrityHelper::Instance()->AddMessageIntegrity(genuine, credentials->outgoing->GetKey());
    stack->manager->OnStunMessage(Udp1, genuine);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].kind, StunRequestResultKind::Success);
}

// A corrupted FINGERPRINT never gets as far as the stack: the packet is refused where
// packets are recognised.
TEST(StunClientChecks, BadFingerprintIsNotAStunPacket)
{
    const auto message = CreateStunMessage(StunMessageClass::SuccessResponse, StunMessageMethod::Binding);
    StunFingerprintHelper::Instance()->AddFingerprint(message);
    const auto wire = message->GetWireBytes();
    std::vector<std::uint8_t> bytes(wire.data, wire.data + wire.size);
    // The untouched copy has to pass first, so that the refusal below can only come from the
    // changed bit.
    EXPECT_EQ(IsStunPacket(Tavrin::Utility::ConstBufferDescriptor(bytes.data(), bytes.size()), 0, bytes.size(), true),
              bytes.size());
    // FINGERPRINT was added last, so the final byte belongs to its checksum. Flipping one bit
    // there leaves header, lengths and type intact.
    bytes.back() ^= 1;
    EXPECT_EQ(IsStunPacket(Tavrin::Utility::ConstBufferDescriptor(bytes.data(), bytes.size()), 0, bytes.size(), true),
              0u);
}

// The checker's verdicts, on the plain stack.
TEST(StunClientChecks, ResponseCheckerVerdicts)
{
    Tavrin::Testing::ManualClock clock;
    boost::asio::io_context service;
    const auto protocol = boost::make_shared<RecordingProtocol>();
    const IStunVocabularyPtr vocabulary = boost::make_shared<StunVocabulary>();
    StunClientStack stack(service, protocol, {boost::make_shared<StunClientResponseChecker>(vocabulary)}, vocabulary);

    // Types below 0x8000 must be understood by the receiver and those from 0x8000 up may be
    // ignored, so 0x0003 fails a success response while 0x8003 passes. In the third row the
    // unknown attribute outweighs a valid error code 487. An error response without ERROR-CODE is
    // a failure of its own, not an error result.
    const struct
    {
        StunMessageClass messageClass;
        std::uint16_t extraType; // 0: none
        std::uint32_t errorCode; // 0: no ERROR-CODE
        StunRequestResultKind kind;
        StunFailureCode failure;
    } cases[] = {
        {StunMessageClass::SuccessResponse, 0x0003, 0, StunRequestResultKind::Failure,
         StunFailureCode::ResponseContainedUnknownAttributes},
        {StunMessageClass::SuccessResponse, 0x8003, 0, StunRequestResultKind::Success, StunFailureCode::Ok},
        {StunMessageClass::ErrorResponse, 0x0003, 487, StunRequestResultKind::Failure,
         StunFailureCode::ResponseContainedUnknownAttributes},
        {StunMessageClass::ErrorResponse, 0, 0, StunRequestResultKind::Failure, StunFailureCode::BadErrorResponse},
        {StunMessageClass::ErrorResponse, 0, 487, StunRequestResultKind::ErrorResponse, StunFailureCode::Ok},
    };
    for (const auto& c : cases)
    {
        std::vector<StunRequestResult> results;
        const auto request = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
        stack.client->SendRequest(Udp1, request, [&](const StunRequestResult& r) { results.push_back(r); });
        // Counted after SendRequest, which relies on the message going out only when the service
        // runs. The list keeps growing over the cases, so the wait looks for growth and not for a
        // fixed size.
        const std::size_t sent = protocol->sent.size();
        ASSERT_TRUE(RunUntil(service, [&] { return protocol->sent.size() > sent; }));
        const auto response = CreateStunMessage(c.messageClass, StunMessageMethod::Binding, request->GetTransactionId());
        if (c.errorCode != 0)
        {
            StunAttributeSerializerErrorCode& errorCode = *StunAttributeSerializerErrorCode::Instance();
            // The serializer is a shared instance that keeps its last value, so the code is set
            // anew for each case before the attribute is added.
            errorCode.SetErrorCode(c.errorCode);
            response->AddAttribute(errorCode);
        }
        if (c.extraType != 0)
        {
            RawAttribute raw(c.extraType);
            response->AddAttribute(raw);
        }
        stack.manager->OnStunMessage(Udp1, response);
        // Exactly one result per request: a verdict of failure also completes it, unlike bad
        // integrity, which leaves it waiting.
        ASSERT_EQ(results.size(), 1u) << c.extraType << " " << c.errorCode;
        EXPECT_EQ(results[0].kind, c.kind) << c.extraType << " " << c.errorCode;
        EXPECT_EQ(results[0].failureCode, c.failure) << c.extraType << " " << c.errorCode;
    }
}

} // namespace
