// The agent's answers to the peer's Binding requests, sent by a second ICE STUN stack
// on loopback to the agent's own host candidate: the PRIORITY rule, the role
// conflicts decided by the tie-breaker, and checks that are not signed or signed wrongly.

#include "Net/Ice/IceAgent.h"

#include "Net/Ice/IceCandidateGathererUdpHost.h"
#include "Net/Ice/IceCheckPeer.h"
#include "Net/Ice/IceGathererTestBench.h"
#include "Net/Stun/IPEndPoint.h"
#include "Net/Stun/StunAttributeSerializerErrorCode.h"
#include "Net/Stun/StunAttributeSerializerFactory.h"
#include "Net/Stun/StunAttributeSerializerIceControlled.h"
#include "Net/Stun/StunAttributeSerializerIceControlling.h"
#include "Net/Stun/StunAttributeSerializerMappedAddress.h"
#include "Net/Stun/StunAttributeSerializerPriority.h"
#include "Net/Stun/StunAttributeSerializerUseCandidate.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Net/Stun/StunMessage.h"
#include "Net/Stun/StunRequestResult.h"

#include "Support/IOServiceRunner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;

namespace {

class CandidateHandler : public IIceAgentHandler
{
public:
    void OnLocalCandidates(std::int32_t, const std::vector<IIceCandidatePtr>& list) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        candidates.insert(candidates.end(), list.begin(), list.end());
        changed.notify_all();
    }
    void OnLocalCandidatesComplete(std::int32_t) override {}
    void OnConnected(std::int32_t, const IIceCandidatePtr&, const IIceCandidatePtr&) override {}
    void OnFailed(std::int32_t) override {}
    IIceCandidatePtr WaitCandidate()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return !candidates.empty(); });
        return candidates.empty() ? IIceCandidatePtr() : candidates.front();
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<IIceCandidatePtr> candidates;
};

struct AgentOnLoopback
{
    AgentOnLoopback(Tavrin::IO::io_service& service, IceAgentRole role)
        : handler(boost::make_shared<CandidateHandler>()),
          agent(IceAgent::Create(service, role, IceCandidatePriorityTypePreferences::CreateForMode(0),
                                 boost::make_shared<IceBaseAddressPreferences>(),
                                 {boost::make_shared<IceCandidateGathererUdpHost>()}, handler,
                                 boost::make_shared<FixedInterfaceManager>(
                                     std::vector<IceLocalAddress>{MakeLocalAddress("127.0.0.1")})))
    {
        agent->AddMediaStream(1, 1);
        agent->SetRemoteCredentials("pfrg", "peerpasswordof24chars012");
        agent->Start();
        const IIceCandidatePtr candidate = handler->WaitCandidate();
        if (!candidate)
            throw std::runtime_error("no local candidate");
        endpoint = Stun::StunEndPoint(Stun::StunProtocolType::Udp, candidate->GetEndPoint(), candidate->GetPort());
    }
    ~AgentOnLoopback() { agent->Stop(); }

    boost::shared_ptr<CandidateHandler> handler;
    IceAgentPtr agent;
    Stun::StunEndPoint endpoint;
};

// Any answer but a success.
const int Refused = -2;

struct RequestCase
{
    const char* name;
    IceAgentRole role;
    Signing signing;
    boost::optional<std::uint32_t> priority;
    RoleAttribute attribute;
    // added to the agent's own tie-breaker; ignored when absolute is set
    int tieBreakerOffset;
    boost::optional<std::uint64_t> absolute;
    int answer;
    IceAgentRole roleAfter;
};

class IceAgentIncomingChecks : public ::testing::TestWithParam<RequestCase>
{
};

TEST_P(IceAgentIncomingChecks, AnswersAsTheTableSaysAndSwitchesRoleOnlyWhenItGoesOn)
{
    const RequestCase& row = GetParam();
    Tavrin::Testing::IOServiceRunner runner(2);
    {
        AgentOnLoopback side(runner.Service(), row.role);
        const std::uint64_t own = side.agent->GetTieBreaker();
        // Keep the offset from wrapping: the rows need a tie-breaker strictly between 0 and 2^64 - 1.
        if ((row.tieBreakerOffset > 0 && own == std::numeric_limits<std::uint64_t>::max()) ||
            (row.tieBreakerOffset < 0 && own == 0))
            GTEST_SKIP() << "tie-breaker at the edge of its range";
        const std::uint64_t tieBreaker =
            row.absolute ? *row.absolute : own + static_cast<std::uint64_t>(static_cast<std::int64_t>(row.tieBreakerOffset));
        Peer peer(runner.Service(), side.agent, row.signing);
        Stun::StunEndPoint mapped;
        const int answer = peer.Send(side.endpoint, row.priority, row.attribute, tieBreaker, &mapped);
        if (row.answer == Refused)
        {
            // Dropped, or an error the peer's stack may not take unsigned: anything
            // but a success.
            EXPECT_NE(0, answer);
        }
        else
        {
            EXPECT_EQ(row.answer, answer);
        }
        EXPECT_EQ(row.roleAfter, side.agent->GetRole());
        if (row.answer == 0)
        {
            EXPECT_EQ(peer.local, mapped);
        }
    }
    runner.Join();
}

const std::uint32_t MaxPriority = 2147483647u;
const std::uint64_t MaxTieBreaker = std::numeric_limits<std::uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Table, IceAgentIncomingChecks,
    ::testing::Values(
        RequestCase{"NoPriority", IceAgentRole::Controlling, Signing::Right, boost::none, RoleAttribute::None, 0,
                    boost::none, 400, IceAgentRole::Controlling},
        RequestCase{"PriorityZero", IceAgentRole::Controlling, Signing::Right, 0u, RoleAttribute::None, 0,
                    boost::none, 400, IceAgentRole::Controlling},
        RequestCase{"PriorityOne", IceAgentRole::Controlling, Signing::Right, 1u, RoleAttribute::None, 0,
                    boost::none, 0, IceAgentRole::Controlling},
        RequestCase{"Priority2147483646", IceAgentRole::Controlling, Signing::Right, MaxPriority - 1,
                    RoleAttribute::None, 0, boost::none, 0, IceAgentRole::Controlling},
        RequestCase{"HighestPriorityAccepted", IceAgentRole::Controlling, Signing::Right, MaxPriority,
                    RoleAttribute::None, 0, boost::none, 0, IceAgentRole::Controlling},
        RequestCase{"Priority2Pow31", IceAgentRole::Controlling, Signing::Right, MaxPriority + 1,
                    RoleAttribute::None, 0, boost::none, 400, IceAgentRole::Controlling},
        RequestCase{"ControllingEqualTieBreaker", IceAgentRole::Controlling, Signing::Right, 1u,
                    RoleAttribute::Controlling, 0, boost::none, 487, IceAgentRole::Controlling},
        RequestCase{"ControllingLargerTieBreaker", IceAgentRole::Controlling, Signing::Right, 1u,
                    RoleAttribute::Controlling, 1, boost::none, 0, IceAgentRole::Controlled},
        RequestCase{"ControlledLargerTieBreaker", IceAgentRole::Controlled, Signing::Right, 1u,
                    RoleAttribute::Controlled, 1, boost::none, 487, IceAgentRole::Controlled},
        RequestCase{"ControlledEqualTieBreaker", IceAgentRole::Controlled, Signing::Right, 1u,
                    RoleAttribute::Controlled, 0, boost::none, 0, IceAgentRole::Controlling},
        RequestCase{"ControllingGetsControlled", IceAgentRole::Controlling, Signing::Right, 1u,
                    RoleAttribute::Controlled, 1, boost::none, 0, IceAgentRole::Controlling},
        RequestCase{"ControlledGetsControlling", IceAgentRole::Controlled, Signing::Right, 1u,
                    RoleAttribute::Controlling, -1, boost::none, 0, IceAgentRole::Controlled},
        RequestCase{"UnsignedCheckChangesNothing", IceAgentRole::Controlling, Signing::None, 1u,
                    RoleAttribute::Controlling, 0, MaxTieBreaker, Refused, IceAgentRole::Controlling},
        RequestCase{"WronglySignedCheckChangesNothing", IceAgentRole::Controlling, Signing::WrongPassword, 1u,
                    RoleAttribute::Controlling, 0, MaxTieBreaker, Refused, IceAgentRole::Controlling}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

} // namespace
