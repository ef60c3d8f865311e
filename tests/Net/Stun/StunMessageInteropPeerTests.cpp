// Messages checked both ways with Debian's python3-aioice: what we build verifies in
// aioice.stun.parse_message with the integrity key, and what aioice builds verifies
// here.

#include "Net/Stun/StunMessage.h"

#include "Net/Stun/StunAttributeSerializerIceControlling.h"
#include "Net/Stun/StunAttributeSerializerPriority.h"
#include "Net/Stun/StunAttributeSerializerUseCandidate.h"
#include "Net/Stun/StunAttributeSerializerUserName.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Stun/StunFingerprintHelper.h"
#include "Net/Stun/StunMessageIntegrityHelper.h"
#include "Net/Stun/StunPacket.h"
#include "Net/Stun/StunTestBytes.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/TemporaryFile.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <sstream>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Stun;
using namespace Tavrin::Testing;

namespace {

// Used on both sides: as the script's argument and as the raw bytes of the integrity key here. It
// goes onto the command line without quotes, so it must not contain spaces or shell characters.
const std::string Key = "pR1sw0rdFr0mThePeer";

// "parse <hex>": parse and verify ours, print the attributes; "build": print a
// Binding request and a success response of aioice's own, signed with the key.
const char* const Script = R"(
import sys
from collections import OrderedDict
from aioice import stun
key = sys.argv[1].encode()
for line in sys.stdin.read().splitlines():
    words = line.split()
    if words[0] == 'parse':
        message = stun.parse_message(bytes.fromhex(words[1]), integrity_key=key)
        attributes = message.attributes
        print('%s %s %s %s %d %s %s' % (message.message_method.name, message.message_class.name,
              message.transaction_id.hex(), attributes['USERNAME'], attributes['PRIORITY'],
              attributes['ICE-CONTROLLING'], 'USE-CANDIDATE' in attributes))
    elif words[0] == 'build':
        request = stun.Message(stun.Method.BINDING, stun.Class.REQUEST,
                               transaction_id=bytes.fromhex('00112233445566778899aabb'))
        request.attributes['USERNAME'] = 'rfrag:lfrag'
        request.attributes['PRIORITY'] = 1853824767
        request.attributes['ICE-CONTROLLED'] = 5
        request.add_message_integrity(key)
        print(bytes(request).hex())
        response = stun.Message(stun.Method.BINDING, stun.Class.RESPONSE,
                                transaction_id=bytes.fromhex('00112233445566778899aabb'))
        response.attributes['XOR-MAPPED-ADDRESS'] = ('2001:db8::7', 40000)
        response.add_message_integrity(key)
        print(bytes(response).hex())
)";

// Runs the script once with the whole input and returns its output split into lines. A newline at
// the end adds no empty entry, so the number of entries equals the number of printed lines.
std::vector<std::string> RunScript(const std::string& input)
{
    // Has to stay in scope until the program has finished, because Python reads the script from
    // this path.
    TemporaryFile script(Script);
    const std::string output = RunProgram(PythonWithModules({"aioice"}) + " '" + script.Path() + "' " + Key, input);
    std::vector<std::string> lines;
    std::istringstream stream(output);
    std::string line;
    while (std::getline(stream, line))
        lines.push_back(line);
    return lines;
}

// Builds a signed request with a fingerprint. The attribute serializers are shared instances that
// hold one value at a time, so each value is set directly before its attribute is added; a later
// call overwrites it.
IStunMessagePtr BuildIceRequest(std::uint64_t tieBreaker, bool useCandidate)
{
    const IStunMessagePtr message = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Binding);
    StunAttributeSerializerUserName::Instance()->SetValue("lfrag:rfrag");
    message->AddAttribute(*StunAttributeSerializerUserName::Instance());
    Ice::StunAttributeSerializerPriority::Instance()->SetValue(1853824767);
    message->AddAttribute(*Ice::StunAttributeSerializerPriority::Instance());
    Ice::StunAttributeSerializerIceControlling::Instance()->SetValue(tieBreaker);
    message->AddAttribute(*Ice::StunAttributeSerializerIceControlling::Instance());
    if (useCandidate)
        message->AddAttribute(*Ice::StunAttributeSerializerUseCandidate::Instance());
    // Integrity covers what stands before it, so the attributes above have to be complete by now.
    // The fingerprint comes last because its checksum also covers the integrity attribute.
    StunMessageIntegrityHelper::Instance()->AddMessageIntegrity(
        message, Tavrin::Utility::ConstBufferDescriptor(Key.data(), Key.size()));
    StunFingerprintHelper::Instance()->AddFingerprint(message);
    return message;
}

std::string Hex(const IStunMessagePtr& message)
{
    const Tavrin::Utility::ConstBufferDescriptor wire = message->GetWireBytes();
    return ToHex(wire.data, wire.size);
}

// Both directions share one run of the script. The two requests differ in the tie-breaker and in
// USE-CANDIDATE, so the flag is seen both absent and present.
TEST(StunMessageInterop, OurMessagesVerifyInAioiceAndTheirsInOurs)
{
    const IStunMessagePtr plain = BuildIceRequest(0x0123456789abcdefULL, false);
    const IStunMessagePtr nominating = BuildIceRequest(42, true);
    // Each parse prints one line and build prints two, which makes four: our two requests as
    // aioice read them, then its request and its response in hexadecimal.
    const std::vector<std::string> lines =
        RunScript("parse " + Hex(plain) + "\nparse " + Hex(nominating) + "\nbuild\n");
    // Ends the test if a line is missing, since the code below indexes up to lines[3]. A parse
    // line is printed only after parse_message has returned, so a message it rejects with an
    // exception shows up here.
    ASSERT_EQ(lines.size(), 4u);
    // A transaction id is 12 bytes. It is compared as text with the output of Python's hex(),
    // which uses lower-case digits.
    const std::string idPlain = ToHex(plain->GetTransactionId().GetData(), 12);
    const std::string idNominating = ToHex(nominating->GetTransactionId().GetData(), 12);
    // 81985529216486895 is 0x0123456789abcdef in decimal. Its eight bytes all differ, so a value
    // read in the wrong byte order would not match.
    EXPECT_EQ(lines[0], "BINDING REQUEST " + idPlain + " lfrag:rfrag 1853824767 81985529216486895 False");
    EXPECT_EQ(lines[1], "BINDING REQUEST " + idNominating + " lfrag:rfrag 1853824767 42 True");

    const Tavrin::Utility::ConstBufferDescriptor key(Key.data(), Key.size());
    // Entries 2 and 3 are the request and the response built by aioice; both must pass the same
    // checks.
    for (std::size_t i = 2; i < 4; ++i)
    {
        const std::vector<std::uint8_t> theirs = HexBytes(lines[i]);
        const std::size_t accepted =
            IsStunPacket(Tavrin::Utility::ConstBufferDescriptor(theirs.data(), theirs.size()), 0, theirs.size(), true);
        // The packet check returns the length it accepted, which must be the whole input; the
        // message is then built from that length.
        ASSERT_EQ(accepted, theirs.size()) << lines[i];
        const IStunMessagePtr received = boost::make_shared<StunMessage>(theirs.data(), 0, accepted);
        EXPECT_TRUE(StunMessageIntegrityHelper::Instance()->VerifyMessageIntegrity(received, key));
        // A second key has to fail, which shows that the verification above depends on the key and
        // does not accept every message.
        EXPECT_FALSE(StunMessageIntegrityHelper::Instance()->VerifyMessageIntegrity(
            received, Tavrin::Utility::ConstBufferDescriptor("other", 5)));
        // Our own text form uses upper-case digits, unlike the hexadecimal in the script.
        EXPECT_EQ(received->GetTransactionId().ToString(), "00112233445566778899AABB");
    }
    const std::vector<std::uint8_t> response = HexBytes(lines[3]);
    const IStunMessagePtr received = boost::make_shared<StunMessage>(response.data(), 0, response.size());
    EXPECT_EQ(received->GetClass(), StunMessageClass::SuccessResponse);
    // GetAttribute leaves the decoded value in the shared serializer, where the next line reads
    // it. Without the attribute that line would read whatever the instance held before, so the
    // test stops here.
    ASSERT_TRUE(received->GetAttribute(*StunAttributeSerializerXorMappedAddress::Instance()));
    // An IPv6 address is masked with the transaction id as well as the fixed cookie, so a correct
    // address shows that both were applied in the same order on the two sides.
    EXPECT_EQ(StunAttributeSerializerXorMappedAddress::Instance()->GetIPEndPoint().ToString(), "[2001:db8::7]:40000");
}

} // namespace
