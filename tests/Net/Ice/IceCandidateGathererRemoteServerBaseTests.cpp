// The server walk of the remote-server gathering base over its seams: a locator the
// test answers, a resolver the test answers, and a probe gatherer whose server tests
// the test decides. Everything runs on an I/O service the test polls.

#include "Net/Ice/IceCandidateGathererRemoteServerBase.h"

#include "Net/Ice/IIceNameResolver.h"
#include "Utility/Logging/Logger.h"
#include "Utility/Threading/LockLevel.h"

#include "Support/ProcessLogCapture.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>

#include <gtest/gtest.h>

#include <map>

using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;

namespace {

// Never completes a query by itself: it stores the completion for the test to call whenever it
// likes, so a resolution can stay pending across other calls.
class ScriptedResolver : public IIceNameResolver
{
public:
    void AsyncResolve(const TcpResolverQuery& query, const IceNameResolveCompletion& completion) override
    {
        queries.push_back(query.host + ":" + query.service);
        completions.push_back(completion);
    }
    // Only counts the call and keeps the stored completions, which lets a test deliver an answer
    // after the cancellation.
    void Cancel() override { ++cancels; }

    std::vector<std::string> queries;
    std::vector<IceNameResolveCompletion> completions;
    int cancels = 0;
};

// Turns each hook the base calls into a line of text, so a test can compare the whole sequence at
// once. Server tests are parked instead of answered, which holds the walk at that point until the
// test calls the handler.
class ProbeGatherer : public IceCandidateGathererRemoteServerBase
{
public:
    // The last argument is the prefix found in the log lines the tests count.
    ProbeGatherer(Tavrin::IO::io_service& service, const IceRemoteServersLocator& locator)
        : IceCandidateGathererRemoteServerBase(service, locator, NetLockLevel(4510), "[Probe]")
    {
    }

    // Holds copies of everything needed to answer later, after TestServer has returned.
    struct PendingTest
    {
        IceCandidateGathererContextPtr context;
        IPEndPoint address;
        ServerTestHandler handler;
    };

    std::vector<std::string> events;
    std::vector<PendingTest> tests;
    // What the derived class claims about its own gathering. The base may still answer otherwise,
    // as the table test checks after an exhausted walk.
    bool gathering = false;

protected:
    void StartGatheringImpl(const IceCandidateGathererContextPtr&, std::int32_t streamId,
                            std::int32_t componentCount) override
    {
        events.push_back("Start " + std::to_string(streamId) + " " + std::to_string(componentCount));
    }
    bool IsGatheringImpl() override { return gathering; }
    void OnLocalCandidatesImpl(const IceCandidateGathererContextPtr&,
                               const std::vector<IIceLocalCandidatePtr>& candidates) override
    {
        events.push_back("Local " + std::to_string(candidates.size()));
    }
    void OnRemoteCandidatesImpl(const IceCandidateGathererContextPtr&,
                                const std::vector<IIceCandidatePtr>& candidates) override
    {
        events.push_back("Remote " + std::to_string(candidates.size()));
    }
    void TestServer(const IceCandidateGathererContextPtr& context, const IPEndPoint& address,
                    const ServerTestHandler& handler) override
    {
        tests.push_back(PendingTest{context, address, handler});
    }
    void UseServer(const boost::optional<IPEndPoint>& ipv4, const boost::optional<IPEndPoint>& ipv6) override
    {
        events.push_back("Use " + (ipv4 ? ipv4->ToString() : "-") + " " + (ipv6 ? ipv6->ToString() : "-"));
    }
};

IceRemoteServerEndPointPtr ByName(const std::string& host)
{
    // The port is part of the recorded query, so a row's name map is keyed "stun.test:3478", not
    // "stun.test".
    return boost::make_shared<IceRemoteServerEndPoint>(boost::make_shared<TcpResolverQuery>(host, "3478"));
}

Stun::StunEndPoint Udp(const std::string& address, std::uint16_t port = 3478)
{
    return Stun::StunEndPoint(Stun::StunProtocolType::Udp, Stun::StunAddress(boost::asio::ip::make_address(address)),
                              port);
}

// Either family may be none; the walk then has only the other address to test.
IceRemoteServerEndPointPtr ByAddress(const boost::optional<std::string>& ipv4, const boost::optional<std::string>& ipv6)
{
    return boost::make_shared<IceRemoteServerEndPoint>(
        ipv4 ? boost::optional<Stun::StunEndPoint>(Udp(*ipv4)) : boost::none,
        ipv6 ? boost::optional<Stun::StunEndPoint>(Udp(*ipv6)) : boost::none);
}

// A locator the test answers, and the gatherer over it.
struct Walk
{
    // The locator captures this object and merely stores the callback, so a test decides when the
    // server list arrives. A Walk must therefore stay where it was built for as long as its
    // gatherer can call the locator.
    Walk()
        : context(boost::make_shared<IceCandidateGathererContext>()), resolver(boost::make_shared<ScriptedResolver>()),
          gatherer(boost::make_shared<ProbeGatherer>(service, [this](const IceRemoteServersCallback& callback) {
              ++locatorCalls;
              callbacks.push_back(callback);
          }))
    {
        Tavrin::Testing::ProcessLogCapture::Instance();
        Tavrin::Utility::Logger::Instance()->EnableNamespace("Tavrin.Library.Net.Ice");
        // Has to be in place before the first server given by name is reached, or the lookup would
        // not go to the scripted resolver.
        gatherer->SetNameResolver(resolver);
    }

    void Run()
    {
        // Once poll runs out of work the service counts as stopped, and a further poll would
        // return without running anything; restart clears that. Poll runs whatever is ready,
        // including handlers posted meanwhile, and does not wait.
        service.restart();
        service.poll();
    }

    std::size_t LogCount(const std::string& text) const
    {
        return Tavrin::Testing::ProcessLogCapture::Instance().Count(text);
    }

    // Declared first so that it outlives the gatherer, which was constructed with a reference to
    // it and is destroyed first as the last member.
    Tavrin::IO::io_service service;
    IceCandidateGathererContextPtr context;
    boost::shared_ptr<ScriptedResolver> resolver;
    int locatorCalls = 0;
    std::vector<IceRemoteServersCallback> callbacks;
    boost::shared_ptr<ProbeGatherer> gatherer;
};

struct ServerWalkCase
{
    const char* name;
    std::vector<std::int32_t> streams;
    // Handed to the locator's callback in this order, which is the order the walk is expected to
    // try them in.
    std::vector<IceRemoteServerEndPointPtr> servers;
    // per queried name: the addresses it resolves to, or none for a failed resolution
    std::map<std::string, boost::optional<std::vector<std::string>>> names;
    // tested addresses that fail their test
    std::vector<std::string> failing;
    // Written as the endpoint prints itself, with IPv6 in brackets: "[2001:db8::2]:3478".
    std::vector<std::string> expectedTests;
    // An empty list also tells the test that no server passed, and so which answer to expect from
    // IsGathering at the end.
    std::vector<std::string> expectedEvents;
    // exact log lines and how often each is written
    std::vector<std::pair<std::string, std::size_t>> expectedLines;
};

class IceRemoteServerWalkTable : public ::testing::TestWithParam<ServerWalkCase>
{
};

// Drives one row to its end by playing locator, resolver and server in turn, then compares the
// tests made, the hooks called, the final state and the log.
TEST_P(IceRemoteServerWalkTable, TriesServersInOrderAndReleasesTheQueueOnlyWhenOnePasses)
{
    const ServerWalkCase& row = GetParam();
    Walk walk;
    for (const std::int32_t stream : row.streams)
        walk.gatherer->StartGathering(walk.context, stream, 1);
    // Queued starts already count as gathering, before the service has run and the locator has
    // been asked.
    EXPECT_TRUE(walk.gatherer->IsGathering());
    walk.Run();
    // One server list serves the whole gatherer, so the row with two streams must not ask for it
    // twice.
    ASSERT_EQ(1, walk.locatorCalls);
    walk.callbacks[0](row.servers);
    std::vector<std::string> tested;
    // Each round answers at most one resolution or one test. The bound makes a walk that keeps
    // repeating itself end in failed expectations instead of an endless loop.
    for (std::size_t rounds = 0; rounds < 20; ++rounds)
    {
        walk.Run();
        // Answer each pending resolution, then each pending test, in the order asked.
        if (!walk.resolver->completions.empty())
        {
            // Copied and erased before it is called, because the call may start another query and
            // grow the vector.
            const IceNameResolveCompletion completion = walk.resolver->completions.front();
            // Queries are kept while answered completions are erased, so the difference of the
            // sizes is the index of the oldest open query. With two asked and one still open it is
            // 2 - 1 = 1, the second query.
            const std::string query = walk.resolver->queries[walk.resolver->queries.size() -
                                                             walk.resolver->completions.size()];
            walk.resolver->completions.erase(walk.resolver->completions.begin());
            // A name the row does not list throws here, so an unexpected lookup fails the test.
            const auto answer = row.names.at(query);
            std::vector<boost::asio::ip::tcp::endpoint> results;
            if (answer)
                for (const std::string& address : *answer)
                    results.emplace_back(boost::asio::ip::make_address(address), 3478);
            completion(answer ? boost::system::error_code()
                              : boost::system::error_code(boost::asio::error::host_not_found),
                       results);
            continue;
        }
        // The number of tests answered so far is also the index of the next one to answer.
        if (walk.gatherer->tests.size() > tested.size())
        {
            // A copy, because the handler may bring on the next server's test, and growing the
            // vector would leave a reference dangling.
            const ProbeGatherer::PendingTest test = walk.gatherer->tests[tested.size()];
            tested.push_back(test.address.ToString());
            const bool fails =
                std::find(row.failing.begin(), row.failing.end(), tested.back()) != row.failing.end();
            test.handler(test.context, fails ? boost::system::error_code(boost::asio::error::timed_out)
                                             : boost::system::error_code());
            continue;
        }
        // With neither a resolution nor a test pending after a poll, the walk has settled.
        break;
    }
    EXPECT_EQ(row.expectedTests, tested);
    EXPECT_EQ(row.expectedEvents, walk.gatherer->events);
    const bool ready = !row.expectedEvents.empty();
    EXPECT_EQ(false, walk.gatherer->IsGathering()) << "nothing queued and nothing outstanding either way";
    // Now the derived class claims to be gathering. The base passes that on only if a server was
    // chosen; after an exhausted walk it still answers false.
    walk.gatherer->gathering = true;
    EXPECT_EQ(ready, walk.gatherer->IsGathering()) << "exhausted answers false whatever the derived class says";
    for (const auto& line : row.expectedLines)
        EXPECT_EQ(line.second, walk.LogCount(line.first)) << line.first;
    // Both lines are expected once in every row, so queueing ends when the list is exhausted just
    // as it does when a server passes.
    EXPECT_EQ(1u, walk.LogCount("D [Probe] Candidate gatherer queueing started"));
    EXPECT_EQ(1u, walk.LogCount("D [Probe] Candidate gatherer queueing stopped"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IceRemoteServerWalkTable,
    ::testing::Values(
        ServerWalkCase{"TwoStreamsOneLocatorCall",
                       {1, 2},
                       {ByAddress(std::string("192.0.2.1"), boost::none)},
                       {},
                       {},
                       {"192.0.2.1:3478"},
                       {"Use 192.0.2.1:3478 -", "Start 1 1", "Start 2 1"},
                       {{"I [Probe] Test succeeded for 192.0.2.1:3478", 1}}},
        ServerWalkCase{"ResolvedSkipsLoopbackAndTakesTheFirstOfEachFamily",
                       {1},
                       {ByName("stun.test")},
                       {{"stun.test:3478",
                         std::vector<std::string>{"127.0.0.1", "10.0.0.5", "10.0.0.6", "2001:db8::1"}}},
                       {},
                       {"10.0.0.5:3478"},
                       {"Use 10.0.0.5:3478 [2001:db8::1]:3478", "Start 1 1"},
                       {{"I [Probe] Attempting DNS resolution for stun.test:3478", 1},
                        {"D [Probe] DNS resolved stun.test:3478 to 10.0.0.5", 1},
                        {"D [Probe] DNS resolved stun.test:3478 to 2001:db8::1", 1},
                        {"D [Probe] DNS resolved stun.test:3478 to 10.0.0.6", 0},
                        {"D [Probe] DNS resolved stun.test:3478 to 127.0.0.1", 0}}},
        ServerWalkCase{"LoopbackOnlyThenTheNextServer",
                       {1},
                       {ByName("local.test"), ByAddress(std::string("192.0.2.2"), boost::none)},
                       {{"local.test:3478", std::vector<std::string>{"127.0.0.1", "::1"}}},
                       {},
                       {"192.0.2.2:3478"},
                       {"Use 192.0.2.2:3478 -", "Start 1 1"},
                       {{"E [Probe] DNS resolution provided no usable addresses for local.test:3478", 1}}},
        ServerWalkCase{"FailedResolutionThenTheNextServer",
                       {1},
                       {ByName("gone.test"), ByName("stun.test")},
                       {{"gone.test:3478", boost::none}, {"stun.test:3478", std::vector<std::string>{"198.51.100.7"}}},
                       {},
                       {"198.51.100.7:3478"},
                       {"Use 198.51.100.7:3478 -", "Start 1 1"},
                       {}},
        ServerWalkCase{"FailedIPv4TestSkipsThatServersIPv6",
                       {1},
                       {ByAddress(std::string("192.0.2.3"), std::string("2001:db8::3")),
                        ByAddress(std::string("192.0.2.4"), boost::none)},
                       {},
                       {"192.0.2.3:3478"},
                       {"192.0.2.3:3478", "192.0.2.4:3478"},
                       {"Use 192.0.2.4:3478 -", "Start 1 1"},
                       {}},
        ServerWalkCase{"IPv6OnlyServerIsTestedOnIPv6",
                       {1},
                       {ByAddress(boost::none, std::string("2001:db8::2"))},
                       {},
                       {},
                       {"[2001:db8::2]:3478"},
                       {"Use - [2001:db8::2]:3478", "Start 1 1"},
                       {}},
        ServerWalkCase{"EmptyListIsExhausted", {1}, {}, {}, {}, {}, {}, {}},
        ServerWalkCase{"EveryServerFailedIsExhausted",
                       {1},
                       {ByAddress(std::string("192.0.2.5"), boost::none)},
                       {},
                       {"192.0.2.5:3478"},
                       {"192.0.2.5:3478"},
                       {},
                       {}}),
    [](const ::testing::TestParamInfo<ServerWalkCase>& info) { return std::string(info.param.name); });

TEST(IceCandidateGathererRemoteServerBase, QueuedListsRunInDeliveryOrderAfterThePassLaterOnesAtOnce)
{
    Walk walk;
    walk.gatherer->StartGathering(walk.context, 1, 2);
    // The lists hold null pointers, which is enough because the probe records only their sizes.
    // The sizes 1, 2 and 3 differ so that each delivery can be told apart in the events.
    walk.gatherer->OnLocalCandidates(walk.context, std::vector<IIceLocalCandidatePtr>(1));
    walk.gatherer->OnRemoteCandidates(walk.context, std::vector<IIceCandidatePtr>(2));
    walk.gatherer->OnLocalCandidates(walk.context, std::vector<IIceLocalCandidatePtr>(3));
    walk.Run();
    walk.callbacks.at(0)({ByAddress(std::string("192.0.2.1"), boost::none)});
    walk.Run();
    // The server is known but its test is still open, so neither the start nor the lists may have
    // reached the derived class.
    EXPECT_TRUE(walk.gatherer->events.empty());
    ASSERT_EQ(1u, walk.gatherer->tests.size());
    walk.gatherer->tests[0].handler(walk.context, boost::system::error_code());
    // UseServer runs inside the handler itself, while the queued work waits for the next poll. The
    // derived class thus knows its server before its first start.
    EXPECT_EQ(std::vector<std::string>{"Use 192.0.2.1:3478 -"}, walk.gatherer->events);
    walk.Run();
    // Local and remote lists share one queue with the start, so they come out interleaved as
    // delivered and not grouped by kind.
    EXPECT_EQ((std::vector<std::string>{"Use 192.0.2.1:3478 -", "Start 1 2", "Local 1", "Remote 2", "Local 3"}),
              walk.gatherer->events);
    walk.gatherer->OnLocalCandidates(walk.context, std::vector<IIceLocalCandidatePtr>(4));
    walk.Run();
    EXPECT_EQ("Local 4", walk.gatherer->events.back());
}

TEST(IceCandidateGathererRemoteServerBase, AfterExhaustionListsAreDropped)
{
    Walk walk;
    walk.gatherer->StartGathering(walk.context, 1, 1);
    walk.Run();
    // An empty server list exhausts the walk straight away: the stream start already queued is
    // lost along with the list that arrives afterwards.
    walk.callbacks.at(0)({});
    walk.gatherer->OnLocalCandidates(walk.context, std::vector<IIceLocalCandidatePtr>(1));
    walk.Run();
    EXPECT_TRUE(walk.gatherer->events.empty());
    EXPECT_FALSE(walk.gatherer->IsGathering());
}

TEST(IceCandidateGathererRemoteServerBase, IsGatheringBeforeTheLocatorAnswersAndNotAfterStop)
{
    Walk walk;
    walk.gatherer->StartGathering(walk.context, 1, 1);
    EXPECT_TRUE(walk.gatherer->IsGathering());
    walk.Run();
    walk.callbacks.at(0)({ByName("stun.test")});
    walk.Run();
    // The walk now hangs on an open name lookup, the state in which Stop has something to cancel.
    ASSERT_EQ(1u, walk.resolver->completions.size());
    EXPECT_TRUE(walk.gatherer->IsGathering());
    walk.gatherer->Stop();
    EXPECT_EQ(1, walk.resolver->cancels);
    EXPECT_FALSE(walk.gatherer->IsGathering());
    // A resolution that completes after Stop does nothing.
    walk.resolver->completions[0](boost::system::error_code(),
                                  {boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("192.0.2.1"), 3478)});
    // The late answer was a success with a usable address, so without the stop it would have led
    // to a server test.
    walk.Run();
    EXPECT_TRUE(walk.gatherer->tests.empty());
    EXPECT_TRUE(walk.gatherer->events.empty());
}

TEST(IceCandidateGathererRemoteServerBase, AStreamStoppedBeforeItsStartQueuesNothing)
{
    Walk walk;
    // The stop arrives before the stream is known and has to be remembered, so that the later
    // start is ignored and the locator is not even asked.
    walk.gatherer->OnStreamStopped(walk.context, 1);
    walk.gatherer->StartGathering(walk.context, 1, 1);
    walk.Run();
    EXPECT_EQ(0, walk.locatorCalls);
    EXPECT_FALSE(walk.gatherer->IsGathering());
    // A stream that stops while its start item waits is not started either.
    walk.gatherer->StartGathering(walk.context, 2, 1);
    // Here the start is already queued, so the locator is asked and the server is tested and
    // chosen as usual. Only the queued item is skipped when its turn comes: "Use" is recorded, but
    // no "Start 2 1" follows.
    walk.gatherer->OnStreamStopped(walk.context, 2);
    walk.Run();
    walk.callbacks.at(0)({ByAddress(std::string("192.0.2.1"), boost::none)});
    walk.Run();
    walk.gatherer->tests.at(0).handler(walk.context, boost::system::error_code());
    walk.Run();
    EXPECT_EQ(std::vector<std::string>{"Use 192.0.2.1:3478 -"}, walk.gatherer->events);
}

// Regression: queued work held the gatherer strongly, and the queue is the
// gatherer's own, so a gatherer whose locator never answered was never freed.
TEST(IceCandidateGathererRemoteServerBase, AGathererDroppedWithWorkQueuedIsFreed)
{
    Walk walk;
    walk.gatherer->StartGathering(walk.context, 1, 1);
    walk.gatherer->OnLocalCandidates(walk.context, std::vector<IIceLocalCandidatePtr>(1));
    // Lets the locator be called, so the test now holds the base's callback. That callback must
    // not keep the gatherer alive either.
    walk.Run();
    const boost::weak_ptr<ProbeGatherer> weak = walk.gatherer;
    // Drops the test's only strong reference; whatever still owned the gatherer would show up in
    // the next check.
    walk.gatherer.reset();
    EXPECT_TRUE(weak.expired());
    // The locator's late answer finds nothing to call.
    walk.callbacks.at(0)({ByAddress(std::string("192.0.2.1"), boost::none)});
    // Runs anything the late answer might have posted, so that a use of the freed gatherer would
    // happen within this test.
    walk.Run();
}

} // namespace
