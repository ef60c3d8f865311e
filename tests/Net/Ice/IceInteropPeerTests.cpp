// Connectivity checks against Debian's python3-aioice: the requests our factory
// makes and our client's layers sign verify in aioice's parse_message with the
// peer's password and no other, and a request aioice builds with our credentials
// passes our server's layers to the Binding handler.

#include "Net/Ice/IceBindingRequestFactory.h"

#include "Net/Ice/FakeIceCandidateManager.h"
#include "Net/Ice/IceCandidatePair.h"
#include "Net/Ice/IceCandidatePriorityCalculator.h"
#include "Net/Ice/IceCredentialsManager.h"
#include "Net/Ice/IceStunStacks.h"
#include "Net/Stun/StunAttributeSerializerErrorCode.h"
#include "Net/Stun/StunMessageIntegrityHelper.h"
#include "Net/Stun/StunPacket.h"
#include "Net/Stun/StunRequestResult.h"
#include "Net/Stun/StunTestBytes.h"
#include "Support/ChildProcess.h"
#include "Support/OutsidePrograms.h"
#include "Support/TemporaryFile.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sstream>

using namespace Tavrin;
using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;

namespace {

// A check is signed with the password of the side that receives it: ours go out with the remote
// one, and aioice's must arrive with the local one.
const char* const LocalPassword = "localpasswordof24chars01";
const char* const RemotePassword = "remotepasswordof24chars2";

// "parse <hex> <key>": the verdict of parse_message with that integrity key, and
// for an accepted message its attribute names in order with the ICE values.
// "build <user name> <key>": a Binding request of aioice's own, signed with the key.
const char* const Script = R"(
import sys
from aioice import stun
for line in sys.stdin.read().splitlines():
    words = line.split()
    if words[0] == 'parse':
        try:
            message = stun.parse_message(bytes.fromhex(words[1]), integrity_key=words[2].encode())
        except ValueError as error:
            print('refused %s' % error)
            continue
        a = message.attributes
        print('%s %s %s %s %d %s' % (message.message_method.name, message.message_class.name, ','.join(a.keys()),
              a.get('USERNAME'), a.get('PRIORITY', 0), a.get('ICE-CONTROLLING', a.get('ICE-CONTROLLED'))))
    elif words[0] == 'build':
        request = stun.Message(stun.Method.BINDING, stun.Class.REQUEST)
        request.attributes['USERNAME'] = words[1]
        request.attributes['PRIORITY'] = 1853824767
        request.attributes['ICE-CONTROLLED'] = 5
        request.add_message_integrity(words[2].encode())
        print(bytes(request).hex())
)";

// Feeds one command per line to the script and returns its output by line, so that answer n
// belongs to command n. The script splits on blanks, so names and keys must not contain any.
// Callers check the number of lines before indexing, as a script that ends early gives fewer.
std::vector<std::string> RunScript(const std::string& input)
{
    // A named local, so that the file object exists for as long as the program runs.
    Tavrin::Testing::TemporaryFile script(Script);
    const std::string output = Tavrin::Testing::RunProgram(Tavrin::Testing::PythonWithModules({"aioice"}) + " '" + script.Path() + "'", input);
    std::vector<std::string> lines;
    std::istringstream stream(output);
    std::string line;
    while (std::getline(stream, line))
        lines.push_back(line);
    return lines;
}

// Takes the message's wire bytes as they are, so aioice judges exactly what our layers produced.
std::string Hex(const Stun::IStunMessagePtr& message)
{
    const Utility::ConstBufferDescriptor wire = message->GetWireBytes();
    return Tavrin::Testing::ToHex(wire.data, wire.size);
}

const Stun::StunTransportId Transport(Stun::StunEndPoint(Stun::StunProtocolType::Udp, Address("10.0.0.1"), 5000),
                                      Stun::StunEndPoint(Stun::StunProtocolType::Udp, Address("10.0.0.2"), 6000));

// Holds one side of a session, with local fragment "ABCD" and remote fragment "WXYZ", and shares
// its credentials with the client or server stack that a test creates. `local` is declared before
// the calculator that is built from it.
class IceInteropTest : public ::testing::Test
{
protected:
    IceInteropTest()
        : local(boost::make_shared<IceCandidatePriorityLocalPreferences>()),
          calculator(boost::make_shared<IceCandidatePriorityCalculator>(
              IceCandidatePriorityTypePreferences::CreateForMode(3), local)),
          credentials(boost::make_shared<IceCredentialsManager>("ABCD", LocalPassword))
    {
        // Added after the calculator was built; the two share the preferences object through its
        // pointer.
        local->Add(Address("10.0.0.1"), 100);
        credentials->SetRemoteCredentials("WXYZ", RemotePassword);
    }

    // Returns the request as it leaves our client. The factory supplies the ICE attributes, and
    // the client stack adds the user name and signature from the credentials. The role goes to the
    // factory and the pair alike, and 42 is the value that comes back in ICE-CONTROLLING or
    // ICE-CONTROLLED.
    Stun::IStunMessagePtr SendThroughOurClient(IceAgentRole role, bool useCandidate)
    {
        IceClientStack stack(service, credentials);
        IceBindingRequestFactory factory(calculator, role, 42);
        const auto pair = boost::make_shared<IceCandidatePair>(
            UdpHost("10.0.0.1", 5000, 0x7D7F00FF, boost::make_shared<FakeIceCandidateManager>()),
            RemoteUdp("10.0.0.2", 6000, 0x6E0000FF), 0x7D7F00FF, role);
        // Must come before the request is made, since the factory takes the nomination from the
        // pair.
        if (useCandidate)
            pair->SetUseCandidate();
        return stack.Send(pair->GetTransportId(), factory.CreateBindingRequest(pair));
    }

    boost::asio::io_context service;
    IceCandidatePriorityLocalPreferencesPtr local;
    IIceCandidatePriorityCalculatorPtr calculator;
    boost::shared_ptr<IceCredentialsManager> credentials;
};

} // namespace

TEST_F(IceInteropTest, OurChecksVerifyInAioiceWithTheRemotePasswordAndNoOther)
{
    // Two requests cover both roles, and with them the presence and absence of USE-CANDIDATE. The
    // first is parsed a second time with the local password, to show that aioice really checks the
    // signature.
    const Stun::IStunMessagePtr nominating = SendThroughOurClient(IceAgentRole::Controlling, true);
    const Stun::IStunMessagePtr controlled = SendThroughOurClient(IceAgentRole::Controlled, false);
    ASSERT_TRUE(nominating && controlled);
    const std::vector<std::string> lines =
        RunScript("parse " + Hex(nominating) + " " + RemotePassword + "\nparse " + Hex(controlled) + " " +
                  RemotePassword + "\nparse " + Hex(nominating) + " " + LocalPassword + "\n");
    ASSERT_EQ(lines.size(), 3u);
    // ICE has a check carry the priority that a peer-reflexive candidate found through it would
    // get, not that of the candidate it is sent from. Computing it with the factory's own
    // calculator keeps the expected text right when the preferences change.
    const std::uint32_t priority = calculator->ComputeUdpPriority(1, IceCandidateType::PeerReflexive, Address("10.0.0.1"));
    // The names are in wire order: the factory's ICE attributes first, then those of the client's
    // layers, with MESSAGE-INTEGRITY and FINGERPRINT at the end. The user name has the receiver's
    // fragment in front.
    EXPECT_EQ(lines[0], "BINDING REQUEST PRIORITY,ICE-CONTROLLING,USE-CANDIDATE,SOFTWARE,USERNAME,MESSAGE-INTEGRITY,"
                        "FINGERPRINT WXYZ:ABCD " + std::to_string(priority) + " 42");
    EXPECT_EQ(lines[1], "BINDING REQUEST PRIORITY,ICE-CONTROLLED,SOFTWARE,USERNAME,MESSAGE-INTEGRITY,FINGERPRINT "
                        "WXYZ:ABCD " + std::to_string(priority) + " 42");
    // The text after "refused" is aioice's own error message, so this line depends on its wording.
    EXPECT_EQ(lines[2], "refused STUN message integrity does not match");
}

TEST_F(IceInteropTest, AioiceCheckWithOurCredentialsPassesOurServerLayers)
{
    IceServerStack stack(service, credentials);
    // Both requests carry the same valid user name and differ in the password alone, so the second
    // can be refused only for its signature.
    const std::vector<std::string> lines = RunScript(std::string("build ABCD:WXYZ ") + LocalPassword +
                                                     "\nbuild ABCD:WXYZ " + RemotePassword + "\n");
    ASSERT_EQ(lines.size(), 2u);
    std::vector<Stun::IStunMessagePtr> requests;
    for (const std::string& line : lines)
    {
        const std::vector<std::uint8_t> bytes = Tavrin::Testing::HexBytes(line);
        const Utility::ConstBufferDescriptor view(bytes.data(), bytes.size());
        // The detected packet length must equal the number of bytes, so the line holds one whole
        // STUN message with nothing missing or left over.
        ASSERT_EQ(Stun::IsStunPacket(view, 0, bytes.size(), true), bytes.size()) << line;
        requests.push_back(boost::make_shared<Stun::StunMessage>(bytes.data(), 0, bytes.size()));
    }

    // The local password answers too: the response is signed with the same key as the request it
    // belongs to.
    const Stun::IStunMessagePtr accepted = stack.Answer(Transport, requests[0]);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->GetClass(), Stun::StunMessageClass::SuccessResponse);
    ASSERT_EQ(stack.handled.size(), 1u);
    EXPECT_EQ(stack.handled[0], requests[0]);
    EXPECT_TRUE(Stun::StunMessageIntegrityHelper::Instance()->VerifyMessageIntegrity(
        accepted, Utility::ConstBufferDescriptor(LocalPassword, std::strlen(LocalPassword))));

    // Signed with the wrong side's password: refused below the handler.
    const Stun::IStunMessagePtr refused = stack.Answer(Transport, requests[1]);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->GetClass(), Stun::StunMessageClass::ErrorResponse);
    Stun::StunAttributeSerializerErrorCode& code = *Stun::StunAttributeSerializerErrorCode::Instance();
    ASSERT_TRUE(refused->GetAttribute(code));
    EXPECT_EQ(code.GetErrorCode(), 401u);
    // The list is not cleared between the two answers, so a size still at 1 means that the refused
    // request never got to the handler.
    EXPECT_EQ(stack.handled.size(), 1u);

    // And aioice takes our answer, signed with our password.
    const std::vector<std::string> verdict = RunScript("parse " + Hex(accepted) + " " + LocalPassword + "\n");
    ASSERT_EQ(verdict.size(), 1u);
    // rfind from position 0 can match only at the very start, so npos means that the line does not
    // begin with "refused". An accepted message starts with its method name instead.
    EXPECT_EQ(verdict[0].rfind("refused", 0), std::string::npos) << verdict[0];
}
