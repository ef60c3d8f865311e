#pragma once

// Our agents behind the NAT routers of tests/Net/NatNetwork.h, one a host, and the
// fixture of their tests.

#include "Net/Ice/IceAgentEvents.h"
#include "Net/Ice/IceRemoteServerEndPoint.h"
#include "Net/Ice/IceRemoteServersLocator.h"
#include "Net/NamespaceServiceRunner.h"
#include "Net/NatNetwork.h"

#include "Support/ProcessLogCapture.h"
#include "Utility/Logging/Logger.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace Testing {

// coturn's options for the agents' server: their credentials, and every session in
// its log.
constexpr const char* NatCoturnOptions = "lt-cred-mech\nrealm=corvath.test\nuser=alice:secret\nverbose\n";

// The gatherers of one agent, given its I/O service and its server's locator.
typedef std::function<std::vector<IIceCandidateGathererPtr>(IO::io_service&, const IceRemoteServersLocator&)>
    GathererList;

// One agent on the addresses of host i of a NatNetwork, its I/O threads in that host's
// namespace, every call made there; its gatherers get the one server given, and its
// TURN credentials are alice:secret of realm corvath.test. It has one stream of one
// component, started at once.
class NatAgent
{
public:
    NatAgent(const Tavrin::Testing::NatNetwork& network, std::size_t host, std::size_t addressCount, IceAgentRole role,
             const Stun::StunEndPoint& server, const GathererList& gatherers, std::int32_t mode = 0)
        : m_runner(network.Host(host), 2), events(boost::make_shared<AgentEvents>())
    {
        std::vector<std::string> addresses;
        for (std::size_t a = 0; a < addressCount; ++a)
            addresses.push_back(Tavrin::Testing::NatNetwork::HostAddress(host, a));
        const IceRemoteServersLocator locator = [server](const IceRemoteServersCallback& callback) {
            callback({boost::make_shared<IceRemoteServerEndPoint>(server, boost::none)});
        };
        agent = m_runner.Call([&] {
            const IceAgentPtr made =
                MakeAgent(m_runner.Service(), role, addresses, events, gatherers(m_runner.Service(), locator), mode);
            made->SetTurnCredentials("corvath.test", "alice", "secret");
            made->AddMediaStream(1, 1);
            made->Start();
            return made;
        });
    }

    ~NatAgent()
    {
        m_runner.Call([this] {
            agent->Stop();
            agent.reset();
        });
        m_runner.Join();
    }

    NatAgent(const NatAgent&) = delete;
    NatAgent& operator=(const NatAgent&) = delete;

    std::size_t Count(IceCandidateType type)
    {
        std::size_t count = 0;
        for (const IIceCandidatePtr& candidate : events->Candidates(1))
            count += candidate->GetType() == type ? 1 : 0;
        return count;
    }

    // Gives the agent the other's credentials and candidates, and starts its checks.
    void Meet(NatAgent& other)
    {
        Learn(other);
        StartChecks();
    }

    // Gives the agent the other's credentials and candidates (its TURN gatherers
    // permit their addresses), without checking yet.
    void Learn(NatAgent& other)
    {
        const std::string user = other.agent->GetLocalUserName();
        const std::string password = other.agent->GetLocalPassword();
        const std::vector<IIceCandidatePtr> candidates = other.events->Candidates(1);
        m_runner.Call([&] {
            agent->SetRemoteCredentials(user, password);
            agent->AddRemoteCandidates(1, candidates);
        });
    }

    // Ends the remote candidates that Learn gave and starts the checks.
    void StartChecks()
    {
        m_runner.Call([&] {
            agent->SetRemoteCandidatesComplete(1);
            agent->StartChecks();
        });
    }

    IIceCandidatePtr SelectedLocal()
    {
        std::lock_guard<std::mutex> lock(events->mutex);
        return events->connectedLocal;
    }
    IIceCandidatePtr SelectedRemote()
    {
        std::lock_guard<std::mutex> lock(events->mutex);
        return events->connectedRemote;
    }
    // When the agent reported its connection, on the clock of the test's taps.
    std::chrono::steady_clock::time_point ConnectedAt()
    {
        std::lock_guard<std::mutex> lock(events->mutex);
        return OnTapClock(events->connectedAt);
    }
    // When the agent last reported its local candidates complete, on the same clock.
    std::chrono::steady_clock::time_point CompleteAt()
    {
        std::lock_guard<std::mutex> lock(events->mutex);
        return OnTapClock(events->completeAt);
    }
    bool Failed()
    {
        std::lock_guard<std::mutex> lock(events->mutex);
        return events->failed;
    }

private:
    static std::chrono::steady_clock::time_point OnTapClock(IO::RuntimeClock::time_point at)
    {
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(
            boost::chrono::duration_cast<boost::chrono::nanoseconds>(at.time_since_epoch()).count()));
    }

    Tavrin::Testing::NamespaceServiceRunner m_runner;

public:
    boost::shared_ptr<AgentEvents> events;
    IceAgentPtr agent;
};

// The tests of agents behind the routers: the ICE and STUN lines are logged, and a
// failed run shows the last of them.
class NatAgentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Tavrin::Testing::ProcessLogCapture::Instance();
        Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Ice");
        Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Stun");
    }

    void TearDown() override
    {
        if (!HasFailure())
            return;
        const std::vector<std::string> lines = Tavrin::Testing::ProcessLogCapture::Instance().Lines();
        const std::size_t shown = std::min<std::size_t>(lines.size(), 400);
        std::cout << "The last " << shown << " log lines:\n";
        for (std::size_t n = lines.size() - shown; n < lines.size(); ++n)
            std::cout << lines[n] << "\n";
    }
};

} // namespace Testing
} // namespace Ice
} // namespace Net
} // namespace Tavrin
