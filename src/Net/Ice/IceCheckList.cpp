/*
 * Keeps candidate pairs sorted by falling priority and decides which connectivity check goes out
 * next. SendNextCheck tries triggered pairs, then waiting, then frozen ones, and last a UDP
 * retransmission; the results come back through OnCheckSucceeded and OnCheckFailed. A counter per
 * state mirrors the states of the pairs, and the questions about progress are answered from these
 * counters. The mutex guards only the retransmit timer and its pending flag and deadline, so calls
 * that touch pairs, counters or the triggered queue must be serialized by the caller.
 */
#include "Net/Ice/IceCheckList.h"

#include "IO/ManagedTimer.h"
#include "IO/RuntimeClock.h"
#include "Net/Ice/IceEventLog.h"
#include "Utility/Configuration/ConfigurationManager.h"
#include "Utility/Lifetime/WeakMethod.h"
#include "Utility/Logging/LogAt.h"
#include "Utility/Threading/ScopedLock.h"

#include <algorithm>
#include <map>
#include <set>

namespace Tavrin {
namespace Net {
namespace Ice {

const Chrono::steady_clock::duration IceCheckList::MinimumRetransmitBase = boost::chrono::milliseconds(100);

namespace {

const char* const PeerToPeerDisabledKey = "Tavrin.Library.Net.Ice.PeerToPeerDisabled";

// Strictly greater, as the sort requires; pairs of equal priority keep their relative order.
bool HigherPriority(const IIceCandidatePairPtr& a, const IIceCandidatePairPtr& b)
{
    return a->GetPriority() > b->GetPriority();
}

bool IsRelayed(const IIceCandidate& candidate)
{
    return candidate.GetType() == IceCandidateType::Relayed;
}

} // namespace

IceCheckList::IceCheckList(const IceCheckContextPtr& context, const std::vector<IIceCandidatePairPtr>& pairs,
                           const Utility::Utf8String& logPrefix)
    : m_mutex(TAVRIN_SOURCE_LOCATION, 0), m_context(context), m_logPrefix(logPrefix),
      m_peerToPeerDisabled(Utility::ConfigurationManager::Instance()->InternalGet(PeerToPeerDisabledKey, false)),
      m_pairs(pairs), m_retransmitTimer(IO::ManagedTimer::Create(context->StunClient->GetIoService())),
      m_componentCount(0), m_frozenCount(0), m_waitingCount(0), m_inProgressUdpCount(0), m_inProgressTcpCount(0),
      m_succeededCount(0), m_failedCount(0), m_removedCount(0), m_retransmitBaseKnown(false),
      m_retransmitBase(Chrono::steady_clock::duration::zero()), m_retransmitTimerPending(false),
      m_state(IceCheckListState::Running), m_started(false), m_fullLogged(false)
{
    // Sorting comes before the cut to MaxPairs, so that the pairs dropped are those of lowest
    // priority.
    SortPairs();
    if (m_pairs.size() > MaxPairs)
        m_pairs.resize(MaxPairs);
    for (const IIceCandidatePairPtr& pair : m_pairs)
        m_componentCount = std::max<int>(m_componentCount, pair->GetComponentId());
    // Counts every pair as frozen without looking at its state, so the caller must pass frozen
    // pairs only.
    m_frozenCount = static_cast<int>(m_pairs.size());
    for (const IIceCandidatePairPtr& pair : m_pairs)
        Log("Create", *pair);
}

IceCheckList::~IceCheckList()
{
    IO::CancelTimerQuietly(*m_retransmitTimer);
}

void IceCheckList::Log(const char* word, const IIceCandidatePair& pair) const
{
    if (IsIceEventLogEnabled())
        LogIceEvent(m_logPrefix, word, pair.ToString());
}

void IceCheckList::Stop()
{
    Threading::ScopedLock lock(m_mutex);
    IO::CancelTimerQuietly(*m_retransmitTimer);
}

// Also true for an empty list, since 0 equals 0; IsActive therefore reports such a list as
// inactive.
bool IceCheckList::IsFrozen() const
{
    return m_frozenCount == static_cast<int>(m_pairs.size());
}

bool IceCheckList::IsActive() const
{
    if (IsFrozen())
        return false;
    if (m_frozenCount > 0 || m_waitingCount > 0 || !m_triggeredQueue.empty())
        return true;
    // Only UDP checks are retransmitted by this list, so a TCP check in progress gives it nothing
    // to do. With the timer pending, the next retransmission is not due yet either.
    return m_inProgressUdpCount >= 1 && !IsRetransmitTimerPending(IO::RuntimeClock::now());
}

bool IceCheckList::AreChecksFinished() const
{
    return m_frozenCount == 0 && m_waitingCount == 0 && m_inProgressUdpCount == 0 && m_inProgressTcpCount == 0;
}

void IceCheckList::SetRole(IceAgentRole role)
{
    for (const IIceCandidatePairPtr& pair : m_pairs)
        pair->SetRole(role);
    // A pair's priority depends on which agent is controlling, so the order may change with the
    // role. HasPendingPair and the send walks rely on it.
    SortPairs();
}

void IceCheckList::SortPairs()
{
    std::stable_sort(m_pairs.begin(), m_pairs.end(), HigherPriority);
}

int& IceCheckList::CounterOf(const IIceCandidatePair& pair)
{
    switch (pair.GetState())
    {
    case IceCandidatePairState::Frozen:
        return m_frozenCount;
    case IceCandidatePairState::Waiting:
        return m_waitingCount;
    case IceCandidatePairState::InProgress:
        // In-progress pairs are split by transport because Retransmit concerns the UDP ones alone.
        return pair.GetTransport() == Stun::StunProtocolType::Udp ? m_inProgressUdpCount : m_inProgressTcpCount;
    case IceCandidatePairState::Succeeded:
        return m_succeededCount;
    case IceCandidatePairState::Failed:
        return m_failedCount;
    case IceCandidatePairState::Removed:
    default:
        return m_removedCount;
    }
}

template <typename Transition>
void IceCheckList::Move(const IIceCandidatePairPtr& pair, Transition transition)
{
    // CounterOf reads the current state, so it must run once before and once after the transition.
    // If a pair goes from Frozen to Waiting, m_frozenCount drops from 3 to 2 and m_waitingCount
    // rises from 0 to 1. A state changed outside Move would leave the counters wrong.
    --CounterOf(*pair);
    transition();
    ++CounterOf(*pair);
}

void IceCheckList::Thaw(const IIceCandidatePairPtr& pair)
{
    Log("Thaw", *pair);
    Move(pair, [&pair] { pair->Thaw(); });
}

void IceCheckList::StartChecks()
{
    // Per foundation, the pair of the lowest component id and, among those, the
    // highest priority; the map walks the foundations in ascending text order.
    std::map<Utility::Utf8String, IIceCandidatePairPtr> kept;
    for (const IIceCandidatePairPtr& pair : m_pairs)
    {
        if (pair->GetState() != IceCandidatePairState::Frozen)
            continue;
        IIceCandidatePairPtr& slot = kept[pair->GetFoundation()];
        // A component 1 pair at priority 800 replaces a component 2 pair at 900, as the component
        // id decides first. At equal component and priority the later pair in the list wins.
        if (!slot || pair->GetComponentId() < slot->GetComponentId() ||
            (pair->GetComponentId() == slot->GetComponentId() && pair->GetPriority() >= slot->GetPriority()))
            slot = pair;
    }
    for (const auto& entry : kept)
        Thaw(entry.second);
    // From here on AddPair thaws a frozen pair as soon as it arrives.
    m_started = true;
}

void IceCheckList::UnfreezeFoundations(const std::vector<IIceCandidatePairPtr>& validPairs)
{
    // Covers the empty list too, which IsFrozen below would take for a frozen one and start.
    if (m_frozenCount == 0)
        return;
    std::set<Utility::Utf8String> foundations;
    for (const IIceCandidatePairPtr& pair : validPairs)
        foundations.insert(pair->GetFoundation());
    for (const IIceCandidatePairPtr& pair : m_pairs)
        if (pair->GetState() == IceCandidatePairState::Frozen && foundations.count(pair->GetFoundation()) != 0)
            Thaw(pair);
    // No foundation matched, so the list starts on its own; otherwise it would stay frozen and
    // inactive.
    if (IsFrozen())
        StartChecks();
}

bool IceCheckList::HasPair(const IIceCandidatePairPtr& pair) const
{
    return std::find(m_pairs.begin(), m_pairs.end(), pair) != m_pairs.end();
}

bool IceCheckList::AddPair(const IIceCandidatePairPtr& pair)
{
    // A full list refuses the new pair even if its priority is higher than that of pairs already
    // held.
    if (m_pairs.size() >= MaxPairs)
    {
        // One line for the life of the list: a peer that floods us with candidates
        // must not flood the log as well.
        if (!m_fullLogged)
        {
            m_fullLogged = true;
            if (const Utility::LogAt log{IceLogNamespace, Utility::LogLevel::Debug})
                log(m_logPrefix + " Check list full (" + std::to_string(MaxPairs) +
                    " pairs): further pairs are dropped");
        }
        return false;
    }
    Log("Add", *pair);
    m_componentCount = std::max<int>(m_componentCount, pair->GetComponentId());
    m_pairs.push_back(pair);
    // The pair is counted under the state it arrives in, and this has to precede Thaw, which takes
    // it off that counter again.
    ++CounterOf(*pair);
    if (m_started && pair->GetState() == IceCandidatePairState::Frozen)
        Thaw(pair);
    SortPairs();
    return true;
}

bool IceCheckList::StartPair(const IIceCandidatePairPtr& pair, CheckKind kind)
{
    const char* const word = kind == CheckKind::Triggered ? "Trigger" : "Initiate";
    const IceCandidatePairState state = pair->GetState();
    // With the setting on, a pair may be checked only if at least one end is relayed. Any other
    // pair is marked failed with nothing sent, and the false result makes the send loops go on to
    // the next pair.
    if (m_peerToPeerDisabled && !IsRelayed(*pair->GetLocalCandidate()) && !IsRelayed(*pair->GetRemoteCandidate()))
    {
        if (state != IceCandidatePairState::Succeeded && state != IceCandidatePairState::Removed)
        {
            Log(word, *pair);
            Move(pair, [this, &pair] { pair->SetInProgress(m_context); });
        }
        Log("Failed", *pair);
        Move(pair, [&pair] { pair->SetFailed(); });
        return false;
    }
    // The triggered queue can still hold a pair that succeeded or was removed after it was queued;
    // it is skipped here.
    if (state == IceCandidatePairState::Succeeded || state == IceCandidatePairState::Removed)
        return false;
    Log(word, *pair);
    Move(pair, [this, &pair] { pair->StartCheck(m_context); });
    return true;
}

bool IceCheckList::SendTriggeredCheck()
{
    while (!m_triggeredQueue.empty())
    {
        const IIceCandidatePairPtr pair = m_triggeredQueue.front();
        // Taken off before the start, so each queue entry gets one attempt whatever the outcome.
        m_triggeredQueue.pop_front();
        if (StartPair(pair, CheckKind::Triggered))
            return true;
    }
    return false;
}

bool IceCheckList::SendWaitingCheck()
{
    while (m_waitingCount > 0)
    {
        const int before = m_waitingCount;
        // A copy: starting a check may not reorder the list, but keep the walk safe.
        const std::vector<IIceCandidatePairPtr> pairs = m_pairs;
        for (const IIceCandidatePairPtr& pair : pairs)
            if (pair->GetState() == IceCandidatePairState::Waiting && StartPair(pair, CheckKind::Ordinary))
                return true;
        // Another pass makes sense only if this one lowered the count, for example by failing
        // pairs that may not be sent. Without this exit an unchanged count would loop forever.
        if (m_waitingCount >= before)
            break;
    }
    return false;
}

bool IceCheckList::SendFrozenCheck()
{
    while (m_frozenCount > 0)
    {
        const int before = m_frozenCount;
        const std::vector<IIceCandidatePairPtr> pairs = m_pairs;
        for (const IIceCandidatePairPtr& pair : pairs)
        {
            if (pair->GetState() != IceCandidatePairState::Frozen)
                continue;
            // Thawed first so that the pair leaves the frozen state even if StartPair then refuses
            // it, which lets the loop come to an end.
            Thaw(pair);
            if (StartPair(pair, CheckKind::Ordinary))
                return true;
        }
        if (m_frozenCount >= before)
            break;
    }
    return false;
}

bool IceCheckList::SendNextCheck()
{
    // The short circuit stops at the first step that sends something, so one call sends at most
    // one check. Arming the retransmit timer counts as sending nothing.
    return SendTriggeredCheck() || SendWaitingCheck() || SendFrozenCheck() || Retransmit();
}

bool IceCheckList::IsRetransmitTimerPending(const Chrono::steady_clock::time_point& now) const
{
    Threading::ScopedLock lock(m_mutex);
    // The deadline is tested as well as the flag, so a callback that is late or was cancelled
    // cannot hold back retransmission once the time has passed.
    return m_retransmitTimerPending && now < m_retransmitTimerDeadline;
}

bool IceCheckList::Retransmit()
{
    const Chrono::steady_clock::time_point now = IO::RuntimeClock::now();
    if (m_inProgressUdpCount == 0 || IsRetransmitTimerPending(now))
        return false;
    // The base is measured once, on the first retransmission attempt, and then kept. It is the age
    // of the oldest UDP check in progress, but at least 100 ms: an age of 40 ms gives 100 ms, an
    // age of 350 ms gives 350 ms.
    if (!m_retransmitBaseKnown)
    {
        Chrono::steady_clock::time_point earliest = Chrono::steady_clock::time_point::max();
        for (const IIceCandidatePairPtr& pair : m_pairs)
            if (pair->GetState() == IceCandidatePairState::InProgress &&
                pair->GetTransport() == Stun::StunProtocolType::Udp)
                earliest = std::min(earliest, pair->GetCheckStartTime());
        m_retransmitBase = std::max(now - earliest, MinimumRetransmitBase);
        m_retransmitBaseKnown = true;
    }
    IIceCandidatePairPtr next;
    Chrono::steady_clock::time_point deadline;
    for (const IIceCandidatePairPtr& pair : m_pairs)
    {
        if (pair->GetState() != IceCandidatePairState::InProgress ||
            pair->GetTransport() != Stun::StunProtocolType::Udp)
            continue;
        const Chrono::steady_clock::time_point pairDeadline = pair->GetCheckDeadline(m_retransmitBase);
        // On equal deadlines the earlier pair in the list, which has the higher priority, is kept.
        // The nonzero UDP counter tested at the top means that at least one pair is found, so next
        // is set after the loop.
        if (!next || pairDeadline < deadline)
        {
            next = pair;
            deadline = pairDeadline;
        }
    }
    if (deadline <= now)
    {
        Log("Retry", *next);
        next->Retry(m_context);
        return true;
    }
    // Held from arming the timer until the flag is set: a callback that fires at once on another
    // thread waits for the lock and cannot clear the flag before it is raised.
    Threading::ScopedLock lock(m_mutex);
    m_retransmitTimer->ExpiresAt(deadline);
    // The weak pointer lets the list be destroyed while the wait is outstanding.
    m_retransmitTimer->AsyncWait(Utility::MakeWeakMethod(boost::weak_ptr<IceCheckList>(shared_from_this()),
                                                         &IceCheckList::OnRetransmitTimer));
    m_retransmitTimerPending = true;
    m_retransmitTimerDeadline = deadline;
    return false;
}

void IceCheckList::OnRetransmitTimer(const boost::system::error_code& error)
{
    if (error)
        return;
    Threading::ScopedLock lock(m_mutex);
    // Sends nothing itself; it only makes IsActive and Retransmit see that the wait is over, and
    // the next SendNextCheck does the resending.
    m_retransmitTimerPending = false;
}

void IceCheckList::TriggerCheck(const IIceCandidatePairPtr& pair)
{
    // A pair from outside the list was never counted, so moving it would upset the counters.
    if (!HasPair(pair))
        return;
    switch (pair->GetState())
    {
    case IceCandidatePairState::Frozen:
        Thaw(pair);
        break;
    case IceCandidatePairState::Waiting:
        break;
    case IceCandidatePairState::InProgress:
        Log("Rescheduled", *pair);
        Move(pair, [&pair] { pair->Reschedule(); });
        break;
    case IceCandidatePairState::Succeeded:
        Log("Unsucceed", *pair);
        Move(pair, [&pair] { pair->Unsucceed(); });
        break;
    case IceCandidatePairState::Failed:
        Log("Unfail", *pair);
        Move(pair, [&pair] { pair->Unfail(); });
        break;
    case IceCandidatePairState::Removed:
        Log("Unremove", *pair);
        Move(pair, [&pair] { pair->Unremove(); });
        break;
    }
    // A pair is queued once however often it is triggered, and keeps its first place in the queue.
    if (std::find(m_triggeredQueue.begin(), m_triggeredQueue.end(), pair) == m_triggeredQueue.end())
        m_triggeredQueue.push_back(pair);
}

bool IceCheckList::OnCheckSucceeded(const IIceCheckPtr& check, const IIceCandidatePairPtr& validPair,
                                    bool markSucceeded)
{
    const IIceCandidatePairPtr pair = check->GetPair();
    // The pair can be null, because a check may hold it only weakly and outlive it.
    if (!pair || !HasPair(pair))
        return false;
    const IceCandidatePairState state = pair->GetState();
    // Waiting is accepted besides InProgress because TriggerCheck may have rescheduled the pair
    // while its earlier check was still unanswered.
    if (state != IceCandidatePairState::Waiting && state != IceCandidatePairState::InProgress)
        return false;
    if (markSucceeded)
    {
        Log("Succeeded", *pair);
        // The valid pair may be another one than the pair checked, and several checks can lead to
        // it, so it is marked just once.
        if (!validPair->IsValid())
        {
            Log("Valid", *validPair);
            validPair->SetValid();
        }
        Move(pair, [&pair, &validPair] { pair->SetSucceeded(validPair); });
    }
    // Runs even when markSucceeded is false: an answer on one pair suggests that others of the
    // same foundation will work too.
    for (const IIceCandidatePairPtr& other : m_pairs)
        if (other->GetState() == IceCandidatePairState::Frozen && other->GetFoundation() == pair->GetFoundation())
            Thaw(other);
    return true;
}

bool IceCheckList::OnCheckFailed(const IIceCheckPtr& check)
{
    const IIceCandidatePairPtr pair = check->GetPair();
    // Stricter than the success path: a late failure must not undo a pair that has since been
    // rescheduled or has succeeded.
    if (!pair || !HasPair(pair) || pair->GetState() != IceCandidatePairState::InProgress)
        return false;
    Log("Failed", *pair);
    Move(pair, [&pair] { pair->SetFailed(); });
    return true;
}

// Checks already in progress are left to finish. Removed pairs stay in m_pairs, so they still
// count towards MaxPairs, and TriggerCheck can bring them back.
void IceCheckList::RemovePendingPairs(int componentId)
{
    for (const IIceCandidatePairPtr& pair : m_pairs)
    {
        const IceCandidatePairState state = pair->GetState();
        if (pair->GetComponentId() != componentId ||
            (state != IceCandidatePairState::Frozen && state != IceCandidatePairState::Waiting))
            continue;
        Log("Removed", *pair);
        Move(pair, [&pair] { pair->SetRemoved(); });
    }
}

bool IceCheckList::HasPendingPair(int componentId, std::uint64_t priority,
                                  const Chrono::steady_clock::duration& maxCheckAge) const
{
    const Chrono::steady_clock::time_point now = IO::RuntimeClock::now();
    for (const IIceCandidatePairPtr& pair : m_pairs)
    {
        // The falling order allows the early stop. For priority 500 and pairs at 900, 500 and 300,
        // the first two are examined and the walk ends at 300.
        if (pair->GetPriority() < priority)
            break;
        if (pair->GetComponentId() != componentId)
            continue;
        switch (pair->GetState())
        {
        case IceCandidatePairState::Frozen:
        case IceCandidatePairState::Waiting:
            return true;
        case IceCandidatePairState::Succeeded:
            // A pair that succeeded but has not yet received a check from the peer still counts as
            // pending, within the age limit below.
            if (pair->IsCheckReceived())
                break;
            [[fallthrough]];
        case IceCandidatePairState::InProgress:
            // With a limit of 200 ms, a check started 150 ms ago is still worth waiting for, and
            // one started 250 ms ago is not.
            if (now - pair->GetCheckStartTime() <= maxCheckAge)
                return true;
            break;
        default:
            break;
        }
    }
    return false;
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
