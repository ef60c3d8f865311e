// The eight TURN attributes: the bytes each writes, what each accepts on receipt, and
// the text each prints in logs.

#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunTestBytes.h"
#include "Net/Stun/StunVocabulary.h"
#include "Net/Turn/StunAttributeSerializerChannelNumber.h"
#include "Net/Turn/StunAttributeSerializerConnectionId.h"
#include "Net/Turn/StunAttributeSerializerData.h"
#include "Net/Turn/StunAttributeSerializerLifetime.h"
#include "Net/Turn/StunAttributeSerializerRequestedAddressFamily.h"
#include "Net/Turn/StunAttributeSerializerRequestedTransport.h"
#include "Net/Turn/StunAttributeSerializerXorPeerAddress.h"
#include "Net/Turn/StunAttributeSerializerXorRelayedAddress.h"
#include "Net/Turn/TurnAttributes.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Turn;
using Tavrin::Testing::HexBytes;
using Tavrin::Testing::ToHex;
using Tavrin::Utility::MutableBufferDescriptor;

namespace {

// RFC 5769's sample header: cookie and transaction id, the XOR addresses' mask.
const char* const SampleHeader = "0101 0000 2112a442 b7e7a701bc34d686fa87dfae";

// A buffer of exactly header + value, so that the address sanitizer sees any read past
// the value.
struct Message
{
    // The header's length field stays 0 whatever value is appended; the serializers are told the
    // offset and length directly and do not depend on it.
    explicit Message(const std::string& valueHex) : bytes(HexBytes(SampleHeader))
    {
        const std::vector<std::uint8_t> value = HexBytes(valueHex);
        bytes.insert(bytes.end(), value.begin(), value.end());
    }

    // The value begins at offset 20, behind the header, and runs to the end of the buffer. A
    // serializer that keeps a view of the value, as DATA does, points into this object's bytes, so
    // the object must live as long as that value is used.
    bool Decode(IStunAttributeSerializer& serializer) { return serializer.Deserialize(View(), 20, bytes.size() - 20); }
    MutableBufferDescriptor View() { return MutableBufferDescriptor(bytes.data(), bytes.size()); }

    std::vector<std::uint8_t> bytes;
};

// What the serializer writes after the sample header; the filler shows any byte that
// it leaves unwritten.
std::string Encode(const IStunAttributeSerializer& serializer)
{
    // Two hex digits make one byte, so a size of 4 gives eight letters and 4 bytes of ee. A
    // reserved byte that the serializer forgot would come out as ee, not 00.
    Message message(std::string(2 * serializer.GetSerializedSize(), 'e'));
    serializer.Serialize(message.View(), 20);
    return ToHex(message.bytes.data() + 20, serializer.GetSerializedSize());
}

IPEndPoint Endpoint(const char* address, std::uint16_t port)
{
    return IPEndPoint(boost::asio::ip::make_address(address), port);
}

template <typename T>
T& Fresh()
{
    // Each case runs on a thread of its own, so it sees a fresh instance.
    return *T::Instance();
}

// One attribute value in its three forms: set in the object, as hexadecimal bytes on the wire and
// as log text.
struct RoundTrip
{
    const char* name;
    // A function and not a reference, because the instance belongs to the thread that asks for it:
    // it has to be fetched and set inside the case's own thread, not while the table is built.
    std::function<IStunAttributeSerializer&()> set;
    StunAttributeType type;
    const char* valueHex;
    const char* text;
};

TEST(TurnAttributeSerializers, SetValuesEncodeDecodeAndPrint)
{
    // The numbers are big-endian and the one-byte and two-byte values are followed by zero bytes
    // up to 4: 600 is 00000258, channel 0x7FFF is 7fff0000 and protocol 17 is 11000000. A family
    // or protocol without a name prints as its number, and even family 0 is valid once set.
    const RoundTrip cases[] = {
        {"channel number",
         [] () -> IStunAttributeSerializer& {
             auto& s = Fresh<StunAttributeSerializerChannelNumber>();
             s.SetChannelNumber(0x4000);
             return s;
         },
         StunAttributeType::ChannelNumber, "40000000", "ChannelNumber:16384"},
        {"last channel number",
         [] () -> IStunAttributeSerializer& {
             auto& s = Fresh<StunAttributeSerializerChannelNumber>();
             s.SetChannelNumber(0x7FFF);
             return s;
         },
         StunAttributeType::ChannelNumber, "7fff0000", "ChannelNumber:32767"},
        {"lifetime",
         [] () -> IStunAttributeSerializer& {
             auto& s = Fresh<StunAttributeSerializerLifetime>();
             s.SetValue(600);
             return s;
         },
         StunAttributeType::Lifetime, "00000258", "Lifetime:600"},
        {"largest lifetime",
         [] () -> IStunAttributeSerializer& {
             auto& s = Fresh<StunAttributeSerializerLifetime>();
             s.SetValue(0xFFFFFFFFu);
             return s;
         },
         StunAttributeType::Lifetime, "ffffffff", "Lifetime:4294967295"},
        {"connection id",
         [] () -> IStunAttributeSerializer& {
             auto& s = Fresh<StunAttributeSerializerConnectionId>();
             s.SetValue(0x01020304);
             return s;
         },
         StunAttributeType::ConnectionId, "01020304", "ConnectionId:16909060"},
        {"peer address IPv4",
         [] () -> IStunAttributeSerializer& {
             auto& s = Fresh<StunAttributeSerializerXorPeerAddress>();
             s.SetIPEndPoint(Endpoint("192.0.2.1", 3478));
             return s;
         },
         // X-Port 3478 ^ 0x2112, X-Address c0000201 ^ 2112a442.
         StunAttributeType::XorPeerAddress, "00012c84e112a643", "PeerAddress:192.0.2.1:3478"},
        {"peer address IPv6",
         [] () -> IStunAttributeSerializer& {
             auto& s = Fresh<StunAttributeSerializerXorPeerAddress>();
             // Port 1 ^ 0x2112 gives 2113. The first four address bytes 20010db8 ^ 2112a442 give
             // 0113a9fa. The middle bytes are zero and so show the transaction id itself, and the
             // final 1 turns its last byte ae into af.
             s.SetIPEndPoint(Endpoint("2001:db8::1", 1));
             return s;
         },
         // The address masked with the cookie and the transaction id.
         StunAttributeType::XorPeerAddress, "00022113" "0113a9fa" "b7e7a701" "bc34d686" "fa87dfaf",
         "PeerAddress:[2001:db8::1]:1"},
        {"relayed address",
         [] () -> IStunAttributeSerializer& {
             auto& s = Fresh<StunAttributeSerializerXorRelayedAddress>();
             // Port 49152 is c000, and c000 ^ 2112 gives e112; 7f000001 ^ 2112a442 gives 5e12a443.
             s.SetIPEndPoint(Endpoint("127.0.0.1", 49152));
             return s;
         },
         StunAttributeType::XorRelayedAddress, "0001e1125e12a443", "RelayedAddress:127.0.0.1:49152"},
        {"address family IPv4",
         [] () -> IStunAttributeSerializer& {
             auto& s = Fresh<StunAttributeSerializerRequestedAddressFamily>();
             s.SetFamily(1);
             return s;
         },
         StunAttributeType::RequestedAddressFamily, "01000000", "AddressFamily:IPv4"},
        {"address family IPv6",
         [] () -> IStunAttributeSerializer& {
             auto& s = Fresh<StunAttributeSerializerRequestedAddressFamily>();
             s.SetFamily(2);
             return s;
         },
         StunAttributeType::RequestedAddressFamily, "02000000", "AddressFamily:IPv6"},
        {"address family unknown",
         [] () -> IStunAttributeSerializer& {
             auto& s = Fresh<StunAttributeSerializerRequestedAddressFamily>();
             s.SetFamily(0);
             return s;
         },
         StunAttributeType::RequestedAddressFamily, "00000000", "AddressFamily:0"},
        {"transport UDP",
         [] () -> IStunAttributeSerializer& {
             auto& s = Fresh<StunAttributeSerializerRequestedTransport>();
             s.SetProtocol(17);
             return s;
         },
         StunAttributeType::RequestedTransport, "11000000", "Transport:Udp"},
        {"transport TCP",
         [] () -> IStunAttributeSerializer& {
             auto& s = Fresh<StunAttributeSerializerRequestedTransport>();
             s.SetProtocol(6);
             return s;
         },
         StunAttributeType::RequestedTransport, "06000000", "Transport:Tcp"},
        {"transport unknown",
         [] () -> IStunAttributeSerializer& {
             auto& s = Fresh<StunAttributeSerializerRequestedTransport>();
             s.SetProtocol(99);
             return s;
         },
         StunAttributeType::RequestedTransport, "63000000", "Transport:99"},
    };
    for (const RoundTrip& c : cases)
    {
        // Joined before the next case starts, so the cases run one after another and the capture
        // of c by reference stays good.
        std::thread([&c] {
            // The setter runs here, on the new thread, so the value is set on the same instance
            // that the checks below read.
            IStunAttributeSerializer& serializer = c.set();
            EXPECT_EQ(serializer.GetType(), c.type) << c.name;
            EXPECT_TRUE(serializer.IsValid()) << c.name;
            const std::string written = Encode(serializer);
            EXPECT_EQ(written, c.valueHex) << c.name;
            EXPECT_EQ(serializer.ToString(), c.text) << c.name;

            // What was written reads back to the same text.
            Message received(written);
            // Decoding goes into the instance that was just set. The checks after it show that a
            // receive leaves it valid and that the bytes carry the whole value.
            EXPECT_TRUE(received.Decode(serializer)) << c.name;
            EXPECT_TRUE(serializer.IsValid()) << c.name;
            EXPECT_EQ(serializer.ToString(), c.text) << c.name;
        }).join();
    }
}

TEST(TurnAttributeSerializers, FreshInstancesAreNotValid)
{
    // The other tests set and decode on the main thread's instances, which keep their state from
    // test to test. A new thread has instances that nothing has touched, whatever order the tests
    // run in.
    std::thread([] {
        EXPECT_FALSE(StunAttributeSerializerChannelNumber::Instance()->IsValid());
        EXPECT_FALSE(StunAttributeSerializerLifetime::Instance()->IsValid());
        EXPECT_FALSE(StunAttributeSerializerXorPeerAddress::Instance()->IsValid());
        EXPECT_FALSE(StunAttributeSerializerData::Instance()->IsValid());
        EXPECT_FALSE(StunAttributeSerializerXorRelayedAddress::Instance()->IsValid());
        EXPECT_FALSE(StunAttributeSerializerRequestedAddressFamily::Instance()->IsValid());
        EXPECT_FALSE(StunAttributeSerializerRequestedTransport::Instance()->IsValid());
        EXPECT_FALSE(StunAttributeSerializerConnectionId::Instance()->IsValid());
    }).join();
}

// A value that must be refused, paired with a good one for the same attribute.
struct Malformed
{
    const char* name;
    // A plain function pointer, so that the table can name the attribute by type and the instance
    // is fetched only when the case runs.
    IStunAttributeSerializer* (*serializer)();
    const char* validHex; // accepted first, so that a refusal is seen to clear valid
    const char* valueHex;
};

// Gives the instances of different types one common signature, which lets their addresses stand in
// one table.
template <typename T>
IStunAttributeSerializer* InstanceOf()
{
    return T::Instance();
}

TEST(TurnAttributeSerializers, MalformedValuesAreRefusedAndLeaveTheInstanceNotValid)
{
    // The fixed attributes take exactly 4 bytes: shorter and longer values are both refused, even
    // when the first bytes alone would make a good value. An address must agree with its family
    // byte, 8 bytes for family 1 and 20 for family 2, and other families are refused. The values
    // of 0 and 1 byte are too short to hold a family at all.
    const Malformed cases[] = {
        {"channel number of 2", &InstanceOf<StunAttributeSerializerChannelNumber>, "40000000", "4000"},
        {"channel number of 8", &InstanceOf<StunAttributeSerializerChannelNumber>, "40000000", "4000000000000000"},
        {"channel number of 0", &InstanceOf<StunAttributeSerializerChannelNumber>, "40000000", ""},
        {"lifetime of 2", &InstanceOf<StunAttributeSerializerLifetime>, "00000258", "0258"},
        {"lifetime of 8", &InstanceOf<StunAttributeSerializerLifetime>, "00000258", "0000025800000258"},
        {"connection id of 2", &InstanceOf<StunAttributeSerializerConnectionId>, "00000001", "0001"},
        {"connection id of 8", &InstanceOf<StunAttributeSerializerConnectionId>, "00000001", "0000000100000001"},
        {"family of 2", &InstanceOf<StunAttributeSerializerRequestedAddressFamily>, "01000000", "0100"},
        {"family of 8", &InstanceOf<StunAttributeSerializerRequestedAddressFamily>, "01000000", "0100000000000000"},
        {"transport of 2", &InstanceOf<StunAttributeSerializerRequestedTransport>, "11000000", "1100"},
        {"transport of 8", &InstanceOf<StunAttributeSerializerRequestedTransport>, "11000000", "1100000000000000"},
        {"transport of 3", &InstanceOf<StunAttributeSerializerRequestedTransport>, "11000000", "110000"},
        {"peer family 1 with 20", &InstanceOf<StunAttributeSerializerXorPeerAddress>, "00012c84e112a643",
         "00012c84e112a643000000000000000000000000"},
        {"peer family 2 with 8", &InstanceOf<StunAttributeSerializerXorPeerAddress>, "00012c84e112a643",
         "00022c84e112a643"},
        {"peer family 3", &InstanceOf<StunAttributeSerializerXorPeerAddress>, "00012c84e112a643", "00032c84e112a643"},
        {"peer of 1 byte", &InstanceOf<StunAttributeSerializerXorPeerAddress>, "00012c84e112a643", "00"},
        {"peer of 0 bytes", &InstanceOf<StunAttributeSerializerXorPeerAddress>, "00012c84e112a643", ""},
        {"relayed family 1 with 20", &InstanceOf<StunAttributeSerializerXorRelayedAddress>, "0001e1125e12a443",
         "0001e1125e12a443000000000000000000000000"},
        {"relayed family 2 with 8", &InstanceOf<StunAttributeSerializerXorRelayedAddress>, "0001e1125e12a443",
         "0002e1125e12a443"},
        {"relayed family 0", &InstanceOf<StunAttributeSerializerXorRelayedAddress>, "0001e1125e12a443",
         "0000e1125e12a443"},
    };
    for (const Malformed& c : cases)
    {
        // The cases share the main thread's instances, so one case starts with what the last one
        // left there.
        IStunAttributeSerializer& serializer = *c.serializer();
        Message valid(c.validHex);
        // Stops the test when the good value is refused, because the checks that follow would then
        // pass without showing that a refusal clears anything.
        ASSERT_TRUE(valid.Decode(serializer)) << c.name;
        Message malformed(c.valueHex);
        EXPECT_FALSE(malformed.Decode(serializer)) << c.name;
        EXPECT_FALSE(serializer.IsValid()) << c.name;
    }
}

TEST(TurnAttributeSerializers, ReservedBytesAreNotLookedAtOnReceipt)
{
    StunAttributeSerializerChannelNumber& channel = *StunAttributeSerializerChannelNumber::Instance();
    // The channel number is the first two bytes, 4001, which is 16385; abcd lies in the reserved
    // half.
    Message number("4001abcd");
    EXPECT_TRUE(number.Decode(channel));
    EXPECT_EQ(channel.ToString(), "ChannelNumber:16385");
    // Written back with the reserved bytes zero.
    EXPECT_EQ(Encode(channel), "40010000");

    StunAttributeSerializerRequestedTransport& transport = *StunAttributeSerializerRequestedTransport::Instance();
    // Only the first byte counts, 11 for protocol 17; the three bytes behind it come back as zero
    // when encoded.
    Message protocol("11ffffff");
    EXPECT_TRUE(protocol.Decode(transport));
    EXPECT_EQ(Encode(transport), "11000000");

    // The address's first byte is reserved as well.
    StunAttributeSerializerXorPeerAddress& peer = *StunAttributeSerializerXorPeerAddress::Instance();
    // The family is read from the second byte, 01, so ff in front of it changes nothing. The rest
    // is the masked form of the endpoint expected below.
    Message address("ff012c84e112a643");
    EXPECT_TRUE(address.Decode(peer));
    EXPECT_EQ(peer.GetIPEndPoint(), Endpoint("192.0.2.1", 3478));
}

TEST(TurnAttributeSerializers, DataIsAViewOfTheMessageOfAnyLength)
{
    StunAttributeSerializerData& data = *StunAttributeSerializerData::Instance();
    // An empty value starts right at the end of the 20-byte buffer, so nothing may be read there.
    // It counts as a value received, not as a missing one.
    Message empty("");
    EXPECT_TRUE(empty.Decode(data));
    EXPECT_TRUE(data.IsValid());
    EXPECT_EQ(data.GetSerializedSize(), 0u);
    EXPECT_EQ(data.ToString(), "Data:0");

    Message five("68656c6c6f");
    EXPECT_TRUE(five.Decode(data));
    // The size is that of the value alone; padding is left to the message that carries it.
    EXPECT_EQ(data.GetSerializedSize(), 5u);
    EXPECT_EQ(data.ToString(), "Data:5");
    // No copy: the value lies in the received buffer.
    EXPECT_EQ(data.GetBuffer().data, five.bytes.data());
    // The buffer is the whole message and the offset leads to the value, so a reader has to add
    // the two: byte 20 is the h of hello.
    EXPECT_EQ(data.GetOffset(), 20u);
}

TEST(TurnAttributeSerializers, MessagesCarryTheAttributesWithTheirPadding)
{
    const StunTransactionId id(HexBytes("b7e7a701bc34d686fa87dfae").data());
    // A fixed transaction id keeps the masked address bytes the same in every run.
    const IStunMessagePtr message =
        boost::make_shared<StunMessage>(StunMessageClass::Indication, StunMessageMethod::Send, id, 0);

    StunAttributeSerializerXorPeerAddress& peer = *StunAttributeSerializerXorPeerAddress::Instance();
    peer.SetIPEndPoint(Endpoint("192.0.2.1", 3478));
    message->AddAttribute(peer);
    // Five bytes, so that the attribute needs 3 bytes of padding to reach the next multiple of 4.
    std::uint8_t payload[] = {'h', 'e', 'l', 'l', 'o'};
    StunAttributeSerializerData& data = *StunAttributeSerializerData::Instance();
    data.SetValue(MutableBufferDescriptor(payload, sizeof payload), 0, sizeof payload);
    message->AddAttribute(data);

    const Tavrin::Utility::ConstBufferDescriptor wire = message->GetWireBytes();
    // Header, XOR-PEER-ADDRESS (4 + 8), DATA (4 + 5 padded to 8).
    ASSERT_EQ(wire.size, 20u + 12u + 12u);
    // Offset 32 is behind the 20-byte header and the 12-byte peer address. The attribute's length
    // field says 0005, the size without padding, and three zero bytes follow the data.
    EXPECT_EQ(ToHex(wire.data + 32, 12), "00130005" "68656c6c6f000000");

    // A copy of the wire bytes, read back as a received message: the same values.
    const std::vector<std::uint8_t> bytes(wire.data, wire.data + wire.size);
    StunMessage received(bytes.data(), 0, bytes.size());
    // Overwrites the address set above, so that the check below can only pass with an address read
    // from the message.
    peer.SetIPEndPoint(Endpoint("0.0.0.0", 0));
    ASSERT_TRUE(received.GetAttribute(peer));
    EXPECT_EQ(peer.GetIPEndPoint(), Endpoint("192.0.2.1", 3478));
    ASSERT_TRUE(received.GetAttribute(data));
    ASSERT_EQ(data.GetSerializedSize(), 5u);
    // The data is a view into the received message's bytes, found by buffer plus offset, so bytes
    // must still exist here.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.GetBuffer().data + data.GetOffset()), 5), "hello");
}

TEST(TurnAttributeSerializers, IPv6PeerDependsOnTheTransactionId)
{
    // The same peer in two messages of different ids: different bytes, the same peer.
    StunAttributeSerializerXorPeerAddress& peer = *StunAttributeSerializerXorPeerAddress::Instance();
    const IPEndPoint endpoint = Endpoint("2001:db8::1", 1);
    std::string first;
    // The ids differ almost everywhere, and the second is nearly all zeros, so it leaves most of
    // the address bytes it masks as they are.
    for (const char* idHex : {"b7e7a701bc34d686fa87dfae", "000000000000000000000001"})
    {
        const StunTransactionId id(HexBytes(idHex).data());
        StunMessage message(StunMessageClass::Indication, StunMessageMethod::Send, id, 0);
        peer.SetIPEndPoint(endpoint);
        message.AddAttribute(peer);
        const Tavrin::Utility::ConstBufferDescriptor wire = message.GetWireBytes();
        // The value starts at 24, after the 20-byte header and the 4 bytes of attribute type and
        // length, and is 20 bytes long: 4 with the family and port, 16 of address.
        const std::string value = ToHex(wire.data + 24, 20);
        // The first round only keeps its bytes; the second compares with them. The port and the
        // first four address bytes are masked by the cookie and are equal in both, so the
        // difference comes from the last 12 bytes.
        if (first.empty())
            first = value;
        else
            EXPECT_NE(value, first);
        const std::vector<std::uint8_t> bytes(wire.data, wire.data + wire.size);
        StunMessage received(bytes.data(), 0, bytes.size());
        // Clears the shared instance, which still holds the endpoint set for sending; otherwise a
        // read that changed nothing would pass.
        peer.SetIPEndPoint(Endpoint("::", 0));
        ASSERT_TRUE(received.GetAttribute(peer)) << idHex;
        EXPECT_EQ(peer.GetIPEndPoint(), endpoint) << idHex;
    }
}

TEST(TurnAttributeSerializers, VocabularyKnowsAllEightAfterAddTurnAttributes)
{
    const IStunVocabularyPtr vocabulary = boost::make_shared<StunVocabulary>();
    const StunAttributeType types[] = {
        StunAttributeType::ChannelNumber,     StunAttributeType::Lifetime,
        StunAttributeType::XorPeerAddress,    StunAttributeType::Data,
        StunAttributeType::XorRelayedAddress, StunAttributeType::RequestedAddressFamily,
        StunAttributeType::RequestedTransport, StunAttributeType::ConnectionId,
    };
    // Checked before the call as well, so that the later result is known to come from
    // AddTurnAttributes and not from the vocabulary's own contents.
    for (StunAttributeType type : types)
        EXPECT_FALSE(vocabulary->IsKnownAttribute(type)) << static_cast<int>(type);
    AddTurnAttributes(*vocabulary);
    for (StunAttributeType type : types)
    {
        // Ends the test on an unknown type, since the next line uses the serializer that the
        // vocabulary returns for it.
        ASSERT_TRUE(vocabulary->IsKnownAttribute(type)) << static_cast<int>(type);
        // Catches a serializer registered under another attribute's type, which the check for a
        // known type alone would let through.
        EXPECT_EQ(vocabulary->GetAttributeSerializer(type)->GetType(), type);
    }
}

} // namespace
