// The agent on the manual clock, with gatherers of the test's making that hand in
// their candidates through the context as a real gatherer does: its secrets, its
// configuration and what its pacing timer does once ICE is over.

#include "Net/Ice/IceAgent.h"

#include "Net/Ice/IceCandidate.h"
#include "Net/Ice/IceCandidateManagerUdp.h"
#include "Net/Ice/IceGathererTestBench.h"
#include "Net/Ice/IceLocalCandidate.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Logging/Logger.h"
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
class HandInGatherer : public IdleIceCandidateGatherer
{
public:
    void StartGathering(const IceCandidateGathererContextPtr& context, std::int32_t, std::int32_t) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        this->context = context;
        for (const StunActivity& activity : activitiesAtStart)
            context->StunActivityQueue->Push(activity);
    }

    IceCandidateGathererContextPtr Context()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return context;
    }

    std::mutex mutex;
    IceCandidateGathererContextPtr context;
    // Queued as the gathering starts, as a server gatherer queues its requests.
    std::vector<StunActivity> activitiesAtStart;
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
        times.push_back(Tavrin::IO::RuntimeClock::now());
        changed.notify_all();
    }
    // The clock's time when the event came, or none.
    boost::optional<Tavrin::IO::RuntimeClock::time_point> TimeOf(const std::string& event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (std::size_t i = 0; i < events.size(); ++i)
            if (events[i] == event)
                return times[i];
        return boost::none;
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
    std::vector<Tavrin::IO::RuntimeClock::time_point> times;
};

IceAgentPtr MakeAgent(Tavrin::IO::io_service& service, const std::vector<IIceCandidateGathererPtr>& gatherers,
                      const IIceAgentHandlerPtr& handler, IceAgentRole role = IceAgentRole::Controlling)
{
    return IceAgent::Create(service, role, IceCandidatePriorityTypePreferences::CreateForMode(0),
                            boost::make_shared<IceBaseAddressPreferences>(), gatherers, handler,
                            boost::make_shared<FixedInterfaceManager>(std::vector<IceLocalAddress>()));
}

// A host candidate on an address no socket of the agent has: its checks fail.
IIceLocalCandidatePtr UnboundHostCandidate(std::uint16_t port)
{
    return boost::make_shared<IceLocalCandidate>(
        1, 1, "H0001", Stun::StunProtocolType::Udp, IceCandidateType::Host, IceCandidateType::Host, boost::none,
        2130706431u, Stun::StunAddress(boost::asio::ip::make_address("192.0.2.1")), port,
        boost::make_shared<IceCandidateManagerUdp>());
}

IIceCandidatePtr RemoteHostCandidate(const char* address, std::uint16_t port)
{
    const Stun::StunAddress remote(boost::asio::ip::make_address(address));
    return boost::make_shared<IceCandidate>(1, 1, "H0002", Stun::StunProtocolType::Udp, IceCandidateType::Host,
                                            boost::none, 2130706431u, remote, port, remote, port);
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

// An agent started with one local candidate, whose checks fail, and one of the
// peer's: its stream has its check list. The gatherer keeps the context.
struct ListedAgent
{
    explicit ListedAgent(Tavrin::IO::io_service& service)
        : gatherer(boost::make_shared<HandInGatherer>()), handler(boost::make_shared<RecordingHandler>()),
          agent(MakeAgent(service, {gatherer}, handler))
    {
        agent->AddMediaStream(1, 1);
        agent->Start();
        if (!Eventually([&] { return static_cast<bool>(gatherer->Context()); }))
            throw std::runtime_error("the gathering did not start");
        context = gatherer->Context();
        context->Completion({UnboundHostCandidate(40000)});
        if (!handler->WaitFor("candidates 1"))
            throw std::runtime_error("no local candidates");
        agent->SetRemoteCredentials("rfrg", "remotepasswordof24chars2");
        agent->AddRemoteCandidates(1, {RemoteHostCandidate("192.0.2.2", 40001)});
    }

    boost::shared_ptr<HandInGatherer> gatherer;
    boost::shared_ptr<RecordingHandler> handler;
    IceAgentPtr agent;
    IceCandidateGathererContextPtr context;
};

// Once ICE has failed nothing is left to pace: the timer must not go on ticking 50
// times a second until Stop, nor run STUN work queued after the failure.
TEST(IceAgentPacing, PacingTimerDoesNotTickAfterIceFailed)
{
    Tavrin::Testing::ManualClock clock;
    Tavrin::Testing::ProcessLogCapture& log = Tavrin::Testing::ProcessLogCapture::Instance();
    Tavrin::Testing::IOServiceRunner runner(1);
    {
        // Its one check fails.
        ListedAgent side(runner.Service());
        const IceAgentPtr& agent = side.agent;
        const boost::shared_ptr<RecordingHandler>& handler = side.handler;
        const IceCandidateGathererContextPtr& context = side.context;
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

typedef Tavrin::IO::RuntimeClock Clock;


// Sets the transaction interval for one test and puts the default back.
class ScopedTransactionInterval
{
public:
    explicit ScopedTransactionInterval(const char* value) { Set(value); }
    ~ScopedTransactionInterval() { Set("20"); }

private:
    static void Set(const char* value)
    {
        Tavrin::Utility::ConfigurationManager::Instance()->Set("Tavrin.Library.Net.Ice.TransactionInterval", value);
    }
};

struct PacingCase
{
    const char* configured;
    std::int64_t interval;
};

class IceAgentPacingInterval : public ::testing::TestWithParam<PacingCase>
{
};

// Start ticks at once; every later tick comes one transaction interval after the
// one before and runs exactly one queued STUN activity.
TEST_P(IceAgentPacingInterval, StartTicksAtOnceThenOneActivityPerInterval)
{
    const PacingCase& row = GetParam();
    ScopedTransactionInterval configured(row.configured);
    Tavrin::Testing::ManualClock clock;
    const Clock::time_point start = Clock::now();
    std::mutex mutex;
    std::vector<Clock::time_point> ran;
    const auto count = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return ran.size();
    };
    Tavrin::Testing::IOServiceRunner runner(1);
    {
        const auto gatherer = boost::make_shared<HandInGatherer>();
        for (int i = 0; i < 3; ++i)
            gatherer->activitiesAtStart.push_back([&] {
                std::lock_guard<std::mutex> lock(mutex);
                ran.push_back(Clock::now());
            });
        const IceAgentPtr agent = MakeAgent(runner.Service(), {gatherer}, boost::make_shared<RecordingHandler>());
        agent->AddMediaStream(1, 1);
        agent->Start();
        ASSERT_TRUE(Eventually([&] { return count() == 1; }));
        for (std::size_t tick = 1; tick < 3; ++tick)
        {
            clock.Advance(boost::chrono::milliseconds(row.interval - 1));
            Settle();
            EXPECT_EQ(tick, count()) << "a tick before its interval";
            clock.Advance(boost::chrono::milliseconds(1));
            ASSERT_TRUE(Eventually([&] { return count() == tick + 1; }));
        }
        clock.Advance(boost::chrono::milliseconds(row.interval));
        Settle();
        EXPECT_EQ(3u, count());
        agent->Stop();
    }
    runner.Join();
    const boost::chrono::milliseconds interval(row.interval);
    EXPECT_EQ((std::vector<Clock::time_point>{start, start + interval, start + 2 * interval}), ran);
}

INSTANTIATE_TEST_SUITE_P(Intervals, IceAgentPacingInterval,
                         ::testing::Values(PacingCase{"20", 20}, PacingCase{"50", 50}),
                         [](const ::testing::TestParamInfo<PacingCase>& info) {
                             return "Interval" + std::to_string(info.param.interval);
                         });

// An agent in Checking with one stream that cannot end by itself: its remote side is
// never complete, so its failing check does not fail it.
struct CheckingAgent : ListedAgent
{
    explicit CheckingAgent(Tavrin::IO::io_service& service) : ListedAgent(service)
    {
        checksStarted = Clock::now();
        agent->StartChecks();
        if (agent->GetState() != IceAgentState::Checking)
            throw std::runtime_error("not checking");
    }
    ~CheckingAgent() { agent->Stop(); }

    Clock::time_point checksStarted;
};

struct GatheringPollCase
{
    const char* name;
    // When a further batch of local candidates comes, after StartChecks.
    boost::optional<std::int64_t> laterBatchAt;
    std::int64_t completeAt;
};

class IceAgentGatheringPoll : public ::testing::TestWithParam<GatheringPollCase>
{
};

TEST_P(IceAgentGatheringPoll, LocalCandidatesCompleteOneSecondAfterStartChecksOrTheLastBatch)
{
    const GatheringPollCase& row = GetParam();
    Tavrin::Testing::ManualClock clock;
    Tavrin::Testing::IOServiceRunner runner(1);
    {
        CheckingAgent side(runner.Service());
        const Clock::time_point t0 = side.checksStarted;
        if (row.laterBatchAt)
        {
            clock.Advance(boost::chrono::milliseconds(*row.laterBatchAt));
            side.gatherer->Context()->Completion({UnboundHostCandidate(40002), UnboundHostCandidate(40003)});
            ASSERT_TRUE(side.handler->WaitFor("candidates 2"));
        }
        clock.Set(t0 + boost::chrono::milliseconds(row.completeAt - 1));
        Settle();
        EXPECT_FALSE(side.handler->TimeOf("complete 1")) << "complete before its time";
        clock.Advance(boost::chrono::milliseconds(1));
        ASSERT_TRUE(side.handler->WaitFor("complete 1"));
        EXPECT_EQ(t0 + boost::chrono::milliseconds(row.completeAt), *side.handler->TimeOf("complete 1"));
    }
    runner.Join();
}

INSTANTIATE_TEST_SUITE_P(Cases, IceAgentGatheringPoll,
                         ::testing::Values(GatheringPollCase{"NoLaterBatch", boost::none, 1000},
                                           GatheringPollCase{"BatchAt600ms", 600, 1600}),
                         [](const ::testing::TestParamInfo<GatheringPollCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(IceAgentRemoteCandidatesTimeout, MarksTheRemoteSideComplete60SecondsAfterTheLastAddRemoteCandidates)
{
    Tavrin::Testing::ManualClock clock;
    Tavrin::Testing::ProcessLogCapture& log = Tavrin::Testing::ProcessLogCapture::Instance();
    Tavrin::Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Ice");
    Tavrin::Testing::IOServiceRunner runner(1);
    {
        CheckingAgent side(runner.Service());
        const std::string timedOut =
            "D " + side.agent->GetLogPrefix() + " Media Stream 1 Remote candidate gathering timed out";
        const Clock::time_point t0 = side.checksStarted;
        clock.Set(t0 + boost::chrono::seconds(10));
        side.agent->AddRemoteCandidates(1, {RemoteHostCandidate("192.0.2.3", 40001)});
        clock.Set(t0 + boost::chrono::seconds(40));
        side.agent->AddRemoteCandidates(1, {RemoteHostCandidate("192.0.2.4", 40001)});
        // 60 s after the first call would be here.
        clock.Set(t0 + boost::chrono::seconds(70));
        Settle();
        EXPECT_EQ(0u, log.Count(timedOut));
        clock.Set(t0 + boost::chrono::milliseconds(99999));
        Settle();
        EXPECT_EQ(0u, log.Count(timedOut));
        clock.Advance(boost::chrono::milliseconds(1));
        EXPECT_TRUE(Eventually([&] { return log.Count(timedOut) == 1; }));

    }
    runner.Join();
}

// Start and StartChecks set their state whatever the state was, so a call after Stop
// (the peer's first candidates reaching a transport in its grace after Close, a
// posted start meeting an Abort) brought a stopped agent back: Start armed the pacing
// timer again, which sent the stopped streams' checks (and opened their sockets and
// TCP connects) and ticked on; StartChecks armed the gathering poll and the 60 s
// remote-candidates timer. A stopped agent stays stopped.
TEST(IceAgentStop, RegressionNothingAfterStopBringsTheAgentBack)
{
    const struct
    {
        const char* name;
        std::function<void(IceAgent&)> call;
    } cases[] = {
        {"Start", [](IceAgent& agent) { agent.Start(); }},
        {"StartChecks", [](IceAgent& agent) { agent.StartChecks(); }},
        {"AddRemoteCandidates, SetRemoteCandidatesComplete and StartChecks",
         [](IceAgent& agent) {
             agent.AddRemoteCandidates(1, {RemoteHostCandidate("192.0.2.5", 40001)});
             agent.SetRemoteCandidatesComplete(1);
             agent.StartChecks();
         }},
    };
    Tavrin::Testing::ManualClock clock;
    Tavrin::Testing::IOServiceRunner runner(1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Its stream has its check list, so StartChecks would enter Checking at once.
        ListedAgent side(runner.Service());
        const IceAgentPtr& agent = side.agent;
        const boost::shared_ptr<RecordingHandler>& handler = side.handler;
        const IceCandidateGathererContextPtr& context = side.context;
        agent->Stop();

        c.call(*agent);
        EXPECT_EQ(IceAgentState::Stopped, agent->GetState());
        // No pacing tick runs the work a gatherer queued, and no timer reports the
        // stream complete or failed.
        std::atomic<int> ran(0);
        context->StunActivityQueue->Push([&ran] { ++ran; });
        for (int tick = 0; tick < 5; ++tick)
        {
            clock.Advance(boost::chrono::milliseconds(20));
            Settle();
        }
        clock.Advance(boost::chrono::seconds(61));
        Settle();
        EXPECT_EQ(0, ran.load());
        {
            std::lock_guard<std::mutex> lock(handler->mutex);
            EXPECT_EQ(std::vector<std::string>{"candidates 1"}, handler->events);
        }
        EXPECT_EQ(IceAgentState::Stopped, agent->GetState());
    }
    runner.Join();
}

} // namespace
