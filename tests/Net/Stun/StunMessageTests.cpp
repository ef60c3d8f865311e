/*
 * Exercises STUN messages by building them from attributes, turning them into wire bytes, and
 * reading those bytes back through the acceptance check. Received data mostly goes through
 * Receive, which runs IsStunPacket first and builds a StunMessage only from the length that check
 * returned. Attribute values travel through serializer singletons: a test sets a value and appends
 * it, or reads an attribute and then asks the same singleton for the value, so a later read or
 * write on that singleton replaces it. The order of appending matters throughout, because
 * MESSAGE-INTEGRITY covers what stands before it and FINGERPRINT has to come last. The published
 * sample packets pin the exact encoding, while the remaining tests cover limits, malformed
 * lengths, buffer growth and the text form.
 */
#include "Net/Stun/StunMessage.h"

#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerFingerprint.h"
#include "Net/Stun/StunAttributeSerializerIceControlled.h"
#include "Net/Stun/StunAttributeSerializerMessageIntegrity.h"
#include "Net/Stun/StunAttributeSerializerNonce.h"
#include "Net/Stun/StunAttributeSerializerPriority.h"
#include "Net/Stun/StunAttributeSerializerRealm.h"
#include "Net/Stun/StunAttributeSerializerSoftware.h"
#include "Net/Stun/StunAttributeSerializerUserName.h"
#include "Net/Stun/StunAttributeSerializerVariableSizeArray.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Stun/StunCredentials.h"
#include "Net/Stun/StunFingerprintHelper.h"
#include "Net/Stun/StunLongTermCredentialsAndNonce.h"
#include "Net/Stun/StunMessageIntegrityHelper.h"
#include "Net/Stun/StunPacket.h"
#include "Net/Stun/StunRfc5769Vectors.h"
#include "Net/Stun/StunTestBytes.h"
#include "Net/Stun/StunTransactionIdGenerator.h"
#include "Net/Stun/StunVocabulary.h"
#include "Utility/Exceptions/TracedException.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <set>
#include <thread>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Stun;
using namespace Tavrin::Testing;
using Tavrin::Utility::ConstBufferDescriptor;

namespace {

// Copies the wire bytes out, so a test can append to the message afterwards and still compare with
// what it held before.
std::vector<std::uint8_t> Bytes(const IStunMessagePtr& message)
{
    const ConstBufferDescriptor wire = message->GetWireBytes();
    return std::vector<std::uint8_t>(wire.data, wire.data + wire.size);
}

std::vector<std::uint8_t> Bytes(const Tavrin::Utility::SimpleBuffer& buffer)
{
    return std::vector<std::uint8_t>(buffer.GetData(), buffer.GetData() + buffer.GetSize());
}

// Yields the number of bytes accepted as one STUN message, or 0 when they are refused. The result
// can be smaller than the input, since the walk may end at an integrity or fingerprint attribute.
std::size_t Check(const std::vector<std::uint8_t>& bytes, bool requireFingerprint)
{
    return IsStunPacket(ConstBufferDescriptor(bytes.data(), bytes.size()), 0, bytes.size(), requireFingerprint);
}

// A received message as the receive path makes it: checked, then built from exactly
// what was accepted.
IStunMessagePtr Receive(const std::vector<std::uint8_t>& bytes, bool requireFingerprint = false)
{
    const std::size_t accepted = Check(bytes, requireFingerprint);
    // A refused packet becomes a null pointer, which callers have to test before use wherever
    // refusal is a possible outcome.
    if (accepted == 0)
        return IStunMessagePtr();
    return boost::make_shared<StunMessage>(bytes.data(), 0, accepted);
}

// A literal passed here becomes a temporary std::string that lives until the end of the calling
// expression. Use the result inside that same call, as the tests do, rather than storing it in a
// variable.
ConstBufferDescriptor Key(const std::string& text)
{
    return ConstBufferDescriptor(text.data(), text.size());
}

// The transaction id follows 2 bytes of type, 2 of length and 4 of cookie, hence offset 8. The
// input must hold the full 20-byte header, as nothing is checked here.
StunTransactionId IdOf(const std::vector<std::uint8_t>& bytes)
{
    return StunTransactionId(bytes.data() + 8);
}

// T is named by the caller and V deduced from the argument. The value stays in the singleton after
// the append, so a test must not take a later GetValue as proof of a read unless GetAttribute
// succeeded in between.
template <typename T, typename V>
void Add(const IStunMessagePtr& message, const V& value)
{
    T& serializer = *T::Instance();
    serializer.SetValue(value);
    message->AddAttribute(serializer);
}

// make_address throws on text that is not an address, so a typo in a test shows up as an exception
// and not as a wrong endpoint.
IPEndPoint Endpoint(const char* address, std::uint16_t port)
{
    return IPEndPoint(boost::asio::ip::make_address(address), port);
}

TEST(StunMessageSamples, ShortTermRequestParsesVerifiesAndReencodes)
{
    const std::vector<std::uint8_t> sample = HexBytes(Rfc5769Request);
    // Requiring the fingerprint here means the CRC has been checked over the whole sample before
    // any attribute is looked at.
    ASSERT_EQ(Check(sample, true), sample.size());
    const IStunMessagePtr received = Receive(sample, true);
    EXPECT_EQ(received->GetClass(), StunMessageClass::Request);
    EXPECT_EQ(received->GetMethod(), StunMessageMethod::Binding);
    EXPECT_EQ(received->GetTransactionId().ToString(), "B7E7A701BC34D686FA87DFAE");
    // Each read is asserted before its value is used; after a failed read the singleton could
    // still hold something from an earlier test, and the comparison would mean nothing.
    ASSERT_TRUE(received->GetAttribute(*StunAttributeSerializerUserName::Instance()));
    EXPECT_EQ(StunAttributeSerializerUserName::Instance()->GetValue(), "evtj:h6vY");
    ASSERT_TRUE(received->GetAttribute(*StunAttributeSerializerSoftware::Instance()));
    EXPECT_EQ(StunAttributeSerializerSoftware::Instance()->GetValue(), "STUN test client");
    ASSERT_TRUE(received->GetAttribute(*Ice::StunAttributeSerializerPriority::Instance()));
    EXPECT_EQ(Ice::StunAttributeSerializerPriority::Instance()->GetValue(), 0x6e0001ffu);
    ASSERT_TRUE(received->GetAttribute(*Ice::StunAttributeSerializerIceControlled::Instance()));
    EXPECT_EQ(Ice::StunAttributeSerializerIceControlled::Instance()->GetValue(), 0x932ff9b151263b36ULL);

    StunMessageIntegrityHelper& integrity = *StunMessageIntegrityHelper::Instance();
    EXPECT_TRUE(integrity.VerifyMessageIntegrity(received, Key(Rfc5769ShortTermPassword)));
    // A wrong password has to fail, otherwise the success above could come from a check that
    // accepts any key.
    EXPECT_FALSE(integrity.VerifyMessageIntegrity(received, Key("VOkJxbRl1RmTxUk/WvJxBT")));

    // Built again with the sample's blank padding, byte for byte.
    const IStunMessagePtr built =
        boost::make_shared<StunMessage>(StunMessageClass::Request, StunMessageMethod::Binding, IdOf(sample), 0x20);
    // The attributes go in exactly in the sample's order, since the final comparison is on raw
    // bytes. The software text is 16 bytes and needs no padding, whereas the 9-byte user name gets
    // three 0x20 bytes to reach 12, which is why the padding byte was passed to the constructor.
    Add<StunAttributeSerializerSoftware>(built, std::string("STUN test client"));
    Add<Ice::StunAttributeSerializerPriority>(built, 0x6e0001ffu);
    Add<Ice::StunAttributeSerializerIceControlled>(built, 0x932ff9b151263b36ULL);
    Add<StunAttributeSerializerUserName>(built, std::string("evtj:h6vY"));
    const IStunCredentialsPtr credentials = CreateShortTermCredentials("evtj:h6vY", Rfc5769ShortTermPassword);
    // Integrity goes in before the fingerprint: the HMAC covers the attributes already present,
    // and the CRC then covers the HMAC as well. Swapping the two calls would give different bytes.
    integrity.AddMessageIntegrity(built, credentials->GetKey());
    StunFingerprintHelper::Instance()->AddFingerprint(built);
    // Comparing hex text rather than vectors makes a mismatch readable in the test output.
    EXPECT_EQ(ToHex(Bytes(built)), ToHex(sample));
}

TEST(StunMessageSamples, ResponsesParseVerifyAndReencode)
{
    // One IPv4 and one IPv6 address, because the two are masked differently: IPv4 with the cookie
    // alone, IPv6 with the cookie followed by the transaction id.
    const struct
    {
        const char* hex;
        const char* address;
    } samples[] = {{Rfc5769Ipv4Response, "192.0.2.1"}, {Rfc5769Ipv6Response, "2001:db8:1234:5678:11:2233:4455:6677"}};
    for (const auto& s : samples)
    {
        const std::vector<std::uint8_t> sample = HexBytes(s.hex);
        const IStunMessagePtr received = Receive(sample, true);
        // A failed assertion leaves the whole test, not just this pass, so a failure on the first
        // sample also hides the result of the second.
        ASSERT_TRUE(received);
        EXPECT_EQ(received->GetClass(), StunMessageClass::SuccessResponse);
        StunAttributeSerializerXorMappedAddress& mapped = *StunAttributeSerializerXorMappedAddress::Instance();
        ASSERT_TRUE(received->GetAttribute(mapped));
        EXPECT_EQ(mapped.GetIPEndPoint(), Endpoint(s.address, 32853));
        EXPECT_TRUE(
            StunMessageIntegrityHelper::Instance()->VerifyMessageIntegrity(received, Key(Rfc5769ShortTermPassword)));

        // The sample's own transaction id is required here. It enters the IPv6 address mask as
        // well as the header, so a fresh id would change the encoded address and with it the HMAC
        // and the CRC.
        const IStunMessagePtr built = boost::make_shared<StunMessage>(StunMessageClass::SuccessResponse,
                                                                      StunMessageMethod::Binding, IdOf(sample), 0x20);
        Add<StunAttributeSerializerSoftware>(built, std::string("test vector"));
        // The endpoint is set again although the read above left the same one in the singleton;
        // this way the encoding is tested from the expected address and does not depend on the
        // decoder. Add cannot be used, as this serializer takes its value through SetIPEndPoint.
        StunAttributeSerializerXorMappedAddress::Instance()->SetIPEndPoint(Endpoint(s.address, 32853));
        built->AddAttribute(*StunAttributeSerializerXorMappedAddress::Instance());
        StunMessageIntegrityHelper::Instance()->AddMessageIntegrity(built, Key(Rfc5769ShortTermPassword));
        StunFingerprintHelper::Instance()->AddFingerprint(built);
        EXPECT_EQ(ToHex(Bytes(built)), ToHex(sample)) << s.address;
    }
}

TEST(StunMessageSamples, LongTermRequestVerifiesWithTheSaslPreparedPassword)
{
    const std::vector<std::uint8_t> sample = HexBytes(Rfc5769LongTermRequest);
    EXPECT_EQ(Check(sample, true), 0u); // no FINGERPRINT
    const IStunMessagePtr received = Receive(sample);
    ASSERT_TRUE(received);
    // The password is passed in its SASLprep form. The sample's raw password has a soft hyphen,
    // which preparation drops, and a feminine ordinal sign, which it maps to a plain "a".
    const IStunCredentialsPtr credentials =
        CreateLongTermCredentials("example.org", Rfc5769LongTermUserName, "TheMatrIX");
    // A long-term key is an MD5 digest over user name, realm and password, so it has 16 bytes
    // whatever the lengths of those texts.
    EXPECT_EQ(credentials->GetKey().GetSize(), 16u);
    StunMessageIntegrityHelper& integrity = *StunMessageIntegrityHelper::Instance();
    EXPECT_TRUE(integrity.VerifyMessageIntegrity(received, credentials->GetKey()));
    // Unprepared, the password gives another key: nothing is normalised here.
    const IStunCredentialsPtr unprepared =
        CreateLongTermCredentials("example.org", Rfc5769LongTermUserName, "The\xc2\xadM\xc2\xaatrIX");
    // The caller is therefore responsible for preparing the password before it creates the
    // credentials; the raw UTF-8 form gives a digest that the peer does not share.
    EXPECT_FALSE(integrity.VerifyMessageIntegrity(received, unprepared->GetKey()));

    ASSERT_TRUE(received->GetAttribute(*StunAttributeSerializerNonce::Instance()));
    EXPECT_EQ(StunAttributeSerializerNonce::Instance()->GetValue(), Rfc5769LongTermNonce);
    ASSERT_TRUE(received->GetAttribute(*StunAttributeSerializerRealm::Instance()));
    EXPECT_EQ(StunAttributeSerializerRealm::Instance()->GetValue(), "example.org");

    const IStunMessagePtr built =
        CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding, IdOf(sample));
    // No padding byte is given for this message, so the gaps are filled with zeros, and that is
    // how this sample is padded, unlike the two tests above.
    Add<StunAttributeSerializerUserName>(built, std::string(Rfc5769LongTermUserName));
    Add<StunAttributeSerializerNonce>(built, std::string(Rfc5769LongTermNonce));
    Add<StunAttributeSerializerRealm>(built, std::string("example.org"));
    // This sample ends with the integrity attribute, so no fingerprint is added before the
    // comparison.
    integrity.AddMessageIntegrity(built, credentials->GetKey());
    EXPECT_EQ(ToHex(Bytes(built)), ToHex(sample));
}

TEST(StunLongTermCredentialsAndNonce, AddsRealmUserNameNonceThenIntegrity)
{
    const IStunCredentialsPtr credentials = CreateLongTermCredentials("example.org", "user", "pass");
    const StunLongTermCredentialsAndNonce answer("example.org", "user", credentials->GetKey(), "n0nce");
    const IStunMessagePtr message = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Allocate);
    // One call appends all four attributes. The message should be otherwise complete by then,
    // because anything appended later would stand after the integrity and be left out of it.
    answer.AddToMessage(message);
    const auto list = message->GetAttributeList();
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].first, StunAttributeType::Realm);
    EXPECT_EQ(list[1].first, StunAttributeType::UserName);
    EXPECT_EQ(list[2].first, StunAttributeType::Nonce);
    // Last place is essential: realm, user name and nonce are only covered by the HMAC if they
    // were appended before it.
    EXPECT_EQ(list[3].first, StunAttributeType::MessageIntegrity);
    EXPECT_TRUE(StunMessageIntegrityHelper::Instance()->VerifyMessageIntegrity(message, credentials->GetKey()));
}

TEST(StunMessageIntegrity, CoversEverythingBeforeItAndNotTheFingerprint)
{
    const IStunMessagePtr message = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
    Add<StunAttributeSerializerUserName>(message, std::string("a:b"));
    StunMessageIntegrityHelper& integrity = *StunMessageIntegrityHelper::Instance();
    // Without a MESSAGE-INTEGRITY attribute, verification reports false rather than treating the
    // message as unsigned but acceptable.
    EXPECT_FALSE(integrity.VerifyMessageIntegrity(message, Key("key")));
    integrity.AddMessageIntegrity(message, Key("key"));
    StunFingerprintHelper::Instance()->AddFingerprint(message);
    std::vector<std::uint8_t> bytes = Bytes(message);
    // Adding the fingerprint raised the header length after the HMAC was computed. Verification
    // still succeeds because the length is hashed as if the message ended with the integrity
    // attribute.
    EXPECT_TRUE(integrity.VerifyMessageIntegrity(Receive(bytes, true), Key("key")));
    EXPECT_FALSE(integrity.VerifyMessageIntegrity(Receive(bytes, true), Key("kez")));
    // A changed byte anywhere before MESSAGE-INTEGRITY: wrong HMAC (the FINGERPRINT
    // is not required here, so the packet still passes).
    for (std::size_t i = 0; i < bytes.size() - 32; ++i)
    {
        // The loop's bound leaves out the last 32 bytes: 24 for the integrity (4 of header, 20 of
        // HMAC) and 8 for the fingerprint. What remains is the 20-byte header plus 8 bytes for
        // "a:b" with its one padding byte, so the padding is tested too.
        if (i >= 2 && i < 8)
            continue; // length and cookie are part of the framing checked first
        std::vector<std::uint8_t> changed = bytes;
        changed[i] ^= 0x01;
        const IStunMessagePtr received = Receive(changed);
        // Some changes break the framing instead of the HMAC. Flipping the high byte of the user
        // name's length turns 3 into 259, which runs past the packet, so nothing is received and
        // there is nothing to verify.
        if (received)
        {
            EXPECT_FALSE(integrity.VerifyMessageIntegrity(received, Key("key"))) << i;
        }
    }

    // An empty password is an empty key, and still a key.
    const IStunCredentialsPtr empty = CreateShortTermCredentials("u", "");
    EXPECT_EQ(empty->GetKey().GetSize(), 0u);
    const IStunMessagePtr signedEmpty = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
    integrity.AddMessageIntegrity(signedEmpty, empty->GetKey());
    EXPECT_TRUE(integrity.VerifyMessageIntegrity(signedEmpty, empty->GetKey()));
    // Proves that the empty key really takes part in the HMAC and does not switch the comparison
    // off.
    EXPECT_FALSE(integrity.VerifyMessageIntegrity(signedEmpty, Key("x")));
}

TEST(StunFingerprint, AnyChangedByteFailsTheRequiredFingerprint)
{
    const IStunMessagePtr message = CreateStunMessage(StunMessageClass::Indication, StunMessageMethod::Binding);
    // A one-byte value brings three bytes of padding into the packet, so the loop below also shows
    // that the CRC covers padding.
    Add<StunAttributeSerializerSoftware>(message, std::string("x"));
    StunFingerprintHelper::Instance()->AddFingerprint(message);
    const std::vector<std::uint8_t> bytes = Bytes(message);
    EXPECT_EQ(Check(bytes, true), bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        std::vector<std::uint8_t> changed = bytes;
        // The loop includes the fingerprint itself. Changing its type makes 0x8028 into 0x0028, so
        // the required attribute is missing; changing its value makes the CRC comparison fail.
        // Either way the answer must be 0.
        changed[i] ^= 0x80;
        EXPECT_EQ(Check(changed, true), 0u) << i;
    }
    // A FINGERPRINT whose value is not 4 bytes is refused.
    std::vector<std::uint8_t> longValue =
        HexBytes("0001 000c 2112a442 000000000000000000000000 8028 0008 0000000000000000");
    // The framing is sound, as the length 12 equals 4 bytes of attribute header plus 8 of value.
    // The refusal therefore comes from the fingerprint's size alone, and the next line accepts the
    // same bytes when no fingerprint is required.
    EXPECT_EQ(Check(longValue, true), 0u);
    EXPECT_EQ(Check(longValue, false), longValue.size());
}

// IsStunPacket used to stop its walk after MESSAGE-INTEGRITY while the message kept
// the header's length, so attributes a forger appended after the integrity were
// read as if covered by it. The accepted message now ends where the check ended.
TEST(StunMessageRegression, AttributesAfterIntegrityAreNeverRead)
{
    const IStunMessagePtr message = CreateStunMessage(StunMessageClass::SuccessResponse, StunMessageMethod::Binding);
    Add<StunAttributeSerializerUserName>(message, std::string("user"));
    StunMessageIntegrityHelper::Instance()->AddMessageIntegrity(message, Key("key"));
    // Kept as a number before the next append. Here it is 52: 20 of header, 8 for "user" and 24
    // for the integrity.
    const std::size_t signedSize = message->GetWireBytes().size;
    StunAttributeSerializerXorMappedAddress::Instance()->SetIPEndPoint(Endpoint("203.0.113.66", 4444));
    message->AddAttribute(*StunAttributeSerializerXorMappedAddress::Instance());
    const std::vector<std::uint8_t> forged = Bytes(message);

    // The forged packet's header counts the extra 12-byte address as well, so this shows that the
    // end of the walk decides the result, not the header's length.
    EXPECT_EQ(Check(forged, false), signedSize);
    const IStunMessagePtr received = Receive(forged);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->GetWireBytes().size, signedSize);
    EXPECT_FALSE(received->HasAttribute(StunAttributeType::XorMappedAddress));
    // The lookup by type and the lookup by serializer are checked separately, since both must
    // respect the shortened end.
    EXPECT_FALSE(received->GetAttribute(*StunAttributeSerializerXorMappedAddress::Instance()));
    EXPECT_EQ(received->GetAttributeList().size(), 2u);
    EXPECT_TRUE(StunMessageIntegrityHelper::Instance()->VerifyMessageIntegrity(received, Key("key")));
    // An empty vocabulary is enough for this check: known attribute types are printed by name even
    // when no factory is registered for them, so a listed address would be found.
    EXPECT_EQ(received->ToString(boost::make_shared<StunVocabulary>()).find("XorMappedAddress"), std::string::npos);

    // After FINGERPRINT nothing at all is part of the message.
    const IStunMessagePtr withFingerprint = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
    StunFingerprintHelper::Instance()->AddFingerprint(withFingerprint);
    Add<StunAttributeSerializerUserName>(withFingerprint, std::string("late"));
    const std::vector<std::uint8_t> late = Bytes(withFingerprint);
    // 20 bytes of header and 8 of fingerprint; the user name behind them is cut off.
    EXPECT_EQ(Check(late, false), 28u);
    EXPECT_FALSE(Receive(late)->HasAttribute(StunAttributeType::UserName));
    // The fingerprint covered a header that said the message ended with it.
    EXPECT_EQ(Check(late, true), 0u);
}

// The received-message constructor is handed more or fewer bytes than the header
// says: every attribute read stays inside the bytes it was given (the address
// sanitizer watches the exact-size buffers).
TEST(StunMessageRegression, ReadsStayInsideTheReceivedBytes)
{
    // The direct constructor is used on purpose in the loop, without Receive, because Receive
    // would refuse the cut packets before the attribute readers ever saw them.
    const std::vector<std::uint8_t> sample = HexBytes(Rfc5769Ipv4Response);
    for (std::size_t length = 0; length <= sample.size(); ++length)
    {
        // A new vector of exactly this length in each pass, so a read one byte too far leaves the
        // allocation. At length 0, data() may even be null.
        std::vector<std::uint8_t> prefix(sample.begin(), sample.begin() + length);
        StunMessage message(prefix.data(), 0, prefix.size());
        const std::size_t valid = message.GetWireBytes().size;
        // Below 20 bytes the message may still present a full header of its own, hence the lower
        // bound of 20 in the limit.
        EXPECT_LE(valid, std::max<std::size_t>(length, 20));
        for (const auto& attribute : message.GetAttributeList())
            EXPECT_LE(attribute.second + 4, valid);
        // The results of these calls don't matter. They are made to drive the readers over each
        // cut length, and the test fails only if one of them reads outside or throws.
        message.HasAttribute(StunAttributeType::Fingerprint);
        message.GetAttribute(*StunAttributeSerializerXorMappedAddress::Instance());
        (void)message.ToString(boost::make_shared<StunVocabulary>());
    }
    // An attribute whose declared length runs past the message is no attribute.
    std::vector<std::uint8_t> overrun = HexBytes("0001 0008 2112a442 000000000000000000000000 0006 0010 41424344");
    StunMessage message(overrun.data(), 0, overrun.size());
    // The declared length is 16 but only 4 bytes of value follow. The attribute is dropped whole
    // and not shortened to "ABCD".
    EXPECT_TRUE(message.GetAttributeList().empty());
    EXPECT_FALSE(message.GetAttribute(*StunAttributeSerializerUserName::Instance()));
}

// The 16-bit length used to wrap when the attributes passed 65535 bytes; such an
// attribute is refused now and the message stays as it was.
TEST(StunMessageRegression, AttributeThatWouldOverflowTheLengthIsRefused)
{
    std::vector<std::uint8_t> payload(65000, 0xAB);
    // Supplies only the two overrides needed to append raw bytes of a chosen size; the value
    // handling comes from the base class.
    class Data : public StunAttributeSerializerVariableSizeArray
    {
    public:
        StunAttributeType GetType() const override { return StunAttributeType::Data; }
        std::string ToString() const override { return "Data"; }
    } data;
    const IStunMessagePtr message = CreateStunMessage(StunMessageClass::Indication, StunMessageMethod::Send);
    data.SetValue(Tavrin::Utility::MutableBufferDescriptor(payload.data(), payload.size()), 0, payload.size());
    message->AddAttribute(data);
    const std::size_t before = message->GetWireBytes().size;
    // 65000 is a multiple of 4, so no padding is added and the length field stands at 65004.
    EXPECT_EQ(before, 20u + 4 + 65000);
    data.SetValue(Tavrin::Utility::MutableBufferDescriptor(payload.data(), payload.size()), 0, 600);
    // 600 bytes plus 4 of attribute header would bring the length to 65608, above the 65535 that
    // 16 bits can hold.
    EXPECT_THROW(message->AddAttribute(data), Tavrin::Utility::RuntimeException);
    // The refusal must come before anything is written: neither the bytes nor the length field may
    // have changed, or the append that follows would start from a damaged message.
    EXPECT_EQ(message->GetWireBytes().size, before);
    // What still fits goes in: up to a length of 65532.
    data.SetValue(Tavrin::Utility::MutableBufferDescriptor(payload.data(), payload.size()), 0, 65532 - 65004 - 4);
    // The count works out to 524, giving 65004 + 4 + 524 = 65532. That is the largest multiple of
    // 4 that fits in 16 bits, so no longer message is possible.
    message->AddAttribute(data);
    EXPECT_EQ(message->GetWireBytes().size, 20u + 65532);
    EXPECT_EQ(Check(Bytes(message), false), 20u + 65532);

    const IStunMessagePtr other = CreateStunMessage(StunMessageClass::Indication, StunMessageMethod::Send);
    std::vector<std::uint8_t> huge(70000, 1);
    data.SetValue(Tavrin::Utility::MutableBufferDescriptor(huge.data(), huge.size()), 0, huge.size());
    // Here the value alone exceeds the attribute's own 16-bit length, so it is refused even in an
    // empty message.
    EXPECT_THROW(other->AddAttribute(data), Tavrin::Utility::RuntimeException);
    EXPECT_EQ(other->GetWireBytes().size, 20u);
}

TEST(StunMessage, TypeEncodings)
{
    // The class bits sit between the method bits, at 0x0010 and 0x0100. Method 3 as an error
    // response sets both, giving 0x0113; the request with method 0xFFF leaves both clear and
    // spreads its 12 bits over the rest, giving 0x3EEF.
    const struct
    {
        StunMessageClass messageClass;
        unsigned method;
        unsigned type;
    } cases[] = {
        {StunMessageClass::Request, 0x001, 0x0001},    {StunMessageClass::SuccessResponse, 0x001, 0x0101},
        {StunMessageClass::Indication, 0x001, 0x0011}, {StunMessageClass::ErrorResponse, 0x003, 0x0113},
        {StunMessageClass::Indication, 0x007, 0x0017}, {StunMessageClass::Request, 0x009, 0x0009},
        {StunMessageClass::Request, 0xFFF, 0x3EEF},
    };
    for (const auto& c : cases)
    {
        const IStunMessagePtr message = CreateStunMessage(c.messageClass, static_cast<StunMessageMethod>(c.method));
        const std::vector<std::uint8_t> bytes = Bytes(message);
        // The two bytes are promoted to int before the shift, so the expected value is cast to int
        // to keep the comparison between signed numbers.
        EXPECT_EQ(bytes[0] << 8 | bytes[1], static_cast<int>(c.type)) << c.method;
    }
    // Goes through all 4 × 4096 combinations to show that packing and unpacking are inverse.
    // Assertions are used so that a broken mask stops at the first mismatch and does not report
    // thousands.
    for (int messageClass = 0; messageClass < 4; ++messageClass)
    {
        for (unsigned method = 0; method < 0x1000; ++method)
        {
            StunMessage message(static_cast<StunMessageClass>(messageClass), static_cast<StunMessageMethod>(method),
                                StunTransactionId(), 0);
            ASSERT_EQ(message.GetClass(), static_cast<StunMessageClass>(messageClass));
            ASSERT_EQ(static_cast<unsigned>(message.GetMethod()), method);
        }
    }
    // Bits above the 12 of a method are dropped.
    const IStunMessagePtr wide = CreateStunMessage(StunMessageClass::Request, static_cast<StunMessageMethod>(0x1001));
    // 0x1001 keeps only its low 12 bits, 0x001, which is Binding.
    EXPECT_EQ(wide->GetMethod(), StunMessageMethod::Binding);
}

TEST(StunMessage, TransactionIdsAreFreshPerMessageAndPerThread)
{
    const IStunMessagePtr a = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
    const IStunMessagePtr b = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
    const std::vector<std::uint8_t> bytes = Bytes(a);
    ASSERT_EQ(bytes.size(), 20u);
    // Sixteen hex digits are the first 8 bytes: type, a length of zero and the cookie. The random
    // id behind them is left out of the comparison.
    EXPECT_EQ(ToHex(bytes).substr(0, 16), "000100002112a442");
    EXPECT_NE(a->GetTransactionId(), b->GetTransactionId());

    std::set<StunTransactionId> ids;
    for (int i = 0; i < 1000; ++i)
        ids.insert(StunTransactionIdGenerator::Instance()->Generate());
    // The thread starts only after the first loop has ended, so the set, captured by reference and
    // not locked, is used by one thread at a time.
    std::thread other([&] {
        for (int i = 0; i < 1000; ++i)
            ids.insert(StunTransactionIdGenerator::Instance()->Generate());
    });
    // Has to come before the set is read again, and a std::thread destroyed while joinable ends
    // the program.
    other.join();
    // A second thread that began with the same generator state would repeat the first thread's
    // ids, and the set would hold fewer than 2000.
    EXPECT_EQ(ids.size(), 2000u);
}

TEST(StunMessage, AppendingPadsAndGrows)
{
    const IStunMessagePtr message = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
    // Taken before the message grows, to show that an id handed out earlier does not depend on
    // where the message keeps its bytes.
    const StunTransactionId id = message->GetTransactionId();
    const std::string idText = id.ToString();
    Add<StunAttributeSerializerUserName>(message, std::string("abcde"));
    // The first 40 hex digits are the header. The length field says 5, the true size of the value,
    // while three zero bytes fill it up to 8.
    EXPECT_EQ(ToHex(Bytes(message)).substr(40), "0006000561626364650000"
                                                "00");
    EXPECT_EQ(message->GetWireBytes().size, 32u);
    Add<StunAttributeSerializerUserName>(message, std::string());
    // An empty value still costs its 4-byte attribute header.
    EXPECT_EQ(message->GetWireBytes().size, 36u);

    // Past 500 bytes the message moves to a buffer twice as large; content and an id
    // taken before stay as they were.
    const std::vector<std::uint8_t> before = Bytes(message);
    for (int i = 0; i < 10; ++i)
        Add<StunAttributeSerializerUserName>(message, std::string(60, static_cast<char>('a' + i)));
    // Each value of 60 bytes takes 64 with its header, for a total of 676.
    EXPECT_EQ(message->GetWireBytes().size, 36u + 10 * 64);
    const std::vector<std::uint8_t> after = Bytes(message);
    EXPECT_TRUE(std::equal(before.begin() + 4, before.end(), after.begin() + 4)); // all but the length
    EXPECT_EQ(id.ToString(), idText);
    EXPECT_EQ(message->GetTransactionId(), id);
    EXPECT_EQ(Check(Bytes(message), false), message->GetWireBytes().size);
}

// A message holds small wire forms inside itself and larger ones in a buffer of its
// own: received and built messages on both sides of that line, and built ones moved
// more than once, keep every byte and every attribute.
TEST(StunMessage, WireBytesSurviveEverySize)
{
    // Each attribute takes 64 bytes (4 of header, 57 of value, 3 of padding). Seven give 468 bytes
    // and eight give 532, one on either side of the 500-byte line; 40 give 2580, which needs
    // several moves.
    for (const int attributes : {0, 1, 7, 8, 9, 20, 40})
    {
        const IStunMessagePtr built = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
        const StunTransactionId id = built->GetTransactionId();
        for (int i = 0; i < attributes; ++i)
            Add<StunAttributeSerializerUserName>(built, std::string(57, static_cast<char>('a' + i % 26)));
        const std::vector<std::uint8_t> bytes = Bytes(built);
        ASSERT_EQ(bytes.size(), 20u + 64u * static_cast<unsigned>(attributes));
        EXPECT_EQ(built->GetTransactionId(), id) << attributes;
        const IStunMessagePtr received = Receive(bytes);
        ASSERT_TRUE(received) << attributes;
        EXPECT_EQ(Bytes(received), bytes) << attributes;
        // The lists hold offsets as well as types, so equality also proves that both messages
        // place their attributes at the same positions.
        EXPECT_EQ(received->GetAttributeList(), built->GetAttributeList()) << attributes;
        EXPECT_EQ(received->GetTransactionId(), id) << attributes;
        StunAttributeSerializerUserName& userName = *StunAttributeSerializerUserName::Instance();
        if (attributes > 0)
        {
            const auto list = received->GetAttributeList();
            // A lookup by type would return the first user name, so the last one is reached
            // through its offset. Its letter shows which one was read: with 40 attributes, 39 % 26
            // is 13, which is "n".
            ASSERT_TRUE(received->GetAttributeAt(list.back().second, userName)) << attributes;
            EXPECT_EQ(userName.GetValue(), std::string(57, static_cast<char>('a' + (attributes - 1) % 26)));
        }
    }
}

TEST(StunMessage, AttributeLookups)
{
    const IStunMessagePtr message = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
    Add<StunAttributeSerializerUserName>(message, std::string("first"));
    Add<StunAttributeSerializerUserName>(message, std::string("second"));
    const auto list = message->GetAttributeList();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].second, 20u);
    // Offsets count from the start of the message. "first" takes 4 + 5 bytes and 3 of padding, so
    // the second attribute begins at 20 + 12 = 32.
    EXPECT_EQ(list[1].second, 32u);
    StunAttributeSerializerUserName& userName = *StunAttributeSerializerUserName::Instance();
    ASSERT_TRUE(message->GetAttribute(userName));
    // With duplicates, the lookup by type gives the earliest one.
    EXPECT_EQ(userName.GetValue(), "first");
    ASSERT_TRUE(message->GetAttributeAt(32, userName));
    EXPECT_EQ(userName.GetValue(), "second");
    // An offset must be the start of an attribute, and the type found there must match the
    // serializer; the next line asks for a realm where a user name stands.
    EXPECT_FALSE(message->GetAttributeAt(21, userName));
    EXPECT_FALSE(message->GetAttributeAt(20, *StunAttributeSerializerRealm::Instance()));
    EXPECT_FALSE(message->HasAttribute(StunAttributeType::Realm));
    // A missing attribute gives a null buffer, so callers have to test the pointer before they
    // hash anything.
    EXPECT_FALSE(message->GetBufferUpTo(StunAttributeType::Realm));
}

TEST(StunMessage, BuffersForIntegrityCountTheAttributeAboutToBeAdded)
{
    const IStunMessagePtr message = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
    Add<StunAttributeSerializerUserName>(message, std::string("12345678"));
    const boost::shared_ptr<Tavrin::Utility::SimpleBuffer> forAppend = message->GetBufferForAppend(20);
    ASSERT_EQ(forAppend->GetSize(), 32u);
    // The argument is the size of the value alone. The length becomes 12 + 4 + 20 = 36 although
    // the buffer still ends at 32, as the HMAC must be computed over the length that includes the
    // attribute it goes into.
    EXPECT_EQ(forAppend->GetData()[2] << 8 | forAppend->GetData()[3], 36);
    EXPECT_EQ(message->GetWireBytes().data[3], 12); // the message itself unchanged
    StunMessageIntegrityHelper::Instance()->AddMessageIntegrity(message, Key("k"));
    const boost::shared_ptr<Tavrin::Utility::SimpleBuffer> upTo =
        message->GetBufferUpTo(StunAttributeType::MessageIntegrity);
    ASSERT_TRUE(upTo);
    ASSERT_EQ(upTo->GetSize(), 32u);
    EXPECT_EQ(upTo->GetData()[2] << 8 | upTo->GetData()[3], 36);
    // Signer and verifier must hash the same bytes. The signer takes them before the attribute
    // exists and the verifier cuts them out afterwards; any difference between the two would make
    // valid messages fail.
    EXPECT_EQ(Bytes(*upTo), Bytes(*forAppend));
    EXPECT_EQ(Bytes(*message->GetBuffer()), Bytes(message));
}

TEST(StunMessage, TextForm)
{
    const boost::shared_ptr<StunVocabulary> vocabulary = boost::make_shared<StunVocabulary>();
    // Only this type gets a factory. In the expected text it is therefore the one attribute with a
    // value behind its name, while the others show the name alone.
    vocabulary->AddAttribute(
        boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerXorMappedAddress>>());
    const std::vector<std::uint8_t> sample = HexBytes(Rfc5769Ipv4Response);
    EXPECT_EQ(Receive(sample)->ToString(vocabulary), "B7E7A701BC34D686FA87DFAE Binding SuccessResponse(Software,"
                                                     "XorMappedAddress:192.0.2.1:32853,MessageIntegrity,Fingerprint)");
    const IStunMessagePtr unnamed = CreateStunMessage(StunMessageClass::Indication, static_cast<StunMessageMethod>(5),
                                                      StunTransactionId(sample.data() + 8));
    // A method without a name is printed as its number, and an empty attribute list still gets its
    // parentheses.
    EXPECT_EQ(unnamed->ToString(vocabulary), "B7E7A701BC34D686FA87DFAE 5 Indication()");
    // Its ToString result never shows in the output, because no factory for 0x8003 is registered;
    // the vocabulary falls back to the type in decimal, 32771.
    class Odd : public StunAttributeSerializerVariableSizeArray
    {
    public:
        StunAttributeType GetType() const override { return static_cast<StunAttributeType>(0x8003); }
        std::string ToString() const override { return "?"; }
    } odd;
    odd.SetValue(Tavrin::Utility::MutableBufferDescriptor(), 0, 0);
    unnamed->AddAttribute(odd);
    EXPECT_EQ(unnamed->ToString(vocabulary), "B7E7A701BC34D686FA87DFAE 5 Indication(32771)");
}

TEST(StunPacket, HeaderTest)
{
    const std::vector<std::uint8_t> header = HexBytes("0001 0008 2112a442 000000000000000000000000");
    // Reads the header alone and returns the full length it announces, which lets a caller find
    // out how many more bytes to wait for.
    const auto length = [](const std::vector<std::uint8_t>& bytes) {
        return GetStunMessageLength(ConstBufferDescriptor(bytes.data(), bytes.size()), 0, bytes.size());
    };
    EXPECT_EQ(length(header), 28u); // fewer bytes than it says are available
    // One byte short of a header gives 0, the same answer as for bytes that are not STUN.
    EXPECT_EQ(length(std::vector<std::uint8_t>(header.begin(), header.begin() + 19)), 0u);
    std::vector<std::uint8_t> changed = header;
    // The top two bits of a STUN type are zero; 0x40 sets one of them.
    changed[0] = 0x40;
    EXPECT_EQ(length(changed), 0u);
    changed = header;
    changed[7] = 0x43;
    EXPECT_EQ(length(changed), 0u);
    changed = header;
    // Attributes are padded to 4 bytes, so a length of 6 cannot belong to a message.
    changed[3] = 6;
    EXPECT_EQ(length(changed), 0u);
    // An offset or a count past the buffer reads nothing.
    EXPECT_EQ(GetStunMessageLength(ConstBufferDescriptor(header.data(), header.size()), 30, 20), 0u);
    // The count claims 1000 bytes but the descriptor holds 10. The smaller of the two has to win,
    // and 10 bytes are no header.
    EXPECT_EQ(IsStunPacket(ConstBufferDescriptor(header.data(), 10), 0, 1000, false), 0u);
}

TEST(StunPacket, WhatIsAccepted)
{
    EXPECT_EQ(Check(HexBytes("0001 0000 2112a442 000000000000000000000000"), false), 20u);
    EXPECT_EQ(Check(HexBytes("0001 0000 2112a442 000000000000000000000000"), true), 0u);
    // Unlike GetStunMessageLength, this check needs the whole announced message to be present.
    EXPECT_EQ(Check(HexBytes("0001 0008 2112a442 000000000000000000000000"), false), 0u);
    // A value of 5 bytes takes 8 with padding, but only 4 are left.
    EXPECT_EQ(Check(HexBytes("0001 0008 2112a442 000000000000000000000000 0006 0005 41424344"), false), 0u);
    // A zero-length value at the very end is valid, giving 20 + 4 bytes.
    EXPECT_EQ(Check(HexBytes("0001 0004 2112a442 000000000000000000000000 0006 0000"), false), 24u);
    const std::vector<std::uint8_t> sample = HexBytes(Rfc5769Request);
    std::vector<std::uint8_t> wrongFingerprint = sample;
    // The last byte belongs to the CRC. The change matters only when the fingerprint is required;
    // otherwise its value is not compared and the full length is accepted.
    wrongFingerprint.back() ^= 1;
    EXPECT_EQ(Check(wrongFingerprint, true), 0u);
    EXPECT_EQ(Check(wrongFingerprint, false), sample.size());
    // At an offset inside a larger buffer, and every prefix of it: only the whole.
    std::vector<std::uint8_t> framed(7, 0xFF);
    // Seven bytes of 0xFF stand in front, so code that ignored the offset would read a type with
    // its top bits set and refuse. The odd offset also puts the 16- and 32-bit fields at odd
    // positions in the buffer.
    framed.insert(framed.end(), sample.begin(), sample.end());
    for (std::size_t available = 0; available <= sample.size(); ++available)
    {
        const std::size_t expected = available == sample.size() ? sample.size() : 0;
        // The descriptor's size grows along with the count, so each pass sees a buffer that ends
        // exactly at the cut.
        EXPECT_EQ(IsStunPacket(ConstBufferDescriptor(framed.data(), 7 + available), 7, available, true), expected)
            << available;
    }
}

} // namespace
