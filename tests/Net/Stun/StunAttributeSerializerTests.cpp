/*
 * Checks the STUN attribute serializers one family at a time, along with the factory and the
 * vocabulary that hand them out. Values written as hexadecimal are put behind a fixed 20-byte
 * header in a Message and decoded at offset 20; Encode goes the other way and returns the written
 * value as hexadecimal. Most serializers come from Instance(), which gives one object per thread,
 * so state carries over from test to test and a test must set or decode a value before relying on
 * it. Some serializers keep a view into the decoded buffer, so the Message must outlive their use.
 */
#include "Net/Stun/StunAttributeSerializerUserName.h"

#include "Net/Stun/StunAttributeSerializerErrorCode.h"
#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerFingerprint.h"
#include "Net/Stun/StunAttributeSerializerIceControlled.h"
#include "Net/Stun/StunAttributeSerializerIceControlling.h"
#include "Net/Stun/StunAttributeSerializerMappedAddress.h"
#include "Net/Stun/StunAttributeSerializerMessageIntegrity.h"
#include "Net/Stun/StunAttributeSerializerNonce.h"
#include "Net/Stun/StunAttributeSerializerPriority.h"
#include "Net/Stun/StunAttributeSerializerRealm.h"
#include "Net/Stun/StunAttributeSerializerSoftware.h"
#include "Net/Stun/StunAttributeSerializerUnknownAttributes.h"
#include "Net/Stun/StunAttributeSerializerUseCandidate.h"
#include "Net/Stun/StunAttributeSerializerVariableSizeArray.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Stun/StunErrorCodeHelper.h"
#include "Net/Stun/StunVocabulary.h"
#include "Net/Stun/StunTestBytes.h"
#include "Utility/Counters/IPerformanceCounter.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <thread>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Stun;
using Tavrin::Testing::HexBytes;
using Tavrin::Testing::ToHex;

namespace {

// The header of RFC 5769's sample responses: cookie and transaction id, which the
// XOR addresses take their mask from.
const char* const SampleHeader = "0101 0000 2112a442 b7e7a701bc34d686fa87dfae";

// A message buffer of exactly header + value bytes, so that the address sanitizer
// sees any read past the value.
struct Message
{
    // HexBytes turns the header text into 20 bytes, and the value lands right behind them, with no
    // attribute type, length or padding.
    explicit Message(const std::vector<std::uint8_t>& value) : bytes(HexBytes(SampleHeader))
    {
        bytes.insert(bytes.end(), value.begin(), value.end());
    }
    // Hexadecimal text may contain spaces between groups; an empty string gives a message that
    // ends at its header.
    explicit Message(const std::string& valueHex) : Message(HexBytes(valueHex)) {}

    // The offset skips the header and the length covers what remains, so the value's length is
    // whatever the test put in. The header is still passed along because the XOR addresses read
    // their mask from it.
    bool Decode(IStunAttributeSerializer& serializer) { return serializer.Deserialize(View(), 20, bytes.size() - 20); }
    Tavrin::Utility::MutableBufferDescriptor View()
    {
        return Tavrin::Utility::MutableBufferDescriptor(bytes.data(), bytes.size());
    }

    // Serializers that keep a view point into this storage, so it must not grow or go away while
    // they are in use.
    std::vector<std::uint8_t> bytes;
};

// What the serializer writes after the sample header, as hexadecimal.
std::string Encode(const IStunAttributeSerializer& serializer)
{
    // The value area is filled with 0xEE before writing. A byte the serializer forgets to write
    // then shows up as ee instead of passing for a zero, which matters for the two reserved bytes
    // of an error code.
    Message message(std::vector<std::uint8_t>(serializer.GetSerializedSize(), 0xEE));
    serializer.Serialize(message.View(), 20);
    return ToHex(message.bytes.data() + 20, serializer.GetSerializedSize());
}

// times counts copies of piece, not bytes: a three-byte character repeated 127 times gives 381
// bytes.
std::vector<std::uint8_t> Repeat(const std::string& piece, std::size_t times)
{
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(StunAttributeSerializerUserName, LimitIs512BytesAndALongerValueIsKeptButInvalid)
{
    StunAttributeSerializerUserName& userName = *StunAttributeSerializerUserName::Instance();
    Message exact(Repeat("u", 512));
    EXPECT_TRUE(exact.Decode(userName));
    EXPECT_TRUE(userName.IsValid());
    Message tooLong(Repeat("u", 513));
    // A value over the limit fails to decode but still replaces the previous one, so GetValue
    // after a failure shows the refused text. Callers have to look at the result or at IsValid,
    // not at the value.
    EXPECT_FALSE(tooLong.Decode(userName));
    EXPECT_FALSE(userName.IsValid());
    EXPECT_EQ(userName.GetValue().size(), 513u);
    // Bytes are bytes: invalid UTF-8 is a valid user name.
    Message binary("ff fe 00 41");
    EXPECT_TRUE(binary.Decode(userName));
    // The explicit length 4 is needed because the third byte is NUL, and a plain literal would end
    // there.
    EXPECT_EQ(userName.GetValue(), std::string("\xff\xfe\0A", 4));
    // Thirteen is the nine characters of "UserName:" plus the four raw bytes, which are appended
    // unchanged.
    EXPECT_EQ(userName.ToString(), std::string("UserName:\xff\xfe\0A", 13));
}

TEST(StunAttributeSerializerCharLimitedString, LimitCountsCharactersNotBytes)
{
    // Realm stands for the character-limited strings here. The limit is 127 characters, so 508
    // bytes of four-byte characters pass while 128 bytes of ASCII do not.
    StunAttributeSerializerRealm& realm = *StunAttributeSerializerRealm::Instance();
    Message threeByteCharacters(Repeat("\xe2\x82\xac", 127)); // 381 bytes
    EXPECT_TRUE(threeByteCharacters.Decode(realm));
    Message fourByteCharacters(Repeat("\xf0\x9f\x98\x80", 127)); // 508 bytes
    EXPECT_TRUE(fourByteCharacters.Decode(realm));
    Message tooMany(Repeat("r", 128));
    EXPECT_FALSE(tooMany.Decode(realm));
    EXPECT_FALSE(realm.IsValid());
    // As with the user name, the refused text is kept although the serializer is invalid.
    EXPECT_EQ(realm.GetValue().size(), 128u);
    // An empty value is accepted and clears the 128 characters left by the failed decode.
    Message empty("");
    EXPECT_TRUE(empty.Decode(realm));
    EXPECT_EQ(realm.GetValue(), "");
}

// A peer's REALM, NONCE or SOFTWARE that is not UTF-8 used to reach the throwing text
// converter from the receive path; now decoding answers false.
TEST(StunAttributeSerializerCharLimitedString, ValueThatIsNotUtf8IsRefusedWithoutThrowing)
{
    const char* const notUtf8[] = {
        "ff",          // never a UTF-8 byte
        "80",          // stray continuation
        "c3",          // missing continuation
        "c0 80",       // overlong NUL
        "e0 80 af",    // overlong
        "ed a0 80",    // encoded surrogate
        "f4 90 80 80", // above U+10FFFF
        "41 42 e2 82", // truncated at the end
        "f0 9f 98",    // truncated four-byte form
    };
    // The three types are driven through the common interface, so each malformed sequence is tried
    // on each of them.
    IStunAttributeSerializer* serializers[] = {StunAttributeSerializerRealm::Instance(),
                                               StunAttributeSerializerNonce::Instance(),
                                               StunAttributeSerializerSoftware::Instance()};
    for (IStunAttributeSerializer* serializer : serializers)
    {
        for (const char* bytes : notUtf8)
        {
            Message message(bytes);
            // Starts as true so that a throwing Decode, which would leave it unassigned, also
            // fails the next check.
            bool result = true;
            EXPECT_NO_THROW(result = message.Decode(*serializer)) << bytes;
            EXPECT_FALSE(result) << serializer->ToString() << " " << bytes;
            EXPECT_FALSE(serializer->IsValid());
        }
        // One-, two- and four-byte characters with a NUL among them. Accepting this after the
        // failures shows that a refused value does not block the next decode.
        Message good("41 c3 a9 00 f0 9f 98 80");
        EXPECT_TRUE(good.Decode(*serializer));
    }
}

// The third byte carries the class in its low three bits and the fourth carries the number from 0
// to 99; the code is class * 100 + number. Classes 3 to 6 are accepted. So 06 63 is 6 * 100 + 99 =
// 699, while 04 64 is refused because its number is 100. Fewer than four bytes are refused, and a
// value of exactly four has an empty reason.
TEST(StunAttributeSerializerErrorCode, DecodesClassAndNumberAndRefusesTheRest)
{
    StunAttributeSerializerErrorCode& error = *StunAttributeSerializerErrorCode::Instance();
    const struct
    {
        const char* value;
        bool accepted;
        unsigned code;
        const char* reason;
    } cases[] = {
        {"0000 0401 556e617574686f72697a6564", true, 401, "Unauthorized"},
        {"0000 0401", true, 401, ""},
        {"ffff f901", false, 0, ""}, // 0xF9 & 7 is class 1, whatever the reserved bits say
        {"0000 0300", true, 300, ""},
        {"0000 0663", true, 699, ""},
        {"0000 0201", false, 0, ""},
        {"0000 0701", false, 0, ""},
        {"0000 0464", false, 0, ""},
        {"0000 04", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const auto& c : cases)
    {
        Message message(c.value);
        EXPECT_EQ(message.Decode(error), c.accepted) << c.value;
        // Validity has to follow the result for each value, since the same object is reused and
        // the previous row may have left it in the other state.
        EXPECT_EQ(error.IsValid(), c.accepted);
        // After a refusal the code and reason are not checked, so those columns are mere fillers
        // in the refused rows.
        if (c.accepted)
        {
            EXPECT_EQ(error.GetErrorCode(), c.code) << c.value;
            EXPECT_EQ(error.GetReasonPhrase(), c.reason);
        }
    }
    // The reserved bits are set but ignored: 0xfc & 7 is class 4 and 0x26 is 38, which gives 438.
    // The remaining two bytes are the text "ok".
    Message reserved("ffff fc26 6f6b");
    ASSERT_TRUE(reserved.Decode(error));
    EXPECT_EQ(error.GetErrorCode(), 438u);
    EXPECT_EQ(error.GetReasonPhrase(), "ok");
}

TEST(StunAttributeSerializerErrorCode, WritesTheTablePhraseAndCountsEachWrite)
{
    StunAttributeSerializerErrorCode& error = *StunAttributeSerializerErrorCode::Instance();
    // The counter belongs to the shared helper, not to the serializer, so other tests that write a
    // 401 move it too.
    Tavrin::PerformanceCounters::IPerformanceCounter* counter =
        StunErrorCodeHelper::Instance()->GetCounter(StunErrorCode::Unauthorized);
    // Adding 0 reads the counter without changing it. Only the difference from this reading is
    // checked.
    const std::int64_t before = counter->IncrementBy(0);
    error.SetErrorCode(401);
    EXPECT_EQ(error.ToString(), "ErrorCode:401[Unauthorized]");
    // Encode serializes once per call, so three rounds must add exactly three. SetErrorCode and
    // ToString have already run by then and must not add to the count.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Encode(error), "00000401556e617574686f72697a6564");
    EXPECT_EQ(counter->IncrementBy(0), before + 3);

    // 500 splits into class 5 and number 0. The expected phrase is the table's "Server Error".
    error.SetErrorCode(500);
    EXPECT_EQ(Encode(error), "00000500" + ToHex(HexBytes("53 65 72 76 65 72 20 45 72 72 6f 72")));
    // A code without a phrase in the table can still be set: it prints empty brackets and writes
    // just four bytes, with 9 as the class and 99 as 0x63.
    error.SetErrorCode(999);
    EXPECT_EQ(error.ToString(), "ErrorCode:999[]");
    EXPECT_EQ(Encode(error), "00000963");
}

TEST(StunAttributeSerializerFixedSizeArray, KeepsAViewOfExactlyItsSize)
{
    StunAttributeSerializerMessageIntegrity& integrity = *StunAttributeSerializerMessageIntegrity::Instance();
    // Sixteen bytes are four short of the required 20, so the value is refused.
    Message shortValue(std::vector<std::uint8_t>(16, 1));
    EXPECT_FALSE(shortValue.Decode(integrity));
    EXPECT_FALSE(integrity.IsValid());
    Message good(std::vector<std::uint8_t>(20, 7));
    ASSERT_TRUE(good.Decode(integrity));
    // The view is the whole message buffer plus an offset, not a pointer to the value. Whoever
    // reads it must add GetOffset() to the data pointer.
    EXPECT_EQ(integrity.GetBuffer().data, good.bytes.data());
    EXPECT_EQ(integrity.GetOffset(), 20u);
    EXPECT_EQ(integrity.ToString(), "MessageIntegrity");

    StunAttributeSerializerFingerprint& fingerprint = *StunAttributeSerializerFingerprint::Instance();
    Message crc("e57a3bcf");
    ASSERT_TRUE(crc.Decode(fingerprint));
    // Not copied: the view refers to the message's own bytes.
    EXPECT_EQ(fingerprint.GetBuffer().data + fingerprint.GetOffset(), crc.bytes.data() + 20);
    // Encode writes into a Message of its own, so the bytes are copied from crc's buffer into
    // another one. crc has to be alive at this point.
    EXPECT_EQ(Encode(fingerprint), "e57a3bcf");
    // One byte too many is refused as well; the length must match exactly, not merely suffice.
    Message five("e57a3bcf00");
    EXPECT_FALSE(five.Decode(fingerprint));
}

// The family as the TURN DATA attribute uses it.
class DataSerializer : public StunAttributeSerializerVariableSizeArray
{
public:
    // The subclass supplies just the type and the text; length checks, storage and writing come
    // from the base class.
    StunAttributeType GetType() const override { return StunAttributeType::Data; }
    std::string ToString() const override { return "Data"; }
};

TEST(StunAttributeSerializerVariableSizeArray, AcceptsAnyLength)
{
    // A local object rather than a shared instance, so it really is untouched and IsValid is false
    // until the first decode.
    DataSerializer data;
    EXPECT_FALSE(data.IsValid());
    Message empty("");
    // A length of zero counts as a value, so validity cannot be inferred from GetLength().
    EXPECT_TRUE(empty.Decode(data));
    EXPECT_EQ(data.GetLength(), 0u);
    Message some("0102030405");
    EXPECT_TRUE(some.Decode(data));
    EXPECT_EQ(Encode(data), "0102030405");
}

TEST(StunAttributeSerializerNumbers, LengthsMustBeExact)
{
    Ice::StunAttributeSerializerPriority& priority = *Ice::StunAttributeSerializerPriority::Instance();
    Message four("6e0001ff");
    ASSERT_TRUE(four.Decode(priority));
    // The four bytes are read most significant first.
    EXPECT_EQ(priority.GetValue(), 0x6e0001ffu);
    EXPECT_EQ(priority.ToString(), "Priority:6E0001FF");
    priority.SetValue(0x1F);
    // The text pads the hexadecimal to eight places with spaces, not zeros, so 0x1F prints as six
    // spaces and "1F". The encoded form is four full bytes all the same.
    EXPECT_EQ(priority.ToString(), "Priority:      1F");
    EXPECT_EQ(Encode(priority), "0000001f");
    Message three("6e0001");
    EXPECT_FALSE(three.Decode(priority));
    // The failed decode turns off the validity that SetValue and the earlier decode had given.
    EXPECT_FALSE(priority.IsValid());

    // Both tie-breakers hold eight bytes and follow the same rules, so they run through one loop.
    IStunAttributeSerializer* tieBreakers[] = {Ice::StunAttributeSerializerIceControlled::Instance(),
                                               Ice::StunAttributeSerializerIceControlling::Instance()};
    for (IStunAttributeSerializer* serializer : tieBreakers)
    {
        Message eight("932ff9b151263b36");
        EXPECT_TRUE(eight.Decode(*serializer));
        EXPECT_EQ(Encode(*serializer), "932ff9b151263b36");
        // Four bytes would be right for a priority but are refused here, since each number type
        // insists on its own width.
        Message four2("932ff9b1");
        EXPECT_FALSE(four2.Decode(*serializer));
        EXPECT_FALSE(serializer->IsValid());
    }
    Ice::StunAttributeSerializerIceControlling::Instance()->SetValue(0x0102030405060708ULL);
    EXPECT_EQ(Ice::StunAttributeSerializerIceControlling::Instance()->GetValue(), 0x0102030405060708ULL);
    // The text of the tie-breakers is the name alone; the number set above does not appear in it.
    EXPECT_EQ(Ice::StunAttributeSerializerIceControlling::Instance()->ToString(), "IceControlling");
    EXPECT_EQ(Ice::StunAttributeSerializerIceControlled::Instance()->ToString(), "IceControlled");

    Ice::StunAttributeSerializerUseCandidate& useCandidate = *Ice::StunAttributeSerializerUseCandidate::Instance();
    Message none("");
    EXPECT_TRUE(none.Decode(useCandidate));
    // This attribute has no value: being present is the whole message. Even four zero bytes are
    // therefore refused, and its serialized size is 0.
    Message value("00000000");
    EXPECT_FALSE(value.Decode(useCandidate));
    EXPECT_EQ(useCandidate.GetSerializedSize(), 0u);
}

TEST(StunAttributeSerializerUnknownAttributes, EvenNonZeroLengthsOnly)
{
    StunAttributeSerializerUnknownAttributes& unknown = *StunAttributeSerializerUnknownAttributes::Instance();
    // A list must hold at least one type when decoded, so an empty value is refused.
    Message empty("");
    EXPECT_FALSE(empty.Decode(unknown));
    // Entries are two bytes wide, and three bytes would leave half an entry over.
    Message odd("001a80");
    EXPECT_FALSE(odd.Decode(unknown));
    EXPECT_FALSE(unknown.IsValid());
    Message two("001a8001");
    ASSERT_TRUE(two.Decode(unknown));
    EXPECT_EQ(unknown.GetValue(), (std::vector<std::uint16_t>{0x001A, 0x8001}));
    // The text lists the types in decimal: 0x001A is 26 and 0x8001 is 32769.
    EXPECT_EQ(unknown.ToString(), "UnknownAttributes:26,32769");
    unknown.SetValue({0x0024, 0x8029, 0x802A});
    // Three entries of two bytes. The size does not include the padding that would bring an
    // attribute to a multiple of four.
    EXPECT_EQ(unknown.GetSerializedSize(), 6u);
    EXPECT_EQ(Encode(unknown), "00248029802a");
    // Unlike decoding, SetValue takes an empty list, and the text then ends after the colon.
    unknown.SetValue({});
    EXPECT_EQ(unknown.ToString(), "UnknownAttributes:");
}

// Parses either address family from text; malformed text throws.
IPEndPoint Endpoint(const char* address, std::uint16_t port)
{
    return IPEndPoint(boost::asio::ip::make_address(address), port);
}

TEST(StunAttributeSerializerXorMappedAddress, MatchesTheSampleResponses)
{
    StunAttributeSerializerXorMappedAddress& xorMapped = *StunAttributeSerializerXorMappedAddress::Instance();
    // Unmasking with the cookie: a147 ^ 2112 is 8055, port 32853, and e112a643 ^ 2112a442 is
    // c0000201, which is 192.0.2.1.
    Message v4("0001 a147 e112a643");
    ASSERT_TRUE(v4.Decode(xorMapped));
    EXPECT_EQ(xorMapped.GetIPEndPoint(), Endpoint("192.0.2.1", 32853));
    EXPECT_EQ(xorMapped.ToString(), "XorMappedAddress:192.0.2.1:32853");
    EXPECT_EQ(Encode(xorMapped), "0001a147e112a643");

    // The first four address bytes are masked with the cookie and the other twelve with the
    // transaction id: 0113a9fa ^ 2112a442 is 20010db8, and a5d3f179 ^ b7e7a701 is 12345678. With
    // another header the same bytes would decode to another address.
    Message v6("0002 a147 0113a9faa5d3f179bc25f4b5bed2b9d9");
    ASSERT_TRUE(v6.Decode(xorMapped));
    EXPECT_EQ(xorMapped.GetIPEndPoint(), Endpoint("2001:db8:1234:5678:11:2233:4455:6677", 32853));
    // Four bytes for family and port plus 16 for the address.
    EXPECT_EQ(xorMapped.GetSerializedSize(), 20u);
    EXPECT_EQ(Encode(xorMapped), "0002a1470113a9faa5d3f179bc25f4b5bed2b9d9");
    EXPECT_EQ(xorMapped.ToString(), "XorMappedAddress:[2001:db8:1234:5678:11:2233:4455:6677]:32853");

    // Setting an IPv4 endpoint after an IPv6 one must shrink the size to 4 + 4. The size follows
    // the current address, so it has to be asked for again after each change.
    xorMapped.SetIPEndPoint(Endpoint("192.0.2.1", 32853));
    EXPECT_EQ(xorMapped.GetSerializedSize(), 8u);
}

TEST(StunAttributeSerializerMappedAddress, InTheClearAndMalformedValues)
{
    StunAttributeSerializerMappedAddress& mapped = *StunAttributeSerializerMappedAddress::Instance();
    mapped.SetIPEndPoint(Endpoint("192.0.2.1", 32853));
    // Without a mask the port 32853 appears as 8055 and the address as c0000201.
    EXPECT_EQ(Encode(mapped), "00018055c0000201");
    EXPECT_EQ(mapped.ToString(), "MappedAddress:192.0.2.1:32853");
    // The first byte is reserved and its content is ignored; the family is read from the second
    // byte alone.
    Message reserved("ff01 8055 c0000201");
    EXPECT_TRUE(reserved.Decode(mapped));

    // Family and length have to agree: 8 bytes for family 1 and 20 for family 2. The last row is
    // one byte short.
    const char* const malformed[] = {
        "0001 8055 c0000201 000000000000000000000000", // family 1, length 20
        "0002 8055 c0000201",                          // family 2, length 8
        "0003 8055 c0000201",                          // family 3
        "00",                                          // one byte
        "",
        "0001 8055 c00002", // family 1, length 7
    };
    // The XOR form goes through the same list because the family byte and the length are not
    // masked, so the same values must fail there.
    IStunAttributeSerializer* serializers[] = {&mapped, StunAttributeSerializerXorMappedAddress::Instance()};
    for (IStunAttributeSerializer* serializer : serializers)
    {
        for (const char* value : malformed)
        {
            Message message(value);
            EXPECT_FALSE(message.Decode(*serializer)) << value;
            EXPECT_FALSE(serializer->IsValid());
        }
    }
}

TEST(StunAttributeSerializers, TypesAndTexts)
{
    // Pairs each instance with its number on the wire. The numbers are written out rather than
    // taken from StunAttributeType, so a wrong value in the enum would fail here.
    const struct
    {
        IStunAttributeSerializer* serializer;
        unsigned type;
    } cases[] = {
        {StunAttributeSerializerMappedAddress::Instance(), 0x0001},
        {StunAttributeSerializerUserName::Instance(), 0x0006},
        {StunAttributeSerializerMessageIntegrity::Instance(), 0x0008},
        {StunAttributeSerializerErrorCode::Instance(), 0x0009},
        {StunAttributeSerializerUnknownAttributes::Instance(), 0x000A},
        {StunAttributeSerializerRealm::Instance(), 0x0014},
        {StunAttributeSerializerNonce::Instance(), 0x0015},
        {StunAttributeSerializerXorMappedAddress::Instance(), 0x0020},
        {Ice::StunAttributeSerializerPriority::Instance(), 0x0024},
        {Ice::StunAttributeSerializerUseCandidate::Instance(), 0x0025},
        {StunAttributeSerializerSoftware::Instance(), 0x8022},
        {StunAttributeSerializerFingerprint::Instance(), 0x8028},
        {Ice::StunAttributeSerializerIceControlled::Instance(), 0x8029},
        {Ice::StunAttributeSerializerIceControlling::Instance(), 0x802A},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<unsigned>(c.serializer->GetType()), c.type);

    StunAttributeSerializerNonce::Instance()->SetValue("secret-nonce");
    // The nonce's value stays out of its text, whereas Realm and Software append theirs.
    EXPECT_EQ(StunAttributeSerializerNonce::Instance()->ToString(), "Nonce");
    StunAttributeSerializerRealm::Instance()->SetValue("example.org");
    EXPECT_EQ(StunAttributeSerializerRealm::Instance()->ToString(), "Realm:example.org");
    StunAttributeSerializerSoftware::Instance()->SetValue("Tavrin STUN V1.0 C++");
    EXPECT_EQ(StunAttributeSerializerSoftware::Instance()->ToString(), "Software:Tavrin STUN V1.0 C++");
    EXPECT_EQ(Encode(*StunAttributeSerializerSoftware::Instance()),
              ToHex(HexBytes("54 61 76 72 69 6e 20 53 54 55 4e 20 56 31 2e 30 20 43 2b 2b")));
}

TEST(StunAttributeSerializers, EachThreadHasItsOwn)
{
    StunAttributeSerializerFactory<StunAttributeSerializerUserName> factory;
    EXPECT_EQ(factory.GetType(), StunAttributeType::UserName);
    IStunAttributeSerializer* here = &factory.GetSerializer();
    // Repeated calls on one thread return the same object, so a reference obtained earlier sees
    // later changes.
    EXPECT_EQ(&factory.GetSerializer(), here);
    StunAttributeSerializerUserName::Instance()->SetValue("main");
    // Filled in by the other thread and read after join, which orders those writes before the
    // reads.
    IStunAttributeSerializer* there = nullptr;
    std::string valueThere;
    std::thread other([&] {
        there = &factory.GetSerializer();
        Message message("6f74686572");
        message.Decode(*there);
        // The text is copied while the thread is still running, because its serializer belongs to
        // that thread and may not outlast it.
        valueThere = StunAttributeSerializerUserName::Instance()->GetValue();
    });
    other.join();
    // Compares the addresses only; the other thread has ended, so there must not be dereferenced
    // here.
    EXPECT_NE(there, here);
    EXPECT_EQ(valueThere, "other");
    // The decode on the other thread left this thread's value alone, so two threads can decode the
    // same attribute type at once without mixing values.
    EXPECT_EQ(StunAttributeSerializerUserName::Instance()->GetValue(), "main");
}

TEST(StunVocabulary, StartsEmptyAndRegistersMethodsPerClass)
{
    StunVocabulary vocabulary;
    EXPECT_FALSE(vocabulary.IsKnownMethod(StunMessageMethod::Binding));
    EXPECT_FALSE(vocabulary.IsMethodAllowed(StunMessageMethod::Binding, StunMessageClass::Request));
    // An unregistered type yields a null pointer, which callers have to check before use.
    EXPECT_EQ(vocabulary.GetAttributeSerializer(StunAttributeType::UserName), nullptr);
    EXPECT_FALSE(vocabulary.IsKnownAttribute(StunAttributeType::UserName));

    // Registering a request also admits its success and error responses, but not an indication;
    // that takes AddIndicationMethod.
    vocabulary.AddRequestMethod(StunMessageMethod::Binding, 0);
    EXPECT_TRUE(vocabulary.IsMethodAllowed(StunMessageMethod::Binding, StunMessageClass::Request));
    EXPECT_TRUE(vocabulary.IsMethodAllowed(StunMessageMethod::Binding, StunMessageClass::SuccessResponse));
    EXPECT_TRUE(vocabulary.IsMethodAllowed(StunMessageMethod::Binding, StunMessageClass::ErrorResponse));
    EXPECT_FALSE(vocabulary.IsMethodAllowed(StunMessageMethod::Binding, StunMessageClass::Indication));

    vocabulary.AddIndicationMethod(StunMessageMethod::Data, 0);
    EXPECT_TRUE(vocabulary.IsKnownMethod(StunMessageMethod::Data));
    // The overload for a raw number answers for the same entry: 7 is the Data method just
    // registered.
    EXPECT_TRUE(vocabulary.IsKnownMethod(static_cast<std::uint16_t>(7)));
    EXPECT_TRUE(vocabulary.IsMethodAllowed(StunMessageMethod::Data, StunMessageClass::Indication));
    EXPECT_FALSE(vocabulary.IsMethodAllowed(StunMessageMethod::Data, StunMessageClass::Request));

    vocabulary.AddRequestMethod(StunMessageMethod::Allocate, 2);
    vocabulary.AddRequestMethod(StunMessageMethod::Allocate, 1);
    // Registering a method again replaces its value, so 1 wins over the earlier 2, and the
    // response class reports it too.
    EXPECT_EQ(vocabulary.GetMethodValue(StunMessageMethod::Allocate, StunMessageClass::SuccessResponse), 1u);
    // A class that was not registered reports 0, which is also a value that can be registered, as
    // Binding does above. Use IsMethodAllowed to tell the two apart.
    EXPECT_EQ(vocabulary.GetMethodValue(StunMessageMethod::Allocate, StunMessageClass::Indication), 0u);

    vocabulary.AddAttribute(boost::make_shared<StunAttributeSerializerFactory<StunAttributeSerializerUserName>>());
    EXPECT_TRUE(vocabulary.IsKnownAttribute(static_cast<std::uint16_t>(0x0006)));
    // The vocabulary holds the factory rather than a serializer, so the lookup returns the calling
    // thread's own instance.
    EXPECT_EQ(vocabulary.GetAttributeSerializer(StunAttributeType::UserName),
              StunAttributeSerializerUserName::Instance());
}

} // namespace
