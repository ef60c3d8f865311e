// The agent's answers to the peer's Binding requests, sent by a second ICE STUN stack
// on loopback to the agent's own host candidate: the PRIORITY rule, the role
// conflicts decided by the tie-breaker, checks that are not signed or signed wrongly,
// and a request that the agent took in just before its Stop. The test thread runs the
// agent's I/O service itself, one handler at a time, so that it can stop the agent
// between the request's arrival and its answer.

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
#include "Support/ProcessLogCapture.h"
#include "Support/ServiceSteps.h"
#include "Utility/Logging/Logger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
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
    IIceCandidatePtr FirstCandidate()
    {
        std::lock_guard<std::mutex> lock(mutex);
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
        const auto gathered = [&] { return handler->FirstCandidate() != nullptr; };
        if (!Tavrin::Testing::RunUntil(service, gathered, std::chrono::seconds(5)))
            throw std::runtime_error("no local candidate");
        const IIceCandidatePtr candidate = handler->FirstCandidate();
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
    // The agent is stopped after it has read the request and before it answers.
    bool stopBeforeAnswer;
};

class IceAgentIncomingChecks : public ::testing::TestWithParam<RequestCase>
{
};

TEST_P(IceAgentIncomingChecks, AnswersAsTheTableSaysAndSwitchesRoleOnlyWhenItGoesOn)
{
    const RequestCase& row = GetParam();
    Tavrin::Testing::ProcessLogCapture& log = Tavrin::Testing::ProcessLogCapture::Instance();
    Tavrin::Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Stun");
    // The agent's service has no thread of its own: the test runs it.
    Tavrin::Testing::IOServiceRunner agentService(0);
    Tavrin::Testing::IOServiceRunner runner(2);
    {
        Tavrin::IO::io_service& service = agentService.Service();
        AgentOnLoopback side(service, row.role);
        const std::uint64_t own = side.agent->GetTieBreaker();
        // Keep the offset from wrapping: the rows need a tie-breaker strictly between 0 and 2^64 - 1.
        if ((row.tieBreakerOffset > 0 && own == std::numeric_limits<std::uint64_t>::max()) ||
            (row.tieBreakerOffset < 0 && own == 0))
            GTEST_SKIP() << "tie-breaker at the edge of its range";
        const std::uint64_t tieBreaker =
            row.absolute ? *row.absolute : own + static_cast<std::uint64_t>(static_cast<std::int64_t>(row.tieBreakerOffset));
        Peer peer(runner.Service(), side.agent, row.signing);
        Stun::StunEndPoint mapped;
        std::future<int> sent = std::async(std::launch::async, [&] {
            return peer.Send(side.endpoint, row.priority, row.attribute, tieBreaker, &mapped);
        });
        // The handler that logs the request's arrival at the agent's STUN stack hands it
        // to the agent, which posts its answer: the test stops there. (A request without
        // FINGERPRINT is dropped below the STUN stack, before that line.)
        const std::string arrival = Stun::StunTransportId(side.endpoint, peer.local).text + " Recv: ";
        const auto arrived = [&] {
            const std::vector<std::string> lines = log.Lines();
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& line) { return line.find(arrival) != std::string::npos; });
        };
        if (row.stopBeforeAnswer)
        {
            ASSERT_TRUE(Tavrin::Testing::RunUntil(service, arrived, std::chrono::seconds(5)));
            side.agent->Stop();
        }
        // The peer gives up after 5 s.
        ASSERT_TRUE(Tavrin::Testing::RunUntil(
            service, [&] { return sent.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(10)));
        const int answer = sent.get();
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
    agentService.Service().restart();
    agentService.Service().poll();
}

const std::uint32_t MaxPriority = 2147483647u;
const std::uint64_t MaxTieBreaker = std::numeric_limits<std::uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Table, IceAgentIncomingChecks,
    ::testing::Values(
        RequestCase{"NoPriority", IceAgentRole::Controlling, Signing::Right, boost::none, RoleAttribute::None, 0,
                    boost::none, 400, IceAgentRole::Controlling, false},
        RequestCase{"PriorityZero", IceAgentRole::Controlling, Signing::Right, 0u, RoleAttribute::None, 0,
                    boost::none, 400, IceAgentRole::Controlling, false},
        RequestCase{"PriorityOne", IceAgentRole::Controlling, Signing::Right, 1u, RoleAttribute::None, 0,
                    boost::none, 0, IceAgentRole::Controlling, false},
        RequestCase{"Priority2147483646", IceAgentRole::Controlling, Signing::Right, MaxPriority - 1,
                    RoleAttribute::None, 0, boost::none, 0, IceAgentRole::Controlling, false},
        RequestCase{"HighestPriorityAccepted", IceAgentRole::Controlling, Signing::Right, MaxPriority,
                    RoleAttribute::None, 0, boost::none, 0, IceAgentRole::Controlling, false},
        RequestCase{"Priority2Pow31", IceAgentRole::Controlling, Signing::Right, MaxPriority + 1,
                    RoleAttribute::None, 0, boost::none, 400, IceAgentRole::Controlling, false},
        RequestCase{"ControllingEqualTieBreaker", IceAgentRole::Controlling, Signing::Right, 1u,
                    RoleAttribute::Controlling, 0, boost::none, 487, IceAgentRole::Controlling, false},
        RequestCase{"ControllingLargerTieBreaker", IceAgentRole::Controlling, Signing::Right, 1u,
                    RoleAttribute::Controlling, 1, boost::none, 0, IceAgentRole::Controlled, false},
        RequestCase{"ControlledLargerTieBreaker", IceAgentRole::Controlled, Signing::Right, 1u,
                    RoleAttribute::Controlled, 1, boost::none, 487, IceAgentRole::Controlled, false},
        RequestCase{"ControlledEqualTieBreaker", IceAgentRole::Controlled, Signing::Right, 1u,
                    RoleAttribute::Controlled, 0, boost::none, 0, IceAgentRole::Controlling, false},
        RequestCase{"ControllingGetsControlled", IceAgentRole::Controlling, Signing::Right, 1u,
                    RoleAttribute::Controlled, 1, boost::none, 0, IceAgentRole::Controlling, false},
        RequestCase{"ControlledGetsControlling", IceAgentRole::Controlled, Signing::Right, 1u,
                    RoleAttribute::Controlling, -1, boost::none, 0, IceAgentRole::Controlled, false},
        RequestCase{"UnsignedCheckChangesNothing", IceAgentRole::Controlling, Signing::None, 1u,
                    RoleAttribute::Controlling, 0, MaxTieBreaker, Refused, IceAgentRole::Controlling, false},
        RequestCase{"WronglySignedCheckChangesNothing", IceAgentRole::Controlling, Signing::WrongPassword, 1u,
                    RoleAttribute::Controlling, 0, MaxTieBreaker, Refused, IceAgentRole::Controlling, false},
        RequestCase{"RequestInFlightAtStopGets500", IceAgentRole::Controlling, Signing::Right, 1u,
                    RoleAttribute::None, 0, boost::none, 500, IceAgentRole::Controlling, true}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

} // namespace
