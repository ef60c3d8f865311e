/*
 * Exercises a check list's ordering, thawing, sending, retransmitting and retiring of candidate
 * pairs, with fake candidate managers in place of sockets. The fixture builds pairs on those
 * managers and hands them to a list; the tests then play the agent's part, with StartChecks first,
 * SendNextCheck as the pacing tick, and OnCheckSucceeded or OnCheckFailed as the answer. Outcomes
 * are read from the pair states, the managers' recorded checks and the context's event log. That
 * log grows throughout a test, so expectations skip the lines already in it. Time moves only when
 * a test advances the context's manual clock.
 */
#include "Net/Ice/IceCheckList.h"

#include "Net/Ice/FakeIceCandidateManager.h"
#include "Net/Ice/IceCandidatePair.h"
#include "Net/Ice/IceTestContext.h"
#include "Utility/Configuration/ConfigurationManager.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {
namespace {

using namespace Testing;
using boost::chrono::milliseconds;
typedef std::vector<std::string> Words;

// One manager per transport keeps UDP and TCP checks in separate lists, so a test can ask what was
// sent, and how often, on the transport it cares about.
class IceCheckListTest : public ::testing::Test
{
protected:
    IceCheckListTest()
        : udpManager(boost::make_shared<FakeIceCandidateManager>()),
          tcpManager(boost::make_shared<FakeIceCandidateManager>(Stun::StunProtocolType::Tcp))
    {
        udpManager->followClock = true;
        tcpManager->followClock = true;
        start = IO::RuntimeClock::now();
    }

    // A UDP pair whose priorities make its place in the list: a higher remote
    // priority sorts first. Foundations are the local "L" and the remote one given.
    IIceCandidatePairPtr Pair(std::uint32_t remotePriority, const char* remoteFoundation = "1",
                              std::int32_t component = 1, IceCandidateType remoteType = IceCandidateType::Host)
    {
        // The local priority is fixed at 1000, so the remote priority alone decides the order.
        // Ports follow from the arguments: component 2 gives local port 5002, remote priority 300
        // gives remote port 6300. The remainder keeps remote ports within 6000 to 6999, so
        // priorities 1000 and 5000 both give 6000.
        const IIceLocalCandidatePtr local = boost::make_shared<IceLocalCandidate>(
            1, component, "L", Stun::StunProtocolType::Udp, IceCandidateType::Host, IceCandidateType::Host,
            boost::none, 1000, Address("192.0.2.1"), 5000 + component, udpManager);
        const IIceCandidatePtr remote = boost::make_shared<IceCandidate>(
            1, component, remoteFoundation, Stun::StunProtocolType::Udp, remoteType, boost::none, remotePriority,
            Address("198.51.100.1"), static_cast<std::uint16_t>(6000 + remotePriority % 1000),
            Address("198.51.100.1"), 0);
        return boost::make_shared<IceCandidatePair>(local, remote, 1000, IceAgentRole::Controlling);
    }

    // An active local candidate facing a passive remote one, so our side is the one that connects.
    // Port 9 is the discard port, which ICE TCP puts in active candidates because they do not
    // listen.
    IIceCandidatePairPtr TcpPair(std::uint32_t remotePriority)
    {
        const IIceLocalCandidatePtr local = boost::make_shared<IceLocalCandidate>(
            1, 1, "T", Stun::StunProtocolType::Tcp, IceCandidateType::Host, IceCandidateType::Host, IceTcpType::Active,
            1000, Address("192.0.2.1"), 9, tcpManager);
        const IIceCandidatePtr remote = boost::make_shared<IceCandidate>(
            1, 1, "9", Stun::StunProtocolType::Tcp, IceCandidateType::Host, IceTcpType::Passive, remotePriority,
            Address("198.51.100.1"), 7000, Address("198.51.100.1"), 0);
        return boost::make_shared<IceCandidatePair>(local, remote, 1000, IceAgentRole::Controlling);
    }

    boost::shared_ptr<IceCheckList> List(const std::vector<IIceCandidatePairPtr>& pairs)
    {
        return boost::make_shared<IceCheckList>(ice.context, pairs, ice.context->LogPrefix);
    }

    // Null while the manager has no check; otherwise the newest one, which is the check of the
    // latest SendNextCheck that started one on this transport.
    boost::shared_ptr<FakeIceCheck> LastCheck(const boost::shared_ptr<FakeIceCandidateManager>& manager)
    {
        return manager->checks.empty() ? boost::shared_ptr<FakeIceCheck>() : manager->checks.back();
    }

    IceTestContext ice;
    boost::shared_ptr<FakeIceCandidateManager> udpManager;
    boost::shared_ptr<FakeIceCandidateManager> tcpManager;
    Chrono::steady_clock::time_point start;
};

TEST_F(IceCheckListTest, StartChecksThawsOnePairPerFoundationInFoundationOrder)
{
    const IIceCandidatePairPtr a = Pair(300, "B");
    const IIceCandidatePairPtr b = Pair(200, "A");
    const IIceCandidatePairPtr c = Pair(100, "B");
    // Passed out of order, so the next expectation proves that the list sorts by priority itself:
    // 300, 200, 100.
    const auto list = List({c, a, b});
    EXPECT_EQ(list->GetPairs(), (std::vector<IIceCandidatePairPtr>{a, b, c}));
    EXPECT_TRUE(list->IsFrozen());
    EXPECT_FALSE(list->IsActive());
    list->StartChecks();
    EXPECT_EQ(ice.Events(), (Words{"Create", "Create", "Create", "Thaw", "Thaw"}));
    // "LA" before "LB"; of the two "LB" pairs the higher priority.
    EXPECT_EQ(b->GetState(), IceCandidatePairState::Waiting);
    EXPECT_EQ(a->GetState(), IceCandidatePairState::Waiting);
    EXPECT_EQ(c->GetState(), IceCandidatePairState::Frozen);
    // Index 3 is the first line after the three Create lines. It names b with priority 200, not a
    // with 300, so the thaw order follows the foundations and priority only chooses within one
    // foundation.
    EXPECT_EQ(ice.Events(true)[3], "Thaw           " + b->ToString());
    EXPECT_TRUE(list->IsActive());
}

TEST_F(IceCheckListTest, TriggeredPairGoesBeforeWaitingOnes)
{
    const IIceCandidatePairPtr high = Pair(300, "A");
    const IIceCandidatePairPtr low = Pair(100, "B");
    const auto list = List({high, low});
    list->StartChecks();
    list->TriggerCheck(low);
    // A pair already in the triggered queue must not enter it again. If it did, the second
    // SendNextCheck below would take low from the queue once more instead of starting high.
    list->TriggerCheck(low);
    ASSERT_TRUE(list->SendNextCheck());
    EXPECT_EQ(low->GetState(), IceCandidatePairState::InProgress);
    ASSERT_TRUE(list->SendNextCheck());
    EXPECT_EQ(high->GetState(), IceCandidatePairState::InProgress);
    const Words events = ice.Events();
    // The four skipped lines are two Create and two Thaw. A check from the queue is logged as
    // Trigger, an ordinary one as Initiate.
    EXPECT_EQ(Words(events.begin() + 4, events.end()), (Words{"Trigger", "Initiate"}));
    EXPECT_EQ(udpManager->checks.size(), 2u);
}

TEST_F(IceCheckListTest, TriggerCheckByState)
{
    // One starting state for the pair. The prepare functions are captureless lambdas, which
    // convert to plain function pointers, so whatever they need from the test comes in as a
    // parameter.
    struct Case
    {
        const char* name;
        void (*prepare)(IceCheckList&, const IIceCandidatePairPtr&, const boost::shared_ptr<FakeIceCandidateManager>&);
        const char* word; // empty: no line
    };
    const Case cases[] = {
        {"Frozen", [](IceCheckList&, const IIceCandidatePairPtr&, const boost::shared_ptr<FakeIceCandidateManager>&) {},
         "Thaw"},
        {"Waiting",
         [](IceCheckList& list, const IIceCandidatePairPtr&, const boost::shared_ptr<FakeIceCandidateManager>&) {
             list.StartChecks();
         },
         ""},
        {"InProgress",
         [](IceCheckList& list, const IIceCandidatePairPtr&, const boost::shared_ptr<FakeIceCandidateManager>&) {
             list.StartChecks();
             list.SendNextCheck();
         },
         "Rescheduled"},
        {"Succeeded",
         [](IceCheckList& list, const IIceCandidatePairPtr& pair, const boost::shared_ptr<FakeIceCandidateManager>& m) {
             list.StartChecks();
             list.SendNextCheck();
             // The manager serves all the cases and still holds the checks of earlier ones, so
             // only the last entry belongs to this pair.
             list.OnCheckSucceeded(m->checks.back(), pair, true);
         },
         "Unsucceed"},
        {"Failed",
         [](IceCheckList& list, const IIceCandidatePairPtr&, const boost::shared_ptr<FakeIceCandidateManager>& m) {
             list.StartChecks();
             list.SendNextCheck();
             list.OnCheckFailed(m->checks.back());
         },
         "Unfail"},
        {"Removed",
         [](IceCheckList& list, const IIceCandidatePairPtr&, const boost::shared_ptr<FakeIceCandidateManager>&) {
             // The list was never started, so the pair goes from Frozen straight to Removed, and
             // the trigger must still bring it back.
             list.RemovePendingPairs(1);
         },
         "Unremove"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const IIceCandidatePairPtr pair = Pair(100);
        const auto list = List({pair});
        c.prepare(*list, pair, udpManager);
        // The log is shared by all the cases as well, so the lines caused by the trigger are those
        // after this position.
        const std::size_t before = ice.Events().size();
        list->TriggerCheck(pair);
        const Words events = ice.Events();
        EXPECT_EQ(Words(events.begin() + before, events.end()), std::string(c.word).empty() ? Words() : Words{c.word});
        EXPECT_EQ(pair->GetState(), IceCandidatePairState::Waiting);
        EXPECT_FALSE(list->AreChecksFinished());
        // Checked again, from the queue, once.
        const std::size_t checks = udpManager->checks.size();
        // The pair is Waiting and queued by now. This second trigger must add neither a line nor a
        // queue entry, so the next tick sends exactly one check.
        list->TriggerCheck(pair);
        EXPECT_TRUE(list->SendNextCheck());
        EXPECT_EQ(ice.Events().back(), "Trigger");
        EXPECT_EQ(udpManager->checks.size(), checks + 1);
        EXPECT_EQ(pair->GetState(), IceCandidatePairState::InProgress);
    }
}

TEST_F(IceCheckListTest, OnlyTcpChecksInProgressLeaveNothingToSend)
{
    const IIceCandidatePairPtr pair = TcpPair(100);
    const auto list = List({pair});
    list->StartChecks();
    ASSERT_TRUE(list->SendNextCheck());
    EXPECT_FALSE(list->IsActive());
    // A minute is far past the UDP retransmission deadlines tested below. TCP delivers reliably by
    // itself, so the list must not resend, yet the check stays open and the list is not finished.
    ice.clock.Advance(boost::chrono::seconds(60));
    EXPECT_FALSE(list->SendNextCheck());
    EXPECT_EQ(LastCheck(tcpManager)->retransmits, 0);
    EXPECT_FALSE(list->AreChecksFinished());
}

// Ticks every 10 ms from the first check on; returns the times (since the first
// check) at which the list retransmitted.
std::vector<int> RetransmitTimes(IceCheckList& list, Tavrin::Testing::ManualClock& clock, FakeIceCheck& check, int untilMs)
{
    // The caller must have sent the check just before, with the clock unmoved since, or the times
    // are offset. It must also be the only pair with work left: a true SendNextCheck is taken to
    // be a retransmission, and the count is expected to rise by exactly one.
    std::vector<int> times;
    for (int t = 10; t <= untilMs; t += 10)
    {
        clock.Advance(milliseconds(10));
        const int before = check.retransmits;
        if (list.SendNextCheck())
        {
            EXPECT_EQ(check.retransmits, before + 1);
            times.push_back(t);
        }
    }
    return times;
}

TEST_F(IceCheckListTest, UdpCheckIsRetransmittedAtOneThreeSixTwelveTimesTheBase)
{
    const IIceCandidatePairPtr pair = Pair(100);
    const auto list = List({pair});
    list->StartChecks();
    ASSERT_TRUE(list->SendNextCheck());
    // The first retransmission step comes 10 ms after the check: the base is 100 ms.
    EXPECT_EQ(RetransmitTimes(*list, ice.clock, *LastCheck(udpManager), 9600),
              (std::vector<int>{100, 300, 600, 1200, 2400, 4800, 9600}));
    const Words events = ice.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "Retry"), 7);
}

TEST_F(IceCheckListTest, BaseIsTheAgeOfTheFirstCheckAtTheFirstRetransmissionStep)
{
    const IIceCandidatePairPtr pair = Pair(100);
    const auto list = List({pair});
    list->StartChecks();
    ASSERT_TRUE(list->SendNextCheck());
    // An age of 140 ms is above the 100 ms that a 10 ms age led to in the previous test, so here
    // the age itself becomes the base.
    ice.clock.Advance(milliseconds(140));
    // B = 140 ms: the deadline start + B is now.
    EXPECT_TRUE(list->SendNextCheck());
    EXPECT_EQ(LastCheck(udpManager)->retransmits, 1);
    // 140 + 279 = 419 ms, one short of the deadline at 420 ms, so this tick must send nothing; the
    // next millisecond makes it due.
    ice.clock.Advance(milliseconds(279));
    EXPECT_FALSE(list->SendNextCheck());
    ice.clock.Advance(milliseconds(1));
    EXPECT_TRUE(list->SendNextCheck()); // 3 B = 420 ms
    ice.clock.Advance(milliseconds(420));
    EXPECT_TRUE(list->SendNextCheck()); // 6 B = 840 ms
    EXPECT_EQ(LastCheck(udpManager)->retransmits, 3);
}

// The gate timer's completion needs an I/O thread; a tick at the deadline that
// comes before the completion has run must still retransmit, or the resend slips
// by a tick at random.
TEST_F(IceCheckListTest, RegressionRetransmissionAtTheDeadlineWaitsForTheGateTimersCompletion)
{
    const IIceCandidatePairPtr pair = Pair(100);
    const auto list = List({pair});
    list->StartChecks();
    ASSERT_TRUE(list->SendNextCheck());
    ice.clock.Advance(milliseconds(50));
    // The tick at 50 ms fixes the base at 100 ms and finds nothing due. Until the deadline the
    // list reports itself inactive, so a caller can leave it out of the pacing.
    EXPECT_FALSE(list->SendNextCheck()); // arms the gate for 100 ms
    EXPECT_FALSE(list->IsActive());
    ice.clock.Advance(milliseconds(50));
    // The service has not run: the completion is still pending.
    EXPECT_TRUE(list->IsActive());
    EXPECT_TRUE(list->SendNextCheck());
    EXPECT_EQ(LastCheck(udpManager)->retransmits, 1);
}

TEST_F(IceCheckListTest, GateTimerCompletionOpensTheGate)
{
    const IIceCandidatePairPtr pair = Pair(100);
    const auto list = List({pair});
    list->StartChecks();
    ASSERT_TRUE(list->SendNextCheck());
    // This tick has nothing to send at age zero, but it has to come first: it sets the base and
    // arms the gate timer whose completion is tested here.
    EXPECT_FALSE(list->SendNextCheck());
    ice.clock.Advance(milliseconds(100));
    // The manual clock has reached the deadline, but the completion handler runs only inside the
    // service. The 200 ms are real time, an upper bound for run_for.
    ice.service.run_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(list->IsActive());
    EXPECT_TRUE(list->SendNextCheck());
}

TEST_F(IceCheckListTest, PeerToPeerDisabledFailsHostPairsWithoutARequest)
{
    // The setting must be in place before the pairs and the list are made. It is switched back
    // before the checks start, and the host pair still fails, so the value in force at
    // construction is what counts.
    Utility::ConfigurationManager::Instance()->Set("Tavrin.Library.Net.Ice.PeerToPeerDisabled", "true");
    const IIceCandidatePairPtr host = Pair(300, "A");
    const IIceCandidatePairPtr relayed = Pair(100, "B", 1, IceCandidateType::Relayed);
    const auto list = List({host, relayed});
    // The configuration is a process-wide instance. Restoring it ahead of the first ASSERT means
    // that an early return cannot leave it on for later tests.
    Utility::ConfigurationManager::Instance()->Set("Tavrin.Library.Net.Ice.PeerToPeerDisabled", "false");
    list->StartChecks();
    // One call does both: it fails the host pair without creating a check, then goes on to the
    // relayed pair, so the refused pair does not cost a pacing tick.
    ASSERT_TRUE(list->SendNextCheck());
    EXPECT_EQ(host->GetState(), IceCandidatePairState::Failed);
    EXPECT_EQ(relayed->GetState(), IceCandidatePairState::InProgress);
    ASSERT_EQ(udpManager->checks.size(), 1u);
    EXPECT_EQ(udpManager->checks[0]->GetPair(), relayed);
    const Words events = ice.Events();
    EXPECT_EQ(Words(events.begin() + 4, events.end()), (Words{"Initiate", "Failed", "Initiate"}));
}

TEST_F(IceCheckListTest, ResultsOnlyForPairsStillBeingChecked)
{
    const IIceCandidatePairPtr pair = Pair(200, "A");
    // Shares the foundation and has the lower priority, so it stays Frozen until the first pair's
    // success thaws it.
    const IIceCandidatePairPtr sameFoundation = Pair(100, "A");
    const auto list = List({pair, sameFoundation});
    list->StartChecks();
    ASSERT_TRUE(list->SendNextCheck());
    const IIceCheckPtr check = LastCheck(udpManager);
    EXPECT_TRUE(list->OnCheckSucceeded(check, pair, true));
    EXPECT_TRUE(pair->IsValid());
    EXPECT_EQ(pair->GetState(), IceCandidatePairState::Succeeded);
    EXPECT_EQ(sameFoundation->GetState(), IceCandidatePairState::Waiting);
    // The check has already been settled. A late failure must not undo the success, and a repeated
    // success is refused too; neither adds a line to the log.
    EXPECT_FALSE(list->OnCheckFailed(check));
    EXPECT_EQ(pair->GetState(), IceCandidatePairState::Succeeded);
    EXPECT_FALSE(list->OnCheckSucceeded(check, pair, true));
    const Words events = ice.Events();
    // Three lines are skipped: two Create and, because both pairs share a foundation, a single
    // Thaw.
    EXPECT_EQ(Words(events.begin() + 3, events.end()), (Words{"Initiate", "Succeeded", "Valid", "Thaw"}));
}

TEST_F(IceCheckListTest, AddPairThawsOnlyOnceStarted)
{
    const auto list = List({Pair(300, "A")});
    const IIceCandidatePairPtr before = Pair(200, "B");
    EXPECT_TRUE(list->AddPair(before));
    EXPECT_EQ(before->GetState(), IceCandidatePairState::Frozen);
    list->StartChecks();
    // Taken after StartChecks, which thaws the first two pairs, so the expected Add and Thaw
    // belong to the third pair alone.
    const std::size_t mark = ice.Events().size();
    const IIceCandidatePairPtr after = Pair(100, "C");
    EXPECT_TRUE(list->AddPair(after));
    EXPECT_EQ(after->GetState(), IceCandidatePairState::Waiting);
    const Words events = ice.Events();
    EXPECT_EQ(Words(events.begin() + mark, events.end()), (Words{"Add", "Thaw"}));
    EXPECT_EQ(ice.Events()[1], "Add");
}

TEST_F(IceCheckListTest, HasPendingPairByStateAndAge)
{
    // Describes one pair and whether it should count as pending for component 1, above a given
    // priority, with checks no older than 500 ms.
    struct Case
    {
        const char* name;
        int setup; // 0 Waiting, 1 In-Progress fresh, 2 In-Progress old, 3 Failed, 4 Succeeded without a peer check,
                   // 5 Succeeded with one, 6 lower priority Waiting, 7 other component
        bool pending;
    };
    const Case cases[] = {
        {"Waiting", 0, true},          {"InProgressAt500ms", 1, true},          {"InProgressAt501ms", 2, false},
        {"Failed", 3, false},          {"SucceededWithoutPeerCheck", 4, true}, {"SucceededWithPeerCheck", 5, false},
        {"LowerPriorityWaiting", 6, false}, {"OtherComponent", 7, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The threshold below comes from a remote priority of 200, so 300 lies above it and 100
        // below. Case 7 puts the pair in component 2 while the question is about component 1.
        const IIceCandidatePairPtr pair = Pair(c.setup == 6 ? 100 : 300, "A", c.setup == 7 ? 2 : 1);
        const auto list = List({pair});
        list->StartChecks();
        if (c.setup >= 1 && c.setup <= 5)
        {
            list->SendNextCheck();
            // The age limit is inclusive: a check that is 500 ms old still counts as pending, one
            // of 501 ms does not.
            ice.clock.Advance(milliseconds(c.setup == 2 ? 501 : 500));
        }
        if (c.setup == 3)
            list->OnCheckFailed(LastCheck(udpManager));
        if (c.setup == 4 || c.setup == 5)
        {
            if (c.setup == 5)
                pair->SetCheckReceived();
            list->OnCheckSucceeded(LastCheck(udpManager), pair, true);
        }
        // This pair never joins the list; it only supplies a pair priority computed in the same
        // way as the ones it is compared with.
        const std::uint64_t threshold = Pair(200, "Z")->GetPriority();
        EXPECT_EQ(list->HasPendingPair(1, threshold, milliseconds(500)), c.pending);
    }
}

TEST_F(IceCheckListTest, RemovePendingPairsLeavesChecksInProgress)
{
    const IIceCandidatePairPtr checking = Pair(300, "A");
    const IIceCandidatePairPtr waiting = Pair(200, "B");
    // Has the foundation of the highest pair, so StartChecks leaves it Frozen. Removal is thus
    // tried on a Waiting and a Frozen pair of the component.
    const IIceCandidatePairPtr frozen = Pair(100, "A");
    const IIceCandidatePairPtr other = Pair(100, "C", 2);
    const auto list = List({checking, waiting, frozen, other});
    list->StartChecks();
    ASSERT_TRUE(list->SendNextCheck());
    list->RemovePendingPairs(1);
    EXPECT_EQ(checking->GetState(), IceCandidatePairState::InProgress);
    EXPECT_EQ(waiting->GetState(), IceCandidatePairState::Removed);
    EXPECT_EQ(frozen->GetState(), IceCandidatePairState::Removed);
    EXPECT_EQ(other->GetState(), IceCandidatePairState::Waiting);
    EXPECT_EQ(list->GetComponentCount(), 2);
    // The check left running can still deliver its result, which is why removal must not touch
    // pairs in progress.
    EXPECT_TRUE(list->OnCheckFailed(LastCheck(udpManager)));
    // With the first component's pairs failed or removed, the Waiting pair of component 2 is the
    // last thing that keeps the list unfinished.
    list->RemovePendingPairs(2);
    EXPECT_TRUE(list->AreChecksFinished());
}

TEST_F(IceCheckListTest, RegressionPairsBeyondTheLimitAreDroppedWithOneLine)
{
    // Remote priorities run from 1000 to 1149 in ascending order, so the last pair made must come
    // first in the list. With room for 100, the pairs from 1050 up remain.
    std::vector<IIceCandidatePairPtr> pairs;
    for (std::uint32_t i = 0; i < 150; ++i)
        pairs.push_back(Pair(1000 + i));
    const auto list = List(pairs);
    EXPECT_EQ(list->GetPairCount(), IceCheckList::MaxPairs);
    // The highest ones are kept.
    EXPECT_EQ(list->GetPairs().front(), pairs.back());
    // Counted after construction, so the single extra line expected below stems from the thousand
    // refused additions.
    const std::size_t mark = ice.Events(true).size();
    for (int i = 0; i < 1000; ++i)
        EXPECT_FALSE(list->AddPair(Pair(5000)));
    EXPECT_EQ(list->GetPairCount(), IceCheckList::MaxPairs);
    const Words lines = ice.Events(true);
    ASSERT_EQ(lines.size(), mark + 1);
    EXPECT_EQ(lines.back(), "Check list full (100 pairs): further pairs are dropped");
}

} // namespace
} // namespace Ice
} // namespace Net
} // namespace Tavrin
