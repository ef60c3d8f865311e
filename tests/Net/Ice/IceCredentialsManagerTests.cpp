/*
 * Checks which user name and password go with each direction of ICE checks, first on the
 * credentials manager alone and then through a server stack that uses it. Outgoing checks are
 * named remote:local and keyed with the remote password; incoming ones are named local:remote and
 * keyed with the local password. Incoming names can be looked up before the remote credentials are
 * set, while outgoing credentials do not exist until then. The server tests build requests by
 * hand, let the stack answer them and look at both the answer and the list of requests that
 * reached the handler.
 */
#include "Net/Ice/IceCredentialsManager.h"

#include "Net/Ice/IceStunStacks.h"
#include "Net/Stun/StunAttributeSerializerErrorCode.h"
#include "Net/Stun/StunAttributeSerializerUserName.h"
#include "Net/Stun/StunFingerprintHelper.h"
#include "Net/Stun/StunMessageIntegrityHelper.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace Tavrin;
using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;

namespace {

const char* const LocalFragment = "ABCD";
const char* const LocalPassword = "localpasswordof24chars01";
const char* const RemotePassword = "remotepasswordof24chars2";

// The key is raw bytes with a length, so the string is built from both and does not depend on a
// terminating zero.
std::string KeyText(const Stun::IStunCredentialsPtr& credentials)
{
    const Utility::SimpleBuffer& key = credentials->GetKey();
    return std::string(reinterpret_cast<const char*>(key.GetData()), key.GetSize());
}

const Stun::StunTransportId Transport(
    Stun::StunEndPoint(Stun::StunProtocolType::Udp, Stun::StunAddress(boost::asio::ip::make_address("10.0.0.1")), 5000),
    Stun::StunEndPoint(Stun::StunProtocolType::Udp, Stun::StunAddress(boost::asio::ip::make_address("10.0.0.2")), 6000));

} // namespace

TEST(IceCredentialsManager, IncomingNamesBeforeTheRemoteCredentials)
{
    // Checks from the peer can arrive before its credentials do. They must be verifiable from the
    // local half alone, while there is nothing yet to sign an outgoing check with.
    IceCredentialsManager manager(LocalFragment, LocalPassword);
    EXPECT_FALSE(manager.GetCredentials(Transport));
    // A name is accepted when the part before the colon is exactly the local fragment and a
    // non-empty part without another colon follows. "ABC" and "ABCDE" rule out a comparison by
    // prefix in either direction, and "ABCD:x" shows that one character is enough for the remote
    // part.
    const struct
    {
        const char* userName;
        bool accepted;
    } cases[] = {
        {"ABCD:xyzw", true}, {"ABCD:x", true},    {"ABCD", false},  {"ABCD:", false},  {"ABCD:xy:z", false},
        {"ABCE:xyzw", false}, {"ABC:xyzw", false}, {"ABCDE:xyzw", false}, {":xyzw", false}, {"", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.userName);
        const Stun::IStunCredentialsPtr found = manager.FindCredentials(c.userName);
        ASSERT_EQ(static_cast<bool>(found), c.accepted);
        if (found)
        {
            EXPECT_EQ(found->GetUserName(), c.userName);
            EXPECT_EQ(KeyText(found), LocalPassword);
        }
    }
}

TEST(IceCredentialsManager, AroundSetRemoteCredentials)
{
    IceCredentialsManager manager(LocalFragment, LocalPassword);
    // From here on both directions have a stored pair. The outgoing one joins the two fragments as
    // "WXYZ:ABCD" and the incoming one the other way round.
    manager.SetRemoteCredentials("WXYZ", RemotePassword);

    const Stun::IStunCredentialsPtr outgoing = manager.GetCredentials(Transport);
    ASSERT_TRUE(outgoing);
    EXPECT_EQ(outgoing->GetUserName(), "WXYZ:ABCD");
    EXPECT_EQ(KeyText(outgoing), RemotePassword);
    // The transport does not matter.
    EXPECT_EQ(manager.GetCredentials(Stun::StunTransportId()), outgoing);

    const Stun::IStunCredentialsPtr incoming = manager.FindCredentials("ABCD:WXYZ");
    ASSERT_TRUE(incoming);
    EXPECT_EQ(incoming->GetUserName(), "ABCD:WXYZ");
    EXPECT_EQ(KeyText(incoming), LocalPassword);
    // These compare pointers: the name of the current remote gives the same stored object each
    // time, while the older name further down gives a different object with the same key.
    EXPECT_EQ(manager.FindCredentials("ABCD:WXYZ"), incoming);
    // An older remote fragment still verifies with the local password.
    const Stun::IStunCredentialsPtr older = manager.FindCredentials("ABCD:OLD1");
    ASSERT_TRUE(older);
    EXPECT_NE(older, incoming);
    EXPECT_EQ(KeyText(older), LocalPassword);
    // This is the name of our own outgoing checks. Its first part is not the local fragment, so it
    // must not be found as an incoming name.
    EXPECT_FALSE(manager.FindCredentials("WXYZ:ABCD"));

    // A second call replaces the remote half in both directions: name and password for outgoing
    // checks, name only for incoming ones, whose key stays local.
    manager.SetRemoteCredentials("QRST", "another-remote-password!");
    EXPECT_EQ(manager.GetCredentials(Transport)->GetUserName(), "QRST:ABCD");
    EXPECT_EQ(KeyText(manager.GetCredentials(Transport)), "another-remote-password!");
    EXPECT_EQ(manager.FindCredentials("ABCD:QRST")->GetUserName(), "ABCD:QRST");
}

// The STUN stack asks from any I/O thread while the agent sets the peer's
// credentials: every answer is whole, the one pair or the other.
TEST(IceCredentialsManager, ReadersOnOtherThreadsSeeWholeCredentials)
{
    IceCredentialsManager manager(LocalFragment, LocalPassword);
    std::atomic<bool> done{false};
    // Readers count bad answers in an atomic, and the main thread checks the total once after
    // joining them.
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!done)
            {
                const Stun::IStunCredentialsPtr outgoing = manager.GetCredentials(Transport);
                // No credentials at all is a valid answer until the first set. After that the name
                // and the key must come from the same call: "WXYZ:ABCD" with the local password
                // would be half of one pair and half of the other.
                if (outgoing && !((outgoing->GetUserName() == "WXYZ:ABCD" && KeyText(outgoing) == RemotePassword) ||
                                  (outgoing->GetUserName() == "QRST:ABCD" && KeyText(outgoing) == LocalPassword)))
                    ++torn;
                // Must be found in every round, also while "QRST" is the current remote, because
                // any well-formed remote part verifies with the local password.
                const Stun::IStunCredentialsPtr incoming = manager.FindCredentials("ABCD:WXYZ");
                if (!incoming || KeyText(incoming) != LocalPassword)
                    ++torn;
            }
        });
    for (int i = 0; i < 2000; ++i)
        i % 2 == 0 ? manager.SetRemoteCredentials("WXYZ", RemotePassword)
                   : manager.SetRemoteCredentials("QRST", LocalPassword);
    // Has to be set before the joins, since the readers loop until they see it.
    done = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(torn.load(), 0);
}

namespace {

// Unsigned or misnamed checks are answered by the server's layers, never by the
// agent's request handler, which would take them for the peer's checks.
class IceServerAuthenticationTest : public ::testing::Test
{
protected:
    IceServerAuthenticationTest()
        : credentials(boost::make_shared<IceCredentialsManager>(LocalFragment, LocalPassword)),
          stack(service, credentials)
    {
    }

    // Builds a check as a peer would send it; a null user name or password leaves that attribute
    // out. The order matters: MESSAGE-INTEGRITY covers the attributes before it, so the user name
    // must already be there, and FINGERPRINT has to be the last attribute of a STUN message.
    static Stun::IStunMessagePtr Check(const char* userName, const char* password)
    {
        const Stun::IStunMessagePtr request =
            Stun::CreateStunMessage(Stun::StunMessageClass::Request, Stun::StunMessageMethod::Binding);
        // The serializers are shared instances that hold one value at a time, so each is set
        // directly before the attribute is added from it.
        StunAttributeSerializerPriority::Instance()->SetValue(0x6E7F00FF);
        request->AddAttribute(*StunAttributeSerializerPriority::Instance());
        StunAttributeSerializerIceControlling::Instance()->SetValue(42);
        request->AddAttribute(*StunAttributeSerializerIceControlling::Instance());
        if (userName != nullptr)
        {
            Stun::StunAttributeSerializerUserName::Instance()->SetValue(userName);
            request->AddAttribute(*Stun::StunAttributeSerializerUserName::Instance());
        }
        if (password != nullptr)
            Stun::StunMessageIntegrityHelper::Instance()->AddMessageIntegrity(
                request, Utility::ConstBufferDescriptor(password, std::strlen(password)));
        Stun::StunFingerprintHelper::Instance()->AddFingerprint(request);
        return request;
    }

    // Gives 0 when the message has no error code, the same value the table uses for a request that
    // is passed on.
    static std::uint32_t ErrorCodeOf(const Stun::IStunMessagePtr& message)
    {
        Stun::StunAttributeSerializerErrorCode& code = *Stun::StunAttributeSerializerErrorCode::Instance();
        return message->GetAttribute(code) ? code.GetErrorCode() : 0;
    }

    // The stack is built from the service and the credentials, so it is declared after both. It
    // shares the credentials object with the test, which is how SetRemoteCredentials below affects
    // a running stack.
    boost::asio::io_context service;
    boost::shared_ptr<IceCredentialsManager> credentials;
    Testing::IceServerStack stack;
};

} // namespace

TEST_F(IceServerAuthenticationTest, UnsignedOrMisnamedCheckNeverReachesTheRequestHandler)
{
    // A missing attribute gives 400; a name that is not ours or a signature that does not match
    // gives 401. Rows with remoteKnown false must stay ahead of the others, because the
    // credentials are shared by all rows and nothing takes the remote half away again.
    const struct
    {
        const char* name;
        const char* userName;
        const char* password;
        bool remoteKnown;
        std::uint32_t code; // 0: passed to the handler
    } cases[] = {
        {"no USERNAME", nullptr, LocalPassword, false, 400},
        {"no MESSAGE-INTEGRITY", "ABCD:xyzw", nullptr, false, 400},
        {"no colon", "ABCD", LocalPassword, false, 401},
        {"colon last", "ABCD:", LocalPassword, false, 401},
        {"two colons", "ABCD:xy:z", LocalPassword, false, 401},
        {"another local fragment", "ABCE:xyzw", LocalPassword, false, 401},
        {"wrong password", "ABCD:xyzw", RemotePassword, false, 401},
        {"the right name and password", "ABCD:xyzw", LocalPassword, false, 0},
        {"our own outgoing name", "WXYZ:ABCD", RemotePassword, true, 401},
        {"no USERNAME once the remote is known", nullptr, LocalPassword, true, 400},
        {"the right name and password once the remote is known", "ABCD:xyzw", LocalPassword, true, 0},
        {"the stored incoming name", "ABCD:WXYZ", LocalPassword, true, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.remoteKnown)
            credentials->SetRemoteCredentials("WXYZ", RemotePassword);
        // Cleared for each row, so that the size and the first element below speak of this request
        // alone.
        stack.handled.clear();
        const Stun::IStunMessagePtr request = Check(c.userName, c.password);
        const Stun::IStunMessagePtr response = stack.Answer(Transport, request);
        ASSERT_TRUE(response);
        // Refusals too must carry the request's transaction id, as the sender uses it to match an
        // answer to its request.
        EXPECT_EQ(response->GetTransactionId().ToString(), request->GetTransactionId().ToString());
        if (c.code != 0)
        {
            EXPECT_EQ(response->GetClass(), Stun::StunMessageClass::ErrorResponse);
            EXPECT_EQ(ErrorCodeOf(response), c.code);
            EXPECT_TRUE(stack.handled.empty());
        }
        else
        {
            EXPECT_EQ(response->GetClass(), Stun::StunMessageClass::SuccessResponse);
            ASSERT_EQ(stack.handled.size(), 1u);
            // Pointer comparison: the handler got the very message that was given to the stack.
            EXPECT_EQ(stack.handled[0], request);
            // Signed with the local password, as the peer expects.
            EXPECT_TRUE(Stun::StunMessageIntegrityHelper::Instance()->VerifyMessageIntegrity(
                response, Utility::ConstBufferDescriptor(LocalPassword, std::strlen(LocalPassword))));
        }
    }
}
