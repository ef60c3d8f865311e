#include "Net/Stun/StunUdpTransportProtocolRouter.h"

#include "StunUdpRouterFixture.h"
#include "Utility/Fatal/AssertionHandler.h"

#include <boost/asio/error.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <ostream>
#include <string>
#include <vector>

using namespace Tavrin::Net::Stun;
using namespace Tavrin::Net::Stun::Testing;
using Tavrin::Testing::DrainService;
using Tavrin::Utility::ConstBufferDescriptor;
using Tavrin::Utility::MutableBufferDescriptor;

namespace {

typedef std::vector<std::string> Events;

StunTransportErrorPtr ErrorOfScope(StunTransportErrorScope scope, int value = ECONNREFUSED)
{
    return boost::make_shared<StunTransportError>(scope, StunFailureCode::TransportBroken,
                                                  boost::system::error_code(value, boost::system::system_category()));
}

// Routes

TEST_F(StunUdpRouterFixture, RoutesAnswerForTheirExactKeyAndTheFirstStunRouteStays)
{
    AddRoute("fpstun:S");
    AddRoute("stun:S"); // discarded: the first keeps its handler and its flag
    AddRoute("qdata:any");
    EXPECT_TRUE(router->HasStunRoute(KeyNamed("S")));
    EXPECT_FALSE(router->HasStunRoute(KeyNamed("any")));
    EXPECT_TRUE(router->HasApplicationDataRoute(KeyNamed("any")));
    EXPECT_FALSE(router->HasApplicationDataRoute(KeyNamed("S")));
    router->Start();
    Deliver(StunBytes(true), PeerS);
    Deliver(StunBytes(false), PeerS); // no FINGERPRINT: data for the first route's flag
    ReadFrom("any");
    DrainService(service);
    EXPECT_EQ(TakeEvents(), (Events{"stun:S Receive S 28", "data:any read 0 20 S"}));
    router->RemoveStunRoute(KeyNamed("S"));
    router->RemoveStunRoute(KeyNamed("T")); // a missing key is no error
    EXPECT_FALSE(router->HasStunRoute(KeyNamed("S")));
    EXPECT_EQ(router->GetLocalEndPoint(), RouterLocal);
    EXPECT_EQ(router->GetMaxMessageSize(), 65507u);
    EXPECT_EQ(router->GetDescription(), "[StunTransportRawUdp 10.0.0.1:5000]");
}

// The arming rule: steps, then how many receives the transport saw and whether one
// is outstanding.

struct ArmingCase
{
    const char* name;
    // A route as for AddRoute, "start", "read" (a read of the any-remote route),
    // "datagram" (completes the receive with data from S, whose batch then waits) or
    // "drain".
    std::vector<std::string> steps;
    int receivesStarted;
    bool receiving;
};

void PrintTo(const ArmingCase& c, std::ostream* os)
{
    *os << c.name;
}

class StunUdpRouterArming : public StunUdpRouterFixture, public testing::WithParamInterface<ArmingCase>
{
};

TEST_P(StunUdpRouterArming, ReadsOnlyWhenSomeoneListensOneReceiveAtATimeReArmedAfterTheBatch)
{
    for (const std::string& step : GetParam().steps)
    {
        if (step == "start")
            router->Start();
        else if (step == "read")
            ReadFrom("any");
        else if (step == "datagram")
        {
            // The receive's completion runs; the batch it posts has not yet.
            transport->CompleteReceive("data", PeerS);
            service.restart();
            ASSERT_EQ(service.poll_one(), 1u);
        }
        else if (step == "drain")
            DrainService(service);
        else
            AddRoute(step);
    }
    EXPECT_EQ(transport->receivesStarted, GetParam().receivesStarted);
    EXPECT_EQ(transport->Receiving(), GetParam().receiving);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StunUdpRouterArming,
    testing::Values(ArmingCase{"AddingRoutesReadsNothing", {"stun:any", "qdata:any"}, 0, false},
                    ArmingCase{"StartWithALiveStunRoute", {"stun:any", "start"}, 1, true},
                    ArmingCase{"StartAgainWhileReceiving", {"stun:any", "start", "start"}, 1, true},
                    ArmingCase{"StartWithOnlyDataRoutes", {"qdata:any", "start"}, 0, false},
                    ArmingCase{"AReadStartsReading", {"qdata:any", "start", "read"}, 1, true},
                    ArmingCase{"AGoneStunHandlerKeepsNothingReading", {"deadstun:any", "start"}, 0, false},
                    ArmingCase{"NoReArmBeforeTheBatchRan", {"stun:any", "start", "datagram"}, 1, false},
                    ArmingCase{"ReArmAfterTheBatchRan", {"stun:any", "start", "datagram", "drain"}, 2, true},
                    ArmingCase{"AReadWhileTheBatchWaitsArmsNothing", {"data:any", "datagram", "read"}, 1, false},
                    ArmingCase{"ThatReadIsArmedForOnceTheBatchRan", {"data:any", "datagram", "read", "drain"}, 2,
                               true},
                    ArmingCase{"ASatisfiedReadLeavesNobodyListening", {"data:any", "datagram", "drain"}, 1,
                               false}),
    [](const testing::TestParamInfo<ArmingCase>& info) { return std::string(info.param.name); });

// Which route a datagram reaches (every application-data route has a read parked).

struct DatagramCase
{
    const char* name;
    std::vector<std::string> routes;
    // "stun", "stunfp" (with FINGERPRINT) or "data", from S.
    const char* packet;
    Events expected;
};

void PrintTo(const DatagramCase& c, std::ostream* os)
{
    *os << c.name;
}

class StunUdpRouterDatagrams : public StunUdpRouterFixture, public testing::WithParamInterface<DatagramCase>
{
};

TEST_P(StunUdpRouterDatagrams, ReachExactlyOneRouteOfTheirKindOrNone)
{
    for (const std::string& route : GetParam().routes)
        AddRoute(route);
    router->Start();
    const std::string packet = GetParam().packet;
    Deliver(packet == "data" ? std::string(300, 'd') : StunBytes(packet == "stunfp"), PeerS);
    EXPECT_EQ(TakeEvents(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StunUdpRouterDatagrams,
    testing::Values(
        DatagramCase{"StunToTheRouteOfItsSender", {"stun:S", "stun:any", "data:any"}, "stun", {"stun:S Receive S 20"}},
        DatagramCase{"StunToTheAnyRemoteRoute", {"stun:R", "stun:any"}, "stun", {"stun:any Receive S 20"}},
        DatagramCase{"StunForAnotherRemoteIsDropped", {"stun:R", "data:any"}, "stun", {}},
        DatagramCase{"StunForAGoneHandlerIsDroppedEvenWithADataRoute", {"deadstun:S", "data:any"}, "stun", {}},
        DatagramCase{"StunWithoutAStunRouteIsDropped", {"data:any"}, "stun", {}},
        DatagramCase{"DataToTheAnyRemoteRouteWithItsSender", {"stun:S", "data:any"}, "data", {"data:any read 0 300 S"}},
        DatagramCase{"DataToTheRouteOfItsSender", {"data:S", "data:any"}, "data", {"data:S read 0 300 -"}},
        DatagramCase{"DataWithoutADataRouteIsDropped", {"stun:S"}, "data", {}},
        DatagramCase{"DataForAnotherRemoteIsDropped", {"data:R"}, "data", {}},
        DatagramCase{"RequiredFingerprintMissingMakesItData", {"fpstun:S", "data:any"}, "stun", {"data:any read 0 20 S"}},
        DatagramCase{"RequiredFingerprintMissingWithoutDataRoute", {"fpstun:S"}, "stun", {}},
        DatagramCase{"RequiredFingerprintPresent", {"fpstun:S", "data:any"}, "stunfp", {"stun:S Receive S 28"}},
        DatagramCase{"OnlyTheSelectedRoutesFlagCounts", {"fpstun:R", "stun:any"}, "stun", {"stun:any Receive S 20"}}),
    [](const testing::TestParamInfo<DatagramCase>& info) { return std::string(info.param.name); });

// Which routes an error reaches ("data" routes have a read parked, "qdata" ones get a
// queued error entry, read afterwards).

struct ErrorCase
{
    const char* name;
    std::vector<std::string> routes;
    StunTransportErrorScope scope;
    // The sender the error names: "S", or "none".
    const char* from;
    Events expected;
    bool receivingAfter;
};

void PrintTo(const ErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class StunUdpRouterErrors : public StunUdpRouterFixture, public testing::WithParamInterface<ErrorCase>
{
};

TEST_P(StunUdpRouterErrors, ReachTheRoutesTheyConcern)
{
    const ErrorCase& c = GetParam();
    for (const std::string& route : c.routes)
        AddRoute(route);
    router->Start();
    const std::string from = c.from;
    Deliver("", from == "none" ? boost::optional<StunEndPoint>() : boost::optional<StunEndPoint>(*KeyNamed(from)),
            ErrorOfScope(c.scope));
    for (const std::string& route : c.routes)
        if (route.compare(0, 6, "qdata:") == 0)
            ReadFrom(route.substr(6));
    DrainService(service);
    EXPECT_EQ(TakeEvents(), c.expected);
    EXPECT_EQ(transport->Receiving(), c.receivingAfter);
}

const StunTransportErrorScope Message = StunTransportErrorScope::Message;
const StunTransportErrorScope Transport = StunTransportErrorScope::Transport;
const StunTransportErrorScope Remote = StunTransportErrorScope::Remote;
const std::string Refused = std::to_string(ECONNREFUSED);

INSTANTIATE_TEST_SUITE_P(
    Table, StunUdpRouterErrors,
    testing::Values(
        ErrorCase{"MessageScopeReachesNobody", {"stun:S", "stun:any", "data:any"}, Message, "S", {}, true},
        ErrorCase{"TransportScopeReachesEveryRouteAndStopsReceiving",
                  {"stun:S", "deadstun:R", "data:any", "qdata:T"},
                  Transport,
                  "none",
                  {"stun:S Error 1 none", "data:any read " + Refused + " 0 -", "data:T read " + Refused + " 0 -"},
                  false},
        ErrorCase{"RemoteScopeWithASenderReachesItsRoutes",
                  {"stun:S", "stun:any", "data:any", "data:R"},
                  Remote,
                  "S",
                  {"stun:S Error 2 S", "data:any read " + Refused + " 0 S"},
                  true},
        ErrorCase{"RemoteScopeWithoutASenderReachesTheOneKeyedRemote",
                  {"stun:R", "data:R", "stun:any"},
                  Remote,
                  "none",
                  {"stun:R Error 2 R", "data:R read " + Refused + " 0 -"},
                  true},
        ErrorCase{"RemoteScopeWithoutASenderAndTwoKeyedRemotesReachesNobody",
                  {"stun:R", "data:T"},
                  Remote,
                  "none",
                  {},
                  true},
        ErrorCase{"RemoteScopeWithoutASenderSkipsTheAnyRemoteRoutes", {"stun:any", "data:any"}, Remote, "none", {}, true}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST_F(StunUdpRouterFixture, AfterATransportWideErrorReadsTakeTheirDatagramsThenTheStoredError)
{
    AddRoute("stun:any");
    AddRoute("qdata:S");
    router->Start();
    Deliver("one", PeerS);
    Deliver("two", PeerS);
    Deliver("", boost::none, ErrorOfScope(Transport, EBADF));
    EXPECT_EQ(transport->receivesStarted, 3);
    router->Start();
    EXPECT_FALSE(transport->Receiving()) << "a live STUN route re-armed after the stored error";
    for (int i = 0; i < 4; ++i)
        ReadFrom("S");
    DrainService(service);
    const std::string bad = std::to_string(EBADF);
    EXPECT_EQ(TakeEvents(), (Events{"stun:any Error 1 none", "data:S read 0 3 -", "data:S read 0 3 -",
                                    "data:S read " + bad + " 0 -", "data:S read " + bad + " 0 -"}));
    EXPECT_EQ(reads[0]->Bytes(), "one");
    EXPECT_EQ(reads[1]->Bytes(), "two");
}

// Fault pinned down: once the transport had been aborted, every later read completed
// at once with operation_aborted, the error of a read that was cancelled and that its
// reader may start again at once; such a reader spun. The read parked at the abort
// ends as cancelled; the reads after it hear TransportBroken.
TEST_F(StunUdpRouterFixture, RegressionReadsAfterAnAbortLookedCancelled)
{
    AddRoute("data:S");
    router->Start();
    router->Abort();
    Deliver("", boost::none, ErrorOfScope(Transport, ECANCELED));
    ReadFrom("S");
    ReadFrom("S");
    DrainService(service);
    const std::string cancelled = std::to_string(ECANCELED);
    const std::string broken = std::to_string(static_cast<int>(StunFailureCode::TransportBroken));
    EXPECT_EQ(TakeEvents(), (Events{"data:S read " + cancelled + " 0 -", "data:S read " + broken + " 0 -",
                                    "data:S read " + broken + " 0 -"}));
}

// Reads

TEST_F(StunUdpRouterFixture, ReadsCutLongDatagramsWithMessageSizeAndWriteTheSenderWhenAsked)
{
    const std::string tooLong = std::to_string(EMSGSIZE);
    AddRoute("qdata:any");
    ReadFrom("any", 1000);
    Deliver(std::string(1500, 'a'), PeerS);
    ReadFrom("any", 1000);
    Deliver(std::string(200, 'b'), PeerS);
    EXPECT_EQ(TakeEvents(), (Events{"data:any read " + tooLong + " 1000 S", "data:any read 0 200 S"}));
    EXPECT_EQ(reads[0]->Bytes(), std::string(1000, 'a'));

    // Queued: 300 bytes into 100, then the next one whole; a null sender is fine.
    AddRoute("stun:any");
    router->Start();
    Deliver(std::string(300, 'c'), PeerS);
    Deliver("next", PeerS);
    std::string small(100, '\0');
    std::vector<std::string> results;
    for (int i = 0; i < 2; ++i)
        router->AsyncReceiveFrom(MutableBufferDescriptor(&small[0], small.size()), nullptr,
                                 [&results](const boost::system::error_code& e, std::size_t n) {
                                     results.push_back(std::to_string(e.value()) + " " + std::to_string(n));
                                 });
    DrainService(service);
    EXPECT_EQ(results, (std::vector<std::string>{tooLong + " 100", "0 4"}));
    EXPECT_EQ(small.substr(0, 4), "next");
}

// Sends

TEST_F(StunUdpRouterFixture, SendsGoOneAtATimeInCallOrderAndReclaimWaitsBehindThem)
{
    Events handlers;
    router->AsyncSendStunMessage(ConstBufferDescriptor("first", 5), PeerS,
                                 [&](const StunTransportErrorPtr& e, std::size_t n) {
                                     handlers.push_back("first " + std::to_string(e ? int(e->scope) : -1) + " " +
                                                        std::to_string(n));
                                     EXPECT_EQ(transport->seen.size(), 1u) << "the next send went before this handler";
                                 });
    router->AsyncSendTo(ConstBufferDescriptor("second", 6), PeerR.ToUdpEndpoint(),
                        [&](const boost::system::error_code& e, std::size_t n) {
                            handlers.push_back("second " + std::to_string(e.value()) + " " + std::to_string(n));
                        });
    router->Reclaim([&] { handlers.push_back("reclaimed"); });
    router->AsyncSend(PeerT, ConstBufferDescriptor("third", 5), [&](const boost::system::error_code& e, std::size_t n) {
        handlers.push_back("third " + std::to_string(e.value()) + " " + std::to_string(n));
    });
    EXPECT_EQ(transport->seen, (Events{"send first"}));
    transport->CompleteSend(ErrorOfScope(Remote));
    DrainService(service);
    EXPECT_EQ(transport->seen, (Events{"send first", "send second"}));
    transport->CompleteSend(ErrorOfScope(Message, EMSGSIZE));
    DrainService(service);
    // The reclaim right after the second, and the third right after the reclaim.
    EXPECT_EQ(transport->seen, (Events{"send first", "send second", "reclaim", "send third"}));
    transport->CompleteSend();
    DrainService(service);
    EXPECT_EQ(handlers, (Events{"first 2 0", "second " + std::to_string(EMSGSIZE) + " 0", "reclaimed", "third 0 5"}));
    ASSERT_TRUE(transport->sends.empty());
}

TEST_F(StunUdpRouterFixture, SendsCarryTheirTypeAndRemote)
{
    router->AsyncSendStunMessage(ConstBufferDescriptor("s", 1), PeerS, {});
    transport->CompleteSend();
    DrainService(service);
    router->AsyncSendTo(ConstBufferDescriptor("d", 1), PeerR.ToUdpEndpoint(), {});
    ASSERT_EQ(transport->sends.size(), 1u);
    EXPECT_EQ(transport->sends[0].type, StunPacketType::ApplicationData);
    EXPECT_EQ(transport->sends[0].remote, PeerR);
    router.reset(); // the send's handler is empty: nothing to abort
}

TEST_F(StunUdpRouterFixture, CloseAndAbortLeaveRoutesAndTheOutstandingReceiveReportsTheError)
{
    AddRoute("stun:any");
    AddRoute("qdata:S");
    router->Start();
    router->Close();
    router->Abort();
    EXPECT_EQ(transport->closes, 1);
    EXPECT_EQ(transport->aborts, 1);
    EXPECT_TRUE(router->HasStunRoute(StunRouteKey()));
    EXPECT_TRUE(router->HasApplicationDataRoute(KeyNamed("S")));
    Deliver("", boost::none, ErrorOfScope(Transport, ECANCELED));
    EXPECT_EQ(TakeEvents(), (Events{"stun:any Error 1 none"}));
}

// Regression: a route holding 10 unread datagrams stopped the router from reading
// the socket for every route, STUN included.
TEST_F(StunUdpRouterFixture, RegressionFullRouteStallsNobodyElseAndKeepsItsOldest)
{
    AddRoute("stun:S");
    AddRoute("qdata:any");
    router->Start();
    for (int i = 0; i < 30; ++i)
    {
        ASSERT_TRUE(transport->Receiving()) << "stopped reading after " << i << " datagrams";
        Deliver("d" + std::to_string(i), PeerR);
    }
    ASSERT_TRUE(transport->Receiving());
    Deliver(StunBytes(), PeerS);
    EXPECT_EQ(TakeEvents(), (Events{"stun:S Receive S 20"}));
    EXPECT_EQ(router->GetDroppedDatagramCount(), 20u);
    for (int i = 0; i < 11; ++i)
        ReadFrom("any");
    DrainService(service);
    ASSERT_EQ(TakeEvents().size(), 10u) << "the eleventh read found a datagram";
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(reads[i]->Bytes(), "d" + std::to_string(i));
    Deliver("later", PeerR);
    EXPECT_EQ(reads[10]->Bytes(), "later");
}

// Regression: a burst of more than 10 datagrams lost all but the first 10 on a
// reader that reads every one but lags a little behind the socket (a reliable
// stream over the pair retransmitted and halved its rate for each burst). While the
// reader is busy with a datagram it was handed, a full queue leaves the rest in the
// socket's buffer until the reader has taken one.
TEST_F(StunUdpRouterFixture, RegressionBurstBeyondTheQueueLostOnAReaderThatLags)
{
    AddRoute("stun:S");
    AddRoute("data:any");
    router->Start();
    const int burst = 30;
    std::vector<std::string> taken;
    bool waited = false;
    for (int delivered = 0; int(taken.size()) < burst;)
    {
        if (delivered < burst && transport->Receiving())
        {
            Deliver("d" + std::to_string(delivered++), PeerR);
            continue;
        }
        waited = waited || delivered < burst;
        // The reader's next read, one datagram behind the socket.
        taken.push_back(reads.back()->Bytes());
        ReadFrom("any");
        DrainService(service);
    }
    EXPECT_TRUE(waited) << "the socket was read on while the queue was full";
    EXPECT_EQ(router->GetDroppedDatagramCount(), 0u);
    for (int i = 0; i < burst; ++i)
        EXPECT_EQ(taken[static_cast<std::size_t>(i)], "d" + std::to_string(i));
    // Drained, it reads for everybody again.
    ASSERT_TRUE(transport->Receiving());
    TakeEvents();
    Deliver(StunBytes(), PeerS);
    EXPECT_EQ(TakeEvents(), (Events{"stun:S Receive S 20"}));
}

// Regression: the STUN route was handed the whole datagram, so that bytes after the
// message (after FINGERPRINT) reached the protocol layer as part of it.
TEST_F(StunUdpRouterFixture, RegressionBytesAfterTheStunMessageNeverReachTheProtocolLayer)
{
    AddRoute("fpstun:S");
    router->Start();
    const std::string message = StunBytes(true);
    Deliver(message + "trailing", PeerS);
    EXPECT_EQ(TakeEvents(), (Events{"stun:S Receive S " + std::to_string(message.size())}));
    ASSERT_EQ(protocols["stun:S"]->received.size(), 1u);
    EXPECT_EQ(protocols["stun:S"]->received[0], message);
}

// Regression: reads and sends could be lost: a second read replaced nothing and was
// never answered, a read for a key without a route waited for good, and what was
// parked or queued when its route or the router went was never completed.
TEST_F(StunUdpRouterFixture, RegressionLostCompletionsEachReadAndSendCompletesOnce)
{
    const std::string aborted = std::to_string(ECANCELED);
    AddRoute("data:S");
    ReadFrom("S"); // refused: one is parked
    ReadFrom("T"); // refused: no such route
    DrainService(service);
    EXPECT_EQ(TakeEvents(),
              (Events{"data:S read " + std::to_string(boost::asio::error::already_started) + " 0 -",
                      "data:T read " + std::to_string(int(StunFailureCode::NoTransport)) + " 0 -"}));
    Deliver("for the parked read", PeerS);
    EXPECT_EQ(TakeEvents(), (Events{"data:S read 0 19 -"}));

    ReadFrom("S");
    router->RemoveApplicationDataRoute(KeyNamed("S"));
    EXPECT_TRUE(events.empty()) << "completed inside the call";
    DrainService(service);
    EXPECT_EQ(TakeEvents(), (Events{"data:S read " + aborted + " 0 -"}));

    AddRoute("data:any");
    Events sends;
    const auto stunHandler = [&](const StunTransportErrorPtr& e, std::size_t) {
        sends.push_back("stun " + std::to_string(e ? e->cause.value() : 0));
    };
    router->AsyncSendStunMessage(ConstBufferDescriptor("a", 1), PeerS, stunHandler); // in flight
    router->AsyncSendStunMessage(ConstBufferDescriptor("b", 1), PeerS, stunHandler);
    router->AsyncSendTo(ConstBufferDescriptor("c", 1), PeerS.ToUdpEndpoint(),
                        [&](const boost::system::error_code& e, std::size_t) {
                            sends.push_back("data " + std::to_string(e.value()));
                        });
    router->Reclaim([&] { sends.push_back("reclaimed"); });
    router.reset();
    EXPECT_TRUE(sends.empty()) << "completed inside the destructor";
    transport->CompleteSend(); // finds the router gone
    DrainService(service);
    EXPECT_EQ(TakeEvents(), (Events{"data:any read " + aborted + " 0 -"}));
    EXPECT_EQ(sends, (Events{"stun " + aborted, "stun " + aborted, "data " + aborted, "reclaimed"}));
    EXPECT_EQ(transport->seen, (Events{"send a", "reclaim"}));
}

// Handlers call the router back from the batch and from send completions; none runs
// under the router's mutex (debug builds check it at each call), so none deadlocks
// or trips the lock order.
std::atomic<int> assertionsFailed{0};

void CountAssertion(const Tavrin::Core::SourceLocation&, const char*, const char*)
{
    ++assertionsFailed;
}

TEST_F(StunUdpRouterFixture, HandlersThatCallTheRouterBackNeitherDeadlockNorRunUnderItsLock)
{
    assertionsFailed = 0;
    Tavrin::Core::SetAssertionHandler(&CountAssertion);
    AddRoute("stun:S");
    AddRoute("qdata:any");
    int sent = 0;
    protocols["stun:S"]->onReceive = [&] {
        EXPECT_TRUE(router->HasStunRoute(KeyNamed("S")));
        router->Start();
        router->AsyncSendStunMessage(ConstBufferDescriptor("answer", 6), PeerS,
                                     [&](const StunTransportErrorPtr&, std::size_t) {
                                         ++sent;
                                         router->AsyncSendTo(ConstBufferDescriptor("more", 4), PeerS.ToUdpEndpoint(),
                                                             [&](const boost::system::error_code&, std::size_t) {
                                                                 ++sent;
                                                             });
                                     });
    };
    std::string buffer(100, '\0');
    int reads = 0;
    StunIoCompletion read;
    read = [&](const boost::system::error_code&, std::size_t) {
        if (++reads < 3)
            router->AsyncReceiveFrom(MutableBufferDescriptor(&buffer[0], buffer.size()), nullptr, read);
    };
    router->AsyncReceiveFrom(MutableBufferDescriptor(&buffer[0], buffer.size()), nullptr, read);
    Deliver(StunBytes(), PeerS);
    transport->CompleteSend();
    DrainService(service);
    transport->CompleteSend();
    Deliver("x", PeerR);
    Deliver("y", PeerR);
    Deliver("z", PeerR);
    Tavrin::Core::SetAssertionHandler(nullptr);
    EXPECT_EQ(sent, 2);
    EXPECT_EQ(reads, 3);
    EXPECT_EQ(assertionsFailed, 0);
}

} // namespace
