// TURN messages built with our attributes, read by Debian's python3-aioice
// (aioice.stun.parse_message). aioice knows CHANNEL-NUMBER, LIFETIME, the two XOR
// addresses and REQUESTED-TRANSPORT; DATA, REQUESTED-ADDRESS-FAMILY and CONNECTION-ID
// it skips by their length and padding, so an attribute after them reads right only
// when those were written right.

#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunTestBytes.h"
#include "Net/Turn/StunAttributeSerializerChannelNumber.h"
#include "Net/Turn/StunAttributeSerializerConnectionId.h"
#include "Net/Turn/StunAttributeSerializerData.h"
#include "Net/Turn/StunAttributeSerializerLifetime.h"
#include "Net/Turn/StunAttributeSerializerRequestedAddressFamily.h"
#include "Net/Turn/StunAttributeSerializerRequestedTransport.h"
#include "Net/Turn/StunAttributeSerializerXorPeerAddress.h"
#include "Net/Turn/StunAttributeSerializerXorRelayedAddress.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/TemporaryFile.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Turn;
using namespace Tavrin::Testing;

namespace {

// One message in hexadecimal per line; prints its method and its attributes as
// aioice decodes them, in message order.
const char* const Script = R"(
import sys
from aioice import stun
for line in sys.stdin.read().splitlines():
    message = stun.parse_message(bytes.fromhex(line))
    parts = [message.message_method.name]
    for name, value in message.attributes.items():
        parts.append('%s=%r' % (name, value))
    print(' '.join(parts))
)";

// Takes the address as text, IPv4 or IPv6; make_address throws on text that is neither.
IPEndPoint Endpoint(const char* address, std::uint16_t port)
{
    return IPEndPoint(boost::asio::ip::make_address(address), port);
}

std::string Hex(const IStunMessagePtr& message)
{
    const Tavrin::Utility::ConstBufferDescriptor wire = message->GetWireBytes();
    return ToHex(wire.data, wire.size);
}

// Not const, because the DATA attribute takes a mutable buffer descriptor.
std::uint8_t g_payload[] = {'h', 'e', 'l', 'l', 'o'};

TEST(TurnAttributeInterop, AioiceReadsTheMessagesTheClientBuilds)
{
    // The two lists grow in step, one hexadecimal message and one expected line per block, and are
    // compared by position at the end.
    std::vector<std::string> lines;
    std::vector<std::string> expected;

    {
        // A Send indication: DATA of 5 bytes (padded to 8) before the peer.
        const IStunMessagePtr send = CreateStunMessage(StunMessageClass::Indication, StunMessageMethod::Send);
        // The attribute objects are shared instances that hold a value until it is set again. Each
        // block therefore sets its values, adds them and takes the hexadecimal text before a later
        // block reuses the instance, as the peer address is.
        auto& data = *StunAttributeSerializerData::Instance();
        data.SetValue(Tavrin::Utility::MutableBufferDescriptor(g_payload, sizeof g_payload), 0, sizeof g_payload);
        send->AddAttribute(data);
        auto& peer = *StunAttributeSerializerXorPeerAddress::Instance();
        peer.SetIPEndPoint(Endpoint("192.0.2.1", 3478));
        send->AddAttribute(peer);
        lines.push_back(Hex(send));
        // DATA does not appear because aioice passes over it. Had its length or padding been
        // wrong, the peer address behind it would be read from the wrong place.
        expected.push_back("SEND XOR-PEER-ADDRESS=('192.0.2.1', 3478)");
    }
    {
        const IStunMessagePtr allocate = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::Allocate);
        auto& transport = *StunAttributeSerializerRequestedTransport::Instance();
        transport.SetProtocol(17);
        allocate->AddAttribute(transport);
        auto& family = *StunAttributeSerializerRequestedAddressFamily::Instance();
        // Family 2 is IPv6. It is missing from the expected line for the same reason as DATA, and
        // the lifetime after it shows that it was skipped correctly.
        family.SetFamily(2);
        allocate->AddAttribute(family);
        auto& lifetime = *StunAttributeSerializerLifetime::Instance();
        lifetime.SetValue(600);
        allocate->AddAttribute(lifetime);
        lines.push_back(Hex(allocate));
        // aioice reads the protocol byte and the reserved bytes as one number: 17 << 24.
        expected.push_back("ALLOCATE REQUESTED-TRANSPORT=285212672 LIFETIME=600");
    }
    {
        const IStunMessagePtr bind = CreateStunMessage(StunMessageClass::Request, StunMessageMethod::ChannelBind);
        auto& channel = *StunAttributeSerializerChannelNumber::Instance();
        // 0x4001 prints as 16385.
        channel.SetChannelNumber(0x4001);
        bind->AddAttribute(channel);
        auto& peer = *StunAttributeSerializerXorPeerAddress::Instance();
        // An IPv6 address is masked with the transaction id as well as the cookie, so aioice gets
        // this address back only if the header carries the id that was used for the mask. The id
        // itself is not printed, so the expected text does not depend on it.
        peer.SetIPEndPoint(Endpoint("2001:db8::1", 50000));
        bind->AddAttribute(peer);
        lines.push_back(Hex(bind));
        expected.push_back("CHANNEL_BIND CHANNEL-NUMBER=16385 XOR-PEER-ADDRESS=('2001:db8::1', 50000)");
    }
    {
        const IStunMessagePtr answer =
            CreateStunMessage(StunMessageClass::SuccessResponse, StunMessageMethod::Allocate);
        auto& relayed = *StunAttributeSerializerXorRelayedAddress::Instance();
        relayed.SetIPEndPoint(Endpoint("127.0.0.1", 49152));
        answer->AddAttribute(relayed);
        auto& connection = *StunAttributeSerializerConnectionId::Instance();
        connection.SetValue(7);
        answer->AddAttribute(connection);
        auto& lifetime = *StunAttributeSerializerLifetime::Instance();
        // Zero is a value like any other and must still be written and printed, not left out as
        // unset.
        lifetime.SetValue(0);
        answer->AddAttribute(lifetime);
        lines.push_back(Hex(answer));
        expected.push_back("ALLOCATE XOR-RELAYED-ADDRESS=('127.0.0.1', 49152) LIFETIME=0");
    }

    // One message a line, as the script splits its input.
    std::string input;
    for (const std::string& line : lines)
        input += line + "\n";
    // The file must exist until RunProgram returns, since Python opens it by its path.
    TemporaryFile script(Script);
    const std::string output = RunProgram(PythonWithModules({"aioice"}) + " '" + script.Path() + "'", input);
    std::istringstream read(output);
    std::vector<std::string> decoded;
    std::string line;
    while (std::getline(read, line))
        decoded.push_back(line);
    // A message that aioice refuses raises an exception and ends the script, so the list comes out
    // short and the comparison fails. The raw output is added to show what was printed up to then.
    EXPECT_EQ(decoded, expected) << output;
}

} // namespace
