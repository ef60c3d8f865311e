// The agent on the manual clock, with gatherers of the test's making that hand in
// their candidates through the context as a real gatherer does: its secrets, its
// configuration and what its pacing timer does once ICE is over.

#include "Net/Ice/IceAgent.h"

#include "Net/Ice/IceCandidate.h"
#include "Net/Ice/IceCandidateManagerUdp.h"
#include "Net/Ice/IceGathererTestBench.h"
#include "Net/Ice/IceLocalCandidate.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Random/CryptographicRandomGenerator.h"

#include "Support/FakeRandomByteGenerator.h"
#include "Support/IOServiceRunner.h"
#include "Support/ManualClock.h"
#include "Support/ProcessLogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;

namespace {

// Keeps the context it is given, so that the test delivers candidates and pushes
// STUN activities as a gatherer would.
class HandInGatherer : public IIceCandidateGatherer
{
public:
    void StartGathering(const IceCandidateGathererContextPtr& context, std::int32_t, std::int32_t) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        this->context = context;
    }
    bool IsGathering() override { return false; }
    void OnLocalCandidates(const IceCandidateGathererContextPtr&, const std::vector<IIceLocalCandidatePtr>&) override {}
    void OnRemoteCandidates(const IceCandidateGathererContextPtr&, const std::vector<IIceCandidatePtr>&) override {}
    void Stop() override {}
    void OnChecksCompleted(const IceCandidateGathererContextPtr&, std::int32_t,
                           const std::vector<IIceCandidatePairPtr>&) override
    {
    }
    void ReleaseUnselected(const IceCandidateGathererContextPtr&, std::int32_t,
                           const std::vector<IIceCandidatePairPtr>&) override
    {
    }
    void OnStreamStopped(const IceCandidateGathererContextPtr&, std::int32_t) override {}

    IceCandidateGathererContextPtr Context()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return context;
    }

    std::mutex mutex;
    IceCandidateGathererContextPtr context;
};

class RecordingHandler : public IIceAgentHandler
{
public:
    void OnLocalCandidates(std::int32_t, const std::vector<IIceCandidatePtr>& candidates) override
    {
        Record("candidates " + std::to_string(candidates.size()));
    }
    void OnLocalCandidatesComplete(std::int32_t streamId) override { Record("complete " + std::to_string(streamId)); }
    void OnConnected(std::int32_t streamId, const IIceCandidatePtr&, const IIceCandidatePtr&) override
    {
        Record("connected " + std::to_string(streamId));
    }
    void OnFailed(std::int32_t streamId) override { Record("failed " + std::to_string(streamId)); }

    void Record(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
        changed.notify_all();
    }
    bool WaitFor(const std::string& event)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] {
            return std::find(events.begin(), events.end(), event) != events.end();
        });
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
};

IceAgentPtr MakeAgent(Tavrin::IO::io_service& service, const std::vector<IIceCandidateGathererPtr>& gatherers,
                      const IIceAgentHandlerPtr& handler, IceAgentRole role = IceAgentRole::Controlling)
{
    return IceAgent::Create(service, role, IceCandidatePriorityTypePreferences::CreateForMode(0),
                            boost::make_shared<IceBaseAddressPreferences>(), gatherers, handler,
                            boost::make_shared<FixedInterfaceManager>(std::vector<IceLocalAddress>()));
}

// Waits in real time for something the I/O threads do.
bool Eventually(const std::function<bool()>& condition)
{
    for (int i = 0; i < 500; ++i)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

TEST(IceAgentSecrets, AreDrawnAsFragmentPasswordAndTieBreakerInThatOrder)
{
    Tavrin::Testing::FakeRandomByteGenerator source;
    const IceAgent::Secrets secrets = IceAgent::DrawSecrets(source);
    EXPECT_EQ((std::vector<std::size_t>{3, 16, 8}), source.requests);
    EXPECT_EQ("AAEC", secrets.userFragment);
    EXPECT_EQ("AwQFBgcICQoLDA0ODxAREg==", secrets.password);
    std::uint64_t expected = 0;
    const std::uint8_t bytes[8] = {19, 20, 21, 22, 23, 24, 25, 26};
    std::memcpy(&expected, bytes, sizeof(expected));
    EXPECT_EQ(expected, secrets.tieBreaker);
}

// The fragment travels in clear in every check: a generator whose seed can be
// guessed from it would give away the password.
TEST(IceAgentSecrets, CredentialsAndTieBreakerComeFromTheCryptographicSource)
{
    EXPECT_NE(nullptr, dynamic_cast<Tavrin::Utility::CryptographicRandomGenerator*>(&IceAgent::SecretsSource()));

    Tavrin::Testing::IOServiceRunner runner(1);
    const auto handler = boost::make_shared<RecordingHandler>();
    const IceAgentPtr first = MakeAgent(runner.Service(), {}, handler);
    const IceAgentPtr second = MakeAgent(runner.Service(), {}, handler);
    EXPECT_EQ(4u, first->GetLocalUserName().size());
    EXPECT_EQ(24u, first->GetLocalPassword().size());
    EXPECT_EQ("==", first->GetLocalPassword().substr(22));
    EXPECT_NE(first->GetLocalUserName() + first->GetLocalPassword(),
              second->GetLocalUserName() + second->GetLocalPassword());
    EXPECT_NE(first->GetTieBreaker(), second->GetTieBreaker());
    EXPECT_EQ(40005000, first->GetLockLevel());
    EXPECT_EQ(0u, first->GetLogPrefix().find("[Ice "));
    EXPECT_EQ(14u, first->GetLogPrefix().size());
    first->Stop();
    second->Stop();
    EXPECT_EQ(IceAgentState::Stopped, first->GetState());
    first->Stop();
    EXPECT_EQ(IceAgentState::Stopped, first->GetState());
}

TEST(IceAgentConfiguration, TransactionIntervalIsAtLeastTwentyMilliseconds)
{
    const struct
    {
        const char* configured;
        std::int64_t interval;
    } rows[] = {{"5", 20}, {"-1", 20}, {"20", 20}, {"50", 50}};
    Tavrin::Testing::IOServiceRunner runner(1);
    const auto handler = boost::make_shared<RecordingHandler>();
    for (const auto& row : rows)
    {
        Tavrin::Utility::ConfigurationManager::Instance()->Set("Tavrin.Library.Net.Ice.TransactionInterval",
                                                               row.configured);
        const IceAgentPtr agent = MakeAgent(runner.Service(), {}, handler);
        EXPECT_EQ(row.interval, agent->GetTransactionInterval()) << row.configured;
        agent->Stop();
    }
    Tavrin::Utility::ConfigurationManager::Instance()->Set("Tavrin.Library.Net.Ice.TransactionInterval", "20");
}

TEST(IceAgentMediaStreams, HasComponentCountsFromZeroToTheComponentCount)
{
    Tavrin::Testing::IOServiceRunner runner(1);
    const IceAgentPtr agent = MakeAgent(runner.Service(), {}, boost::make_shared<RecordingHandler>());
    EXPECT_FALSE(agent->HasMediaStream(1));
    EXPECT_FALSE(agent->HasComponent(1, 0));
    agent->AddMediaStream(1, 1);
    EXPECT_TRUE(agent->HasMediaStream(1));
    EXPECT_TRUE(agent->HasComponent(1, 0));
    EXPECT_TRUE(agent->HasComponent(1, 1));
    EXPECT_FALSE(agent->HasComponent(1, 2));
    agent->Stop();
}

// Once ICE has failed nothing is left to pace: the timer must not go on ticking 50
// times a second until Stop, nor run STUN work queued after the failure.
TEST(IceAgentPacing, PacingTimerDoesNotTickAfterIceFailed)
{
    Tavrin::Testing::ManualClock clock;
    Tavrin::Testing::ProcessLogCapture& log = Tavrin::Testing::ProcessLogCapture::Instance();
    Tavrin::Testing::IOServiceRunner runner(1);
    {
        const auto gatherer = boost::make_shared<HandInGatherer>();
        const auto handler = boost::make_shared<RecordingHandler>();
        const IceAgentPtr agent = MakeAgent(runner.Service(), {gatherer}, handler);
        agent->AddMediaStream(1, 1);
        agent->Start();
        ASSERT_TRUE(Eventually([&] { return static_cast<bool>(gatherer->Context()); }));
        const IceCandidateGathererContextPtr context = gatherer->Context();
        // A host candidate on an address no socket has: its one check fails.
        const auto local = boost::make_shared<IceLocalCandidate>(
            1, 1, "H0001", Stun::StunProtocolType::Udp, IceCandidateType::Host, IceCandidateType::Host, boost::none,
            2130706431u, Stun::StunAddress(boost::asio::ip::make_address("192.0.2.1")), 40000,
            boost::make_shared<IceCandidateManagerUdp>());
        context->Completion({local});
        ASSERT_TRUE(handler->WaitFor("candidates 1"));
        agent->SetRemoteCredentials("rfrg", "remotepasswordof24chars2");
        const Stun::StunAddress remoteAddress(boost::asio::ip::make_address("192.0.2.2"));
        agent->AddRemoteCandidates(1, {boost::make_shared<IceCandidate>(
                                          1, 1, "H0002", Stun::StunProtocolType::Udp, IceCandidateType::Host,
                                          boost::none, 2130706431u, remoteAddress, 40001, remoteAddress, 40001)});
        agent->SetRemoteCandidatesComplete(1);
        agent->StartChecks();
        ASSERT_EQ(IceAgentState::Checking, agent->GetState());
        clock.Advance(boost::chrono::seconds(1));
        ASSERT_TRUE(handler->WaitFor("complete 1"));
        // The check's retransmissions run out within a few seconds of the clock.
        for (int tick = 0; tick < 2000 && agent->GetState() == IceAgentState::Checking; ++tick)
        {
            clock.Advance(boost::chrono::milliseconds(20));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(handler->WaitFor("failed 1"));
        ASSERT_EQ(IceAgentState::Failed, agent->GetState());
        EXPECT_EQ(1u, log.Count("E " + agent->GetLogPrefix() + " Ice Failed"));

        std::atomic<int> ran(0);
        context->StunActivityQueue->Push([&ran] { ++ran; });
        for (int tick = 0; tick < 10; ++tick)
        {
            clock.Advance(boost::chrono::milliseconds(20));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(0, ran.load());
        EXPECT_EQ(1u, context->StunActivityQueue->GetSize());
        agent->Stop();
    }
    runner.Join();
}

} // namespace
