/*
 * Checks how a candidate pair computes its priority, describes itself, moves between states, runs
 * connectivity checks and passes a received check on to its valid pair. The fixture joins one
 * local and one remote UDP candidate and puts a fake manager behind the local one. Starting a
 * check adds an entry to the fake's list and takes the start time that the test has set there, so
 * results can be read both from the pair's getters and from that list. The candidates are shared
 * by pointer, so a test can change one under an existing pair and then call Update.
 */
#include "Net/Ice/IceCandidatePair.h"

#include "Net/Ice/FakeIceCandidateManager.h"
#include "Net/Ice/IceCheckContext.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Tavrin;
using namespace Tavrin::Net;
using namespace Tavrin::Net::Ice;
using namespace Tavrin::Net::Ice::Testing;

namespace {

// The smaller of the two candidate priorities is multiplied by this to fill the upper half of a
// pair priority. The cast comes before the shift because shifting a 32-bit value by 32 is
// undefined.
const std::uint64_t Shift32 = std::uint64_t(1) << 32;

class IceCandidatePairTest : public ::testing::Test
{
protected:
    IceCandidatePairTest()
        : manager(boost::make_shared<FakeIceCandidateManager>()), context(boost::make_shared<IceCheckContext>()),
          local(UdpHost("10.0.0.1", 5000, 0x7E0000FF, manager)), remote(RemoteUdp("10.0.0.2", 6000, 0x6E0000FF))
    {
        // A fixed start of 10 seconds lets the tests compare times exactly instead of depending on
        // the real clock.
        manager->nextStartTime = Chrono::steady_clock::time_point(boost::chrono::seconds(10));
    }

    // Builds a new pair over the same two candidates at each call. The pair is owned by a shared
    // pointer because GetValidPair and shared_from_this throw without such an owner.
    boost::shared_ptr<IceCandidatePair> Pair(IceAgentRole role = IceAgentRole::Controlling)
    {
        return boost::make_shared<IceCandidatePair>(local, remote, local->GetPriority(), role);
    }

    // Must stay declared before local: members are initialised in declaration order, and the local
    // candidate is built with this pointer.
    boost::shared_ptr<FakeIceCandidateManager> manager;
    IceCheckContextPtr context;
    IIceLocalCandidatePtr local;
    IIceCandidatePtr remote;
};

} // namespace

// The expected value is 2^32 times the smaller priority, plus twice the larger, plus 1 if the
// controlling side's candidate has the larger one. With local 0x7E0000FF and remote 0x6E0000FF the
// upper half is 6E0000FF and the lower half FC0001FE, or FC0001FF when the local side controls.
// Equal priorities add nothing in either role, so both agents reach the same number.
TEST_F(IceCandidatePairTest, PriorityInBothRoles)
{
    const std::uint64_t l = 0x7E0000FF;
    const std::uint64_t r = 0x6E0000FF;
    const struct
    {
        const char* name;
        std::uint32_t local;
        std::uint32_t remote;
        IceAgentRole role;
        // The expected result is 64 bits wide. The last row fills it exactly: 0xFFFFFFFE00000000 +
        // 0x1FFFFFFFE + 1 is 0xFFFFFFFFFFFFFFFF, so the largest unequal inputs still do not
        // overflow.
        std::uint64_t priority;
    } cases[] = {
        {"controlling, local larger", 0x7E0000FF, 0x6E0000FF, IceAgentRole::Controlling, r * Shift32 + 2 * l + 1},
        {"controlled, local larger", 0x7E0000FF, 0x6E0000FF, IceAgentRole::Controlled, r * Shift32 + 2 * l},
        {"controlling, remote larger", 0x6E0000FF, 0x7E0000FF, IceAgentRole::Controlling, r * Shift32 + 2 * l},
        {"controlled, remote larger", 0x6E0000FF, 0x7E0000FF, IceAgentRole::Controlled, r * Shift32 + 2 * l + 1},
        {"equal, controlling", 0x6E0000FF, 0x6E0000FF, IceAgentRole::Controlling, r * Shift32 + 2 * r},
        {"equal, controlled", 0x6E0000FF, 0x6E0000FF, IceAgentRole::Controlled, r * Shift32 + 2 * r},
        {"role 2 counts as controlled", 0x7E0000FF, 0x6E0000FF, static_cast<IceAgentRole>(2), r * Shift32 + 2 * l},
        {"the top of both ranges", 0xFFFFFFFF, 0xFFFFFFFE, IceAgentRole::Controlling,
         0xFFFFFFFEull * Shift32 + 2 * 0xFFFFFFFFull + 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IceCandidatePair::ComputePriority(c.local, c.remote, c.role), c.priority);
        const IceCandidatePair pair(UdpHost("10.0.0.1", 5000, c.local), RemoteUdp("10.0.0.2", 6000, c.remote),
                                    c.local, c.role);
        EXPECT_EQ(pair.GetPriority(), c.priority);
    }
    const auto pair = Pair(IceAgentRole::Controlling);
    // A role change has to recompute the stored priority: the final 1 disappears because the
    // larger local priority now belongs to the controlled side.
    pair->SetRole(IceAgentRole::Controlled);
    EXPECT_EQ(pair->GetPriority(), r * Shift32 + 2 * l);
}

TEST_F(IceCandidatePairTest, IdentityAndText)
{
    const IIceLocalCandidatePtr reflexive = boost::make_shared<IceLocalCandidate>(
        local, "SUS00010002", IceCandidateType::ServerReflexive, IceCandidateType::ServerReflexive, 0x640000FF,
        Address("203.0.113.5"), 7000);
    const IceCandidatePair pair(reflexive, remote, reflexive->GetPriority(), IceAgentRole::Controlled);
    // The local end is the socket that sends for the reflexive candidate.
    EXPECT_EQ(pair.GetTransportId(),
              Stun::StunTransportId(Stun::StunEndPoint(Stun::StunProtocolType::Udp, Address("10.0.0.1"), 5000),
                                    Stun::StunEndPoint(Stun::StunProtocolType::Udp, Address("10.0.0.2"), 6000)));
    // The local foundation SUS00010002 followed directly by the remote one, 1.
    EXPECT_EQ(pair.GetFoundation(), "SUS000100021");
    EXPECT_EQ(pair.GetStreamId(), 1);
    EXPECT_EQ(pair.GetComponentId(), 1);
    EXPECT_EQ(pair.GetTransport(), Stun::StunProtocolType::Udp);
    EXPECT_EQ(pair.GetAddressFamily(), Stun::StunAddressFamily::IPv4);
    EXPECT_EQ(pair.GetState(), IceCandidatePairState::Frozen);
    // The priority in the text follows from the controlled role: the remote 6E0000FF belongs to
    // the controlling side and is larger, so the lower half is DC0001FE + 1 and the upper half is
    // the local 640000FF.
    EXPECT_EQ(pair.ToString(), "1 1 UDP 640000FFDC0001FF (SUS00010002 ServerReflexive 640000FF 203.0.113.5 7000 "
                               "10.0.0.1 5000) (1 Host 6E0000FF 10.0.0.2 6000)");

    // The fake is told to map this pair's id to one with remote port 6001. Getting that id back
    // shows that the pair leaves the mapping to the manager that the reflexive candidate took over
    // from its host.
    manager->mappedFrom = pair.GetTransportId();
    manager->mappedTo = Stun::StunTransportId(pair.GetTransportId().local,
                                              Stun::StunEndPoint(Stun::StunProtocolType::Udp, Address("10.0.0.2"), 6001));
    EXPECT_EQ(pair.GetMappedTransportId(IIceTransportManagerPtr()), manager->mappedTo);
}

// Each row starts from the same point, a pair in progress with one check and all four flags set,
// and applies a single operation. Unfail and Unremove therefore run on a pair that was neither
// failed nor removed, and what a row shows is what the operation itself clears.
TEST_F(IceCandidatePairTest, EachTransitionWithItsFlags)
{
    struct Expected
    {
        IceCandidatePairState state;
        bool valid, useCandidate, nominated, checkReceived, currentCheck;
        std::size_t checks;
    };
    const IceCandidatePairState waiting = IceCandidatePairState::Waiting;
    const struct
    {
        const char* name;
        // A std::function gives one type to lambdas with and without a capture; SetInProgress
        // needs the fixture's context.
        std::function<void(IceCandidatePair&)> operation;
        Expected expected;
    } cases[] = {
        {"Thaw", [](IceCandidatePair& p) { p.Thaw(); }, {waiting, true, true, true, true, true, 1}},
        {"SetInProgress", [this](IceCandidatePair& p) { p.SetInProgress(context); },
         {IceCandidatePairState::InProgress, true, true, true, true, true, 1}},
        {"Reschedule", [](IceCandidatePair& p) { p.Reschedule(); }, {waiting, true, true, true, true, false, 1}},
        {"SetSucceeded", [](IceCandidatePair& p) { p.SetSucceeded(p.shared_from_this()); },
         {IceCandidatePairState::Succeeded, true, true, true, true, false, 1}},
        {"Unsucceed", [](IceCandidatePair& p) { p.Unsucceed(); }, {waiting, true, true, false, true, true, 1}},
        {"SetFailed keeps check received and the checks", [](IceCandidatePair& p) { p.SetFailed(); },
         {IceCandidatePairState::Failed, false, false, false, true, false, 1}},
        {"Unfail", [](IceCandidatePair& p) { p.Unfail(); }, {waiting, true, true, true, true, true, 1}},
        {"SetRemoved drops the checks", [](IceCandidatePair& p) { p.SetRemoved(); },
         {IceCandidatePairState::Removed, false, false, false, true, false, 0}},
        {"Unremove", [](IceCandidatePair& p) { p.Unremove(); }, {waiting, true, true, true, true, true, 1}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto pair = Pair();
        EXPECT_FALSE(pair->IsValid() || pair->IsUseCandidate() || pair->IsNominated() || pair->IsCheckReceived());
        // The manager outlives the rows, so checks of the previous row must go before the count of
        // 1 below can hold.
        manager->checks.clear();
        pair->StartCheck(context);
        ASSERT_EQ(manager->checks.size(), 1u);
        // Held here so that the check can still be asked about after SetRemoved has emptied the
        // pair's own list.
        const IIceCheckPtr check = manager->checks[0];
        pair->SetValid();
        pair->SetUseCandidate();
        pair->SetNominated();
        pair->SetCheckReceived();
        c.operation(*pair);
        EXPECT_EQ(pair->GetState(), c.expected.state);
        EXPECT_EQ(pair->IsValid(), c.expected.valid);
        EXPECT_EQ(pair->IsUseCandidate(), c.expected.useCandidate);
        EXPECT_EQ(pair->IsNominated(), c.expected.nominated);
        EXPECT_EQ(pair->IsCheckReceived(), c.expected.checkReceived);
        EXPECT_EQ(pair->IsCurrentCheck(check), c.expected.currentCheck);
        EXPECT_EQ(pair->GetChecks().size(), c.expected.checks);
        // No row stores a different valid pair, so the answer is the pair itself, also after
        // SetFailed and SetRemoved.
        EXPECT_EQ(pair->GetValidPair(), pair);
    }
}

TEST_F(IceCandidatePairTest, StartCheckRetryAndTheCurrentCheck)
{
    const auto pair = Pair();
    // A null check does not count as current, even though the pair has no check yet and a bare
    // pointer comparison would find two nulls equal.
    EXPECT_FALSE(pair->IsCurrentCheck(IIceCheckPtr()));
    const auto start = pair->StartCheck(context);
    EXPECT_EQ(start, manager->nextStartTime);
    EXPECT_EQ(pair->GetCheckStartTime(), start);
    EXPECT_EQ(pair->GetState(), IceCandidatePairState::InProgress);
    ASSERT_EQ(manager->checks.size(), 1u);
    const auto first = manager->checks[0];
    EXPECT_EQ(first->starts, 1);
    EXPECT_EQ(first->GetPair(), pair);

    // Retry sends the same check again: the retransmits and the pair's retry count grow, but no
    // new check is made and the start time stays.
    pair->Retry(context);
    pair->Retry(context);
    EXPECT_EQ(first->retransmits, 2);
    EXPECT_EQ(pair->GetRetries(), 2);
    EXPECT_EQ(pair->GetCheckStartTime(), start);

    // A check that the current one runs counts as the current check.
    first->inner = boost::make_shared<FakeIceCheck>(pair, start);
    EXPECT_TRUE(pair->IsCurrentCheck(first->inner));
    // Same pair and same start time, yet not current: identity decides, not equal contents.
    EXPECT_FALSE(pair->IsCurrentCheck(boost::make_shared<FakeIceCheck>(pair, start)));

    // The second check starts at 11 seconds. With no retries its deadline is 11.1 seconds,
    // measured from its own start and not from the first check's.
    manager->nextStartTime += boost::chrono::seconds(1);
    pair->StartCheck(context);
    ASSERT_EQ(manager->checks.size(), 2u);
    EXPECT_FALSE(pair->IsCurrentCheck(first));
    EXPECT_TRUE(pair->IsCurrentCheck(manager->checks[1]));
    EXPECT_EQ(pair->GetChecks().size(), 2u);
    EXPECT_EQ(pair->GetCheckStartTime(), manager->nextStartTime);
    // The new check starts with no retries of its own.
    EXPECT_EQ(pair->GetRetries(), 0);
    EXPECT_EQ(pair->GetCheckDeadline(boost::chrono::milliseconds(100)),
              manager->nextStartTime + boost::chrono::milliseconds(100));
}

TEST_F(IceCandidatePairTest, DeadlinesAfterEachRetry)
{
    const auto pair = Pair();
    const auto start = pair->StartCheck(context);
    const auto t = boost::chrono::milliseconds(100);
    // Offsets from the start of the check after 0, 1, 2 and 3 retries: 1, 3, 6 and 12 times the
    // interval passed in. The deadline is read before Retry in the loop, so the index equals the
    // number of retries made.
    const int expected[] = {100, 300, 600, 1200};
    for (int retries = 0; retries < 4; ++retries)
    {
        SCOPED_TRACE(retries);
        EXPECT_EQ(pair->GetCheckDeadline(t) - start, boost::chrono::milliseconds(expected[retries]));
        pair->Retry(context);
    }
}

TEST_F(IceCandidatePairTest, ValidPairInheritsAReceivedCheck)
{
    const auto pair = Pair();
    // The third argument is the local priority the pair stores; here it is 5, whatever the shared
    // local candidate holds.
    const auto other = boost::make_shared<IceCandidatePair>(local, RemoteUdp("10.0.0.3", 6000, 5), 5,
                                                            IceAgentRole::Controlling);
    // Order matters here: the check is received first, so SetSucceeded itself has to hand the flag
    // to the other pair.
    pair->SetCheckReceived();
    pair->SetSucceeded(other);
    EXPECT_EQ(pair->GetValidPair(), other);
    EXPECT_TRUE(other->IsCheckReceived());

    // A check received later goes to the stored valid pair too.
    const auto later = Pair();
    const auto laterValid = boost::make_shared<IceCandidatePair>(local, RemoteUdp("10.0.0.4", 6000, 5), 5,
                                                                 IceAgentRole::Controlling);
    later->SetSucceeded(laterValid);
    EXPECT_FALSE(laterValid->IsCheckReceived());
    later->SetCheckReceived();
    EXPECT_TRUE(laterValid->IsCheckReceived());
    // Going back to Waiting also forgets the stored valid pair, and the pair answers with itself
    // again.
    later->Unsucceed();
    EXPECT_EQ(later->GetValidPair(), later);

    // This pair lives on the stack. With no valid pair stored it would have to return a shared
    // pointer to itself, which it cannot make without an owner.
    const IceCandidatePair loose(local, remote, 1, IceAgentRole::Controlling);
    EXPECT_THROW(loose.GetValidPair(), boost::bad_weak_ptr);
}

TEST_F(IceCandidatePairTest, UpdateTakesTheCandidatesCurrentValues)
{
    const auto pair = Pair(IceAgentRole::Controlled);
    const std::string before = pair->ToString();
    EXPECT_EQ(before, "1 1 UDP 6E0000FFFC0001FE (HUS00010000 Host 7E0000FF 10.0.0.1 5000) (1 Host 6E0000FF 10.0.0.2 "
                      "6000)");

    // The peer signals later what was a peer-reflexive candidate.
    remote->Update("9", IceCandidateType::ServerReflexive, 0x7F0000FF, Address("192.168.5.5"), 1000);
    pair->Update(IceAgentRole::Controlled);
    EXPECT_EQ(pair->GetFoundation(), "HUS000100009");
    EXPECT_EQ(pair->GetPriority(), 0x7E0000FFull * Shift32 + 2 * 0x7F0000FFull + 1);
    EXPECT_EQ(pair->ToString(), "1 1 UDP 7E0000FFFE0001FF (HUS00010000 Host 7E0000FF 10.0.0.1 5000) "
                                "(9 ServerReflexive 7F0000FF 10.0.0.2 6000 192.168.5.5 1000)");

    // A raised local priority is taken; a lowered one leaves the stored one in use.
    local->SetPriority(0x7F0000FF);
    pair->Update(IceAgentRole::Controlled);
    EXPECT_EQ(pair->GetPriority(), 0x7F0000FFull * Shift32 + 2 * 0x7F0000FFull);
    local->SetPriority(0x100);
    pair->Update(IceAgentRole::Controlled);
    EXPECT_EQ(pair->GetPriority(), 0x7F0000FFull * Shift32 + 2 * 0x7F0000FFull);
}
