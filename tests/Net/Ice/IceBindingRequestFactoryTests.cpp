/*
 * Checks what a Binding request built for a candidate pair carries: its role attribute, its
 * nomination flag, its priority and its transaction id. The fixture wires a priority calculator,
 * credentials and a client stack together; a test builds a factory over the calculator and makes
 * pairs on a local candidate. A request read straight from the factory holds only the ICE
 * attributes. Sent through the stack, the same message object also gains the software, user name,
 * integrity and fingerprint attributes, so the tests expect different lists for the two stages.
 */
#include "Net/Ice/IceBindingRequestFactory.h"

#include "Net/Ice/FakeIceCandidateManager.h"
#include "Net/Ice/IceCandidatePair.h"
#include "Net/Ice/IceCandidatePriorityCalculator.h"
#include "Net/Ice/IceCredentialsManager.h"
#include "Net/Ice/IceStunStacks.h"
#include "Net/Stun/StunAttributeSerializerUserName.h"
#include "Net/Stun/StunMessageIntegrityHelper.h"
#include "Net/Stun/StunPacket.h"
#include "Net/Stun/StunRequestResult.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

using namespace Tavrin;
using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;
using Stun::StunAttributeType;

namespace {

// Serves both as the remote credential given to the stack and as the key the integrity check is
// verified with, so the two cannot drift apart.
const char* const RemotePassword = "remotepasswordof24chars2";
const std::uint64_t TieBreaker = 0x932ff9b151263b36ULL;

// Requests made by the factory and sent through the ICE client's layers, as the
// checks send them. 10.0.0.1 has local preference 100; 198.51.100.7 has none.
class IceBindingRequestTest : public ::testing::Test
{
protected:
    // Initialisers run in the order the members are declared: the preferences must exist before
    // the calculator, the I/O service and credentials before the stack, and the manager before the
    // host candidate.
    IceBindingRequestTest()
        : local(boost::make_shared<IceCandidatePriorityLocalPreferences>()),
          calculator(boost::make_shared<IceCandidatePriorityCalculator>(
              IceCandidatePriorityTypePreferences::CreateForMode(3), local)),
          credentials(boost::make_shared<IceCredentialsManager>("ABCD", "localpasswordof24chars01")),
          stack(service, credentials), manager(boost::make_shared<FakeIceCandidateManager>()),
          host(UdpHost("10.0.0.1", 5000, 0x7D7F00FF, manager))
    {
        // Added after the calculator was built over the same preferences object; the expected
        // priorities below count on the calculator seeing this entry.
        local->Add(Address("10.0.0.1"), 100);
        credentials->SetRemoteCredentials("WXYZ", RemotePassword);
    }

    IIceCandidatePairPtr PairOn(const IIceLocalCandidatePtr& candidate, bool useCandidate)
    {
        // The pair is made as controlling in every case, even where the factory is controlled. A
        // request's role attribute therefore has to come from the factory's role, not from the
        // pair.
        const auto pair = boost::make_shared<IceCandidatePair>(candidate, RemoteUdp("10.0.0.2", 6000, 0x6E0000FF),
                                                               candidate->GetPriority(), IceAgentRole::Controlling);
        if (useCandidate)
            pair->SetUseCandidate();
        return pair;
    }

    // What leaves the client for the request the factory made.
    Stun::IStunMessagePtr Send(IceBindingRequestFactory& factory, const IIceCandidatePairPtr& pair)
    {
        const Stun::IStunMessagePtr request = factory.CreateBindingRequest(pair);
        const Stun::IStunMessagePtr sent = stack.Send(pair->GetTransportId(), request);
        // The stack is expected to hand on the very message it was given, with its own attributes
        // appended, rather than a copy. A null result fails here and again at the caller's
        // assertion.
        EXPECT_EQ(sent, request);
        return sent;
    }

    // Keeps the order of the attribute list, so comparing the result checks the sequence as well
    // as the presence of each attribute.
    static std::vector<StunAttributeType> Types(const Stun::IStunMessagePtr& message)
    {
        std::vector<StunAttributeType> types;
        for (const auto& attribute : message->GetAttributeList())
            types.push_back(attribute.first);
        return types;
    }

    static std::uint32_t PriorityOf(const Stun::IStunMessagePtr& message)
    {
        // The serializer is a shared instance: a successful GetAttribute loads the value that
        // GetValue then returns, so the two calls belong together. A result of 0 means the
        // attribute is absent.
        StunAttributeSerializerPriority& priority = *StunAttributeSerializerPriority::Instance();
        return message->GetAttribute(priority) ? priority.GetValue() : 0;
    }

    boost::asio::io_context service;
    IceCandidatePriorityLocalPreferencesPtr local;
    IIceCandidatePriorityCalculatorPtr calculator;
    boost::shared_ptr<IceCredentialsManager> credentials;
    IceClientStack stack;
    boost::shared_ptr<FakeIceCandidateManager> manager;
    IIceLocalCandidatePtr host;
};

// What the stack appends on sending, in this order. The fingerprint has to be last, and only it
// may follow the integrity attribute, since each covers the bytes before it.
const std::vector<StunAttributeType> Signature{StunAttributeType::Software, StunAttributeType::UserName,
                                               StunAttributeType::MessageIntegrity, StunAttributeType::Fingerprint};

// Takes the list by value, so the ICE attributes of a row are extended in a copy and the shared
// tail stays unchanged.
std::vector<StunAttributeType> Then(std::vector<StunAttributeType> ice)
{
    ice.insert(ice.end(), Signature.begin(), Signature.end());
    return ice;
}

} // namespace

TEST_F(IceBindingRequestTest, RoleAttributesAndTheirOrder)
{
    // UseCandidate is expected only when the factory is controlling and the pair is marked; a
    // marked pair under any other role yields the same list as an unmarked one. The value 2 lies
    // outside the two named roles and takes the controlled branch.
    const struct
    {
        const char* name;
        IceAgentRole role;
        bool useCandidate;
        std::vector<StunAttributeType> types;
    } cases[] = {
        {"controlled", IceAgentRole::Controlled, false,
         Then({StunAttributeType::Priority, StunAttributeType::IceControlled})},
        {"controlled never nominates", IceAgentRole::Controlled, true,
         Then({StunAttributeType::Priority, StunAttributeType::IceControlled})},
        {"controlling", IceAgentRole::Controlling, false,
         Then({StunAttributeType::Priority, StunAttributeType::IceControlling})},
        {"controlling, pair marked", IceAgentRole::Controlling, true,
         Then({StunAttributeType::Priority, StunAttributeType::IceControlling, StunAttributeType::UseCandidate})},
        {"role 2 counts as controlled", static_cast<IceAgentRole>(2), true,
         Then({StunAttributeType::Priority, StunAttributeType::IceControlled})},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        IceBindingRequestFactory factory(calculator, c.role, TieBreaker);
        const Stun::IStunMessagePtr sent = Send(factory, PairOn(host, c.useCandidate));
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->GetClass(), Stun::StunMessageClass::Request);
        EXPECT_EQ(sent->GetMethod(), Stun::StunMessageMethod::Binding);
        EXPECT_EQ(Types(sent), c.types);

        StunAttributeSerializerIceControlled& controlled = *StunAttributeSerializerIceControlled::Instance();
        StunAttributeSerializerIceControlling& controlling = *StunAttributeSerializerIceControlling::Instance();
        // Finds whichever role attribute is present and loads its value; the next line reads it
        // from the serializer that fits the row's role, with role 2 falling to the controlled
        // side.
        ASSERT_TRUE(sent->GetAttribute(controlled) || sent->GetAttribute(controlling));
        EXPECT_EQ(c.role == IceAgentRole::Controlling ? controlling.GetValue() : controlled.GetValue(), TieBreaker);

        Stun::StunAttributeSerializerUserName& userName = *Stun::StunAttributeSerializerUserName::Instance();
        ASSERT_TRUE(sent->GetAttribute(userName));
        // The receiver's fragment comes first and the sender's second: WXYZ was set as the remote
        // one, ABCD is the local one.
        EXPECT_EQ(userName.GetValue(), "WXYZ:ABCD");
        // A check is keyed with the password of the agent that receives it, hence the remote one.
        // The length leaves out the terminating zero byte.
        EXPECT_TRUE(Stun::StunMessageIntegrityHelper::Instance()->VerifyMessageIntegrity(
            sent, Utility::ConstBufferDescriptor(RemotePassword, std::strlen(RemotePassword))));
        const Utility::ConstBufferDescriptor wire = sent->GetWireBytes();
        // The parsed packet length must equal the buffer size, so the message is complete and
        // nothing trails it.
        EXPECT_EQ(Stun::IsStunPacket(wire, 0, wire.size, true), wire.size);
    }
}

TEST_F(IceBindingRequestTest, PriorityIsThePeerReflexiveOneOfTheInterfaceAddress)
{
    const IIceLocalCandidatePtr relayed = boost::make_shared<IceLocalCandidate>(
        host, "RUS00010003", IceCandidateType::Relayed, IceCandidateType::Relayed, 0x017F00FF,
        Address("198.51.100.7"), 40000, Address("203.0.113.5"), 6000, manager);
    const IIceLocalCandidatePtr tcpActive = boost::make_shared<IceLocalCandidate>(
        1, 1, "HTA00010000", Stun::StunProtocolType::Tcp, IceCandidateType::Host, IceCandidateType::Host,
        IceTcpType::Active, 0x7EC064FF, Address("10.0.0.1"), 9,
        boost::make_shared<FakeIceCandidateManager>(Stun::StunProtocolType::Tcp));
    // For UDP the 13-bit preference is stretched to 16 bits: 100 / 8191 * 65535 is about 800.09,
    // cut to 800 (0x320). With type 109 and component 1 the priority is 0x6D0320FF. TCP keeps 100
    // unscaled and puts the direction in the top three bits: 2 << 13 is 0x4000, giving 0x6E4064FF.
    const std::uint32_t scaled100 = static_cast<std::uint32_t>(100 / 8191.0 * 65535.0);
    const struct
    {
        const char* name;
        IIceLocalCandidatePtr candidate;
        std::uint32_t priority;
    } cases[] = {
        // Mode 3: UDP peer-reflexive 109, TCP peer-reflexive 110.
        {"UDP host", host, (109u << 24) | (scaled100 << 8) | 255},
        {"relayed: the host address under the allocation", relayed, (109u << 24) | (scaled100 << 8) | 255},
        {"TCP active: direction 2 of a peer-reflexive candidate", tcpActive, (110u << 24) | ((100u | 0x4000) << 8) | 255},
    };
    IceBindingRequestFactory factory(calculator, IceAgentRole::Controlled, TieBreaker);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(factory.ComputeRequestPriority(PairOn(c.candidate, false)), c.priority);
        EXPECT_EQ(PriorityOf(factory.CreateBindingRequest(PairOn(c.candidate, false))), c.priority);
    }
    // Sends the relayed pair too, to show that the priority the factory wrote is still there once
    // the stack has added its attributes.
    const Stun::IStunMessagePtr sent = Send(factory, PairOn(relayed, false));
    ASSERT_TRUE(sent);
    EXPECT_EQ(PriorityOf(sent), cases[1].priority);
}

TEST_F(IceBindingRequestTest, SetRoleChangesLaterRequestsAndEachHasItsOwnId)
{
    IceBindingRequestFactory factory(calculator, IceAgentRole::Controlled, TieBreaker);
    // One marked pair serves both requests, so the role change alone accounts for UseCandidate
    // appearing in the second.
    const IIceCandidatePairPtr pair = PairOn(host, true);
    const Stun::IStunMessagePtr first = factory.CreateBindingRequest(pair);
    factory.SetRole(IceAgentRole::Controlling);
    const Stun::IStunMessagePtr second = factory.CreateBindingRequest(pair);
    // These requests were never sent, so the lists end without the stack's four attributes.
    EXPECT_EQ(Types(first), (std::vector<StunAttributeType>{StunAttributeType::Priority, StunAttributeType::IceControlled}));
    EXPECT_EQ(Types(second), (std::vector<StunAttributeType>{StunAttributeType::Priority, StunAttributeType::IceControlling,
                                                             StunAttributeType::UseCandidate}));
    EXPECT_NE(first->GetTransactionId().ToString(), second->GetTransactionId().ToString());
}
