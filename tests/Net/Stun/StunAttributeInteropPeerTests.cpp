// Attribute values compared byte for byte with what Debian's python3-aioice encodes
// for the same values.

#include "Net/Stun/StunAttributeSerializerErrorCode.h"

#include "Net/Stun/StunAttributeSerializerFingerprint.h"
#include "Net/Stun/StunAttributeSerializerIceControlled.h"
#include "Net/Stun/StunAttributeSerializerIceControlling.h"
#include "Net/Stun/StunAttributeSerializerMappedAddress.h"
#include "Net/Stun/StunAttributeSerializerMessageIntegrity.h"
#include "Net/Stun/StunAttributeSerializerNonce.h"
#include "Net/Stun/StunAttributeSerializerPriority.h"
#include "Net/Stun/StunAttributeSerializerRealm.h"
#include "Net/Stun/StunAttributeSerializerSoftware.h"
#include "Net/Stun/StunAttributeSerializerUseCandidate.h"
#include "Net/Stun/StunAttributeSerializerUserName.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Stun/StunTestBytes.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/TemporaryFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Stun;
using Tavrin::Testing::HexBytes;
using Tavrin::Testing::ToHex;

namespace {

// Twelve bytes as hexadecimal. The same text goes into the message header built here and into the
// script's argument, because an IPv6 XOR address is masked with the cookie followed by this id;
// two different ids would make that case differ.
const char* const TransactionIdHex = "b7e7a701bc34d686fa87dfae";

// Reads "NAME|python literal" lines and prints the value aioice packs for each.
const char* const Script = R"(
import sys
from aioice import stun
tid = bytes.fromhex(sys.argv[1])
for line in sys.stdin.read().splitlines():
    name, literal = line.split('|', 1)
    entry = stun.ATTRIBUTES_BY_NAME[name]
    value = eval(literal)
    if entry[2] == stun.pack_xor_address:
        packed = entry[2](value, tid)
    else:
        packed = entry[2](value)
    print(packed.hex())
)";

// One attribute value stated twice, once for Python and once for the C++ serializer. The two must
// be kept in step by hand, since nothing derives one from the other.
struct Case
{
    // Key into aioice's ATTRIBUTES_BY_NAME, so it must be spelled as aioice spells it. Names may
    // repeat across cases.
    const char* name;
    // A Python expression that the script evaluates. It has to stay on one line because the script
    // takes one case per line.
    const char* literal;
    // Loads the value into the thread's shared serializer and returns a reference to it. The test
    // calls it twice per case, and cases of the same type reuse one object, so the value must be
    // encoded before the next case is set.
    std::function<IStunAttributeSerializer&()> set;
};

// The address text decides between IPv4 and IPv6; make_address throws if it cannot parse the text.
IPEndPoint Endpoint(const char* address, std::uint16_t port)
{
    return IPEndPoint(boost::asio::ip::make_address(address), port);
}

// Overwrites whatever endpoint the shared instance held. The returned reference stays usable after
// the call because the object belongs to Instance(), not to this function.
template <typename T>
T& WithEndpoint(const char* address, std::uint16_t port)
{
    T& serializer = *T::Instance();
    serializer.SetIPEndPoint(Endpoint(address, port));
    return serializer;
}

// V is deduced from the argument, which is why callers wrap literals in std::string or add a u or
// ULL suffix: the type is fixed before SetValue sees it.
template <typename T, typename V>
T& WithValue(const V& value)
{
    T& serializer = *T::Instance();
    serializer.SetValue(value);
    return serializer;
}

// Kept at namespace scope so that a descriptor pointing here is still valid after the lambda that
// made it has returned. The bytes repeat the hexadecimal in the MESSAGE-INTEGRITY literal.
std::uint8_t g_integrity[20] = {0x2e, 0x13, 0x1a, 0x5f, 0xb2, 0x10, 0x81, 0x2f, 0x5c, 0x6e,
                                0x12, 0x12, 0x3f, 0x2b, 0x44, 0x41, 0x6a, 0x5e, 0xc0, 0x13};
// The number 0xc07d4c96 with its most significant byte first, as it goes on the wire.
std::uint8_t g_fingerprint[4] = {0xc0, 0x7d, 0x4c, 0x96};

TEST(StunAttributeInterop, ValuesEncodeAsAioiceEncodesThem)
{
    // Output is matched to cases by position, so the script must print exactly one line per entry,
    // in this order.
    const Case cases[] = {
        {"MAPPED-ADDRESS", "('192.0.2.1', 32853)",
         []() -> IStunAttributeSerializer& {
             return WithEndpoint<StunAttributeSerializerMappedAddress>("192.0.2.1", 32853);
         }},
        {"MAPPED-ADDRESS", "('2001:db8::ff00:42:8329', 1)",
         []() -> IStunAttributeSerializer& {
             return WithEndpoint<StunAttributeSerializerMappedAddress>("2001:db8::ff00:42:8329", 1);
         }},
        {"XOR-MAPPED-ADDRESS", "('192.0.2.1', 32853)",
         []() -> IStunAttributeSerializer& {
             // Port 32853 is 0x8055, and 0x8055 ^ 0x2112 gives a147. The address c0000201 ^
             // 2112a442 gives e112a643, so the value is 0001a147e112a643.
             return WithEndpoint<StunAttributeSerializerXorMappedAddress>("192.0.2.1", 32853);
         }},
        {"XOR-MAPPED-ADDRESS", "('10.255.0.7', 65535)",
         []() -> IStunAttributeSerializer& {
             // With port bits all set, the XOR inverts the mask: ffff ^ 2112 is deed.
             return WithEndpoint<StunAttributeSerializerXorMappedAddress>("10.255.0.7", 65535);
         }},
        {"XOR-MAPPED-ADDRESS", "('2001:db8:1234:5678:11:2233:4455:6677', 32853)",
         []() -> IStunAttributeSerializer& {
             // Here the mask runs past the cookie into the transaction id, so this case also
             // checks that the serializer reads the id from the header in front of the value.
             return WithEndpoint<StunAttributeSerializerXorMappedAddress>("2001:db8:1234:5678:11:2233:4455:6677",
                                                                          32853);
         }},
        {"USERNAME", "'evtj:h6vY'",
         []() -> IStunAttributeSerializer& {
             return WithValue<StunAttributeSerializerUserName>(std::string("evtj:h6vY"));
         }},
        {"USERNAME", "'\\u30de\\u30c8\\u30ea\\u30c3\\u30af\\u30b9'",
         []() -> IStunAttributeSerializer& {
             return WithValue<StunAttributeSerializerUserName>(
                 std::string("\xe3\x83\x9e\xe3\x83\x88\xe3\x83\xaa\xe3\x83\x83\xe3\x82\xaf\xe3\x82\xb9"));
         }},
        {"REALM", "'example.org'",
         []() -> IStunAttributeSerializer& {
             return WithValue<StunAttributeSerializerRealm>(std::string("example.org"));
         }},
        {"NONCE", "b'f//499k954d6OL34oL9FSTvy64sA'",
         []() -> IStunAttributeSerializer& {
             return WithValue<StunAttributeSerializerNonce>(std::string("f//499k954d6OL34oL9FSTvy64sA"));
         }},
        {"SOFTWARE", "'Tavrin STUN V1.0 C++'",
         []() -> IStunAttributeSerializer& {
             return WithValue<StunAttributeSerializerSoftware>(std::string("Tavrin STUN V1.0 C++"));
         }},
        {"ERROR-CODE", "(401, 'Unauthorized')",
         []() -> IStunAttributeSerializer& {
             StunAttributeSerializerErrorCode& error = *StunAttributeSerializerErrorCode::Instance();
             // Only the number is set. The reason phrase comes from the serializer's own table, so
             // that table has to agree with the phrase in the literal.
             error.SetErrorCode(401);
             return error;
         }},
        {"ERROR-CODE", "(438, 'Stale Nonce')",
         []() -> IStunAttributeSerializer& {
             StunAttributeSerializerErrorCode& error = *StunAttributeSerializerErrorCode::Instance();
             // 438 is split into class 4 and number 38, which gives the bytes 04 26 before the
             // phrase.
             error.SetErrorCode(438);
             return error;
         }},
        {"PRIORITY", "0x6e0001ff",
         []() -> IStunAttributeSerializer& { return WithValue<Ice::StunAttributeSerializerPriority>(0x6e0001ffu); }},
        {"USE-CANDIDATE", "None",
         []() -> IStunAttributeSerializer& { return *Ice::StunAttributeSerializerUseCandidate::Instance(); }},
        {"ICE-CONTROLLED", "0x932ff9b151263b36",
         []() -> IStunAttributeSerializer& {
             return WithValue<Ice::StunAttributeSerializerIceControlled>(0x932ff9b151263b36ULL);
         }},
        {"ICE-CONTROLLING", "0x0102030405060708",
         []() -> IStunAttributeSerializer& {
             return WithValue<Ice::StunAttributeSerializerIceControlling>(0x0102030405060708ULL);
         }},
        {"MESSAGE-INTEGRITY", "bytes.fromhex('2e131a5fb210812f5c6e12123f2b44416a5ec013')",
         []() -> IStunAttributeSerializer& {
             StunAttributeSerializerMessageIntegrity& integrity = *StunAttributeSerializerMessageIntegrity::Instance();
             // The offset is 0 because this buffer holds the value alone, with no message header
             // before it.
             integrity.SetValue(Tavrin::Utility::MutableBufferDescriptor(g_integrity, sizeof g_integrity), 0);
             return integrity;
         }},
        {"FINGERPRINT", "0xc07d4c96",
         []() -> IStunAttributeSerializer& {
             StunAttributeSerializerFingerprint& fingerprint = *StunAttributeSerializerFingerprint::Instance();
             fingerprint.SetValue(Tavrin::Utility::MutableBufferDescriptor(g_fingerprint, sizeof g_fingerprint), 0);
             return fingerprint;
         }},
    };

    std::string input;
    std::vector<std::string> ours;
    for (const Case& c : cases)
    {
        // The script splits at the first bar only, so a literal may itself contain one.
        input += std::string(c.name) + "|" + c.literal + "\n";
        IStunAttributeSerializer& serializer = c.set();
        // A message header that carries the transaction id the script masks with.
        std::vector<std::uint8_t> message = HexBytes(std::string("0101 0000 2112a442 ") + TransactionIdHex);
        // The header is 20 bytes: 8 written out above plus the 12-byte id. The value follows it
        // directly, with no attribute type or length between them.
        message.resize(20 + serializer.GetSerializedSize());
        serializer.Serialize(Tavrin::Utility::MutableBufferDescriptor(message.data(), message.size()), 20);
        // Only the value is compared, without padding: the nine-byte user name gives 18
        // hexadecimal digits.
        ours.push_back(ToHex(message.data() + 20, serializer.GetSerializedSize()));

        // And what we wrote reads back to the value we set.
        IStunAttributeSerializer& again = c.set();
        // The last argument is the length of the value alone; for USE-CANDIDATE it is 0 and the
        // offset equals the end of the buffer.
        EXPECT_TRUE(again.Deserialize(Tavrin::Utility::MutableBufferDescriptor(message.data(), message.size()), 20,
                                      message.size() - 20))
            << c.name;
    }

    Tavrin::Testing::TemporaryFile script(Script);
    // One Python process handles the whole table. The id becomes sys.argv[1] and the cases arrive
    // on stdin.
    const std::string output =
        Tavrin::Testing::RunProgram(Tavrin::Testing::PythonWithModules({"aioice"}) + " '" + script.Path() + "' " +
                                        TransactionIdHex,
                                    input);
    std::istringstream lines(output);
    std::string line;
    std::size_t i = 0;
    // USE-CANDIDATE packs to nothing and prints an empty line, which getline still delivers, so it
    // keeps its place in the count.
    while (std::getline(lines, line))
    {
        // Stops before ours[i] and cases[i] would be read out of range if the script prints too
        // many lines.
        ASSERT_LT(i, ours.size());
        EXPECT_EQ(ours[i], line) << cases[i].name << " " << cases[i].literal;
        ++i;
    }
    // Catches the opposite case: a script that stops early leaves i short, and the loop alone
    // would not notice.
    EXPECT_EQ(i, ours.size());
}

} // namespace
