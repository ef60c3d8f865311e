/*
 * Keeps the check state, priority and flags of one local and remote candidate together. StartCheck
 * gets a check from the local candidate's manager and makes it current; Retry and GetCheckDeadline
 * then work on it until Reschedule, SetSucceeded, SetFailed or SetRemoved drops it. The state
 * setters do not verify the state they leave, so the caller must keep the order. A success may
 * name another pair as the valid one, and received checks are passed on to it.
 */
#include "Net/Ice/IceCandidatePair.h"

#include "Net/Ice/IIceCandidateManager.h"
#include "Net/Ice/IceCandidate.h"
#include "Net/Ice/IceCheckContext.h"

#include <algorithm>
#include <cstdio>

namespace Tavrin {
namespace Net {
namespace Ice {

namespace {

Stun::StunTransportId PairTransportId(const IIceLocalCandidatePtr& local, const IIceCandidatePtr& remote)
{
    // The local end is the base's endpoint, not the candidate's own, so a server-reflexive
    // candidate and its host base yield the same id towards the same remote.
    const IIceLocalCandidatePtr base = local->GetBaseCandidate();
    return Stun::StunTransportId(Stun::StunEndPoint(local->GetTransport(), base->GetEndPoint(), base->GetPort()),
                                 Stun::StunEndPoint(remote->GetTransport(), remote->GetEndPoint(), remote->GetPort()));
}

} // namespace

IceCandidatePair::IceCandidatePair(const IIceLocalCandidatePtr& localCandidate,
                                   const IIceCandidatePtr& remoteCandidate, std::uint32_t localPriority,
                                   IceAgentRole role)
    : m_localCandidate(localCandidate), m_remoteCandidate(remoteCandidate),
      m_transportId(PairTransportId(localCandidate, remoteCandidate)),
      m_foundation(localCandidate->GetFoundation() + remoteCandidate->GetFoundation()),
      m_localPriority(localPriority), m_priority(0), m_state(IceCandidatePairState::Frozen), m_retries(0),
      m_valid(false), m_useCandidate(false), m_nominated(false), m_checkReceived(false)
{
    ComputePriority(role);
}

std::uint64_t IceCandidatePair::ComputePriority(std::uint32_t localPriority, std::uint32_t remotePriority,
                                                IceAgentRole role)
{
    const bool controlling = role == IceAgentRole::Controlling;
    const std::uint64_t g = controlling ? localPriority : remotePriority;
    const std::uint64_t d = controlling ? remotePriority : localPriority;
    // Local 100 and remote 200 give (100 << 32) + 400 = 429496730000 when controlling, and one
    // more when controlled. The peer sees the priorities and the role swapped, so both agents
    // reach the same value. g and d are 64-bit so that the shift does not lose the upper half.
    return (std::min(g, d) << 32) + 2 * std::max(g, d) + (g > d ? 1 : 0);
}

void IceCandidatePair::ComputePriority(IceAgentRole role)
{
    m_priority = ComputePriority(m_localPriority, m_remoteCandidate->GetPriority(), role);
    // The cached text contains the priority, so ToString must build it anew.
    m_text.clear();
}

std::int32_t IceCandidatePair::GetStreamId() const
{
    return m_localCandidate->GetStreamId();
}

std::int32_t IceCandidatePair::GetComponentId() const
{
    return m_localCandidate->GetComponentId();
}

Stun::StunAddressFamily IceCandidatePair::GetAddressFamily() const
{
    return m_localCandidate->GetAddressFamily();
}

Stun::StunProtocolType IceCandidatePair::GetTransport() const
{
    return m_localCandidate->GetTransport();
}

void IceCandidatePair::Update(IceAgentRole role)
{
    // The local priority only rises: a stored 100 stays 100 if the candidate has 80 and becomes
    // 120 if it has 120. The remote priority is read afresh in ComputePriority.
    m_localPriority = std::max(m_localPriority, m_localCandidate->GetPriority());
    m_foundation = m_localCandidate->GetFoundation() + m_remoteCandidate->GetFoundation();
    ComputePriority(role);
}

void IceCandidatePair::SetRole(IceAgentRole role)
{
    ComputePriority(role);
}

IIceCandidatePairPtr IceCandidatePair::GetValidPair() const
{
    if (m_validPair)
        return m_validPair;
    // Reached before any success too, so getting the pair itself back does not show that it is
    // valid; IsValid does.
    return boost::const_pointer_cast<IceCandidatePair>(shared_from_this());
}

Stun::StunTransportId IceCandidatePair::GetMappedTransportId(const IIceTransportManagerPtr& transportManager) const
{
    return m_localCandidate->GetCandidateManager()->GetTransportId(transportManager, m_transportId);
}

void IceCandidatePair::Thaw()
{
    m_state = IceCandidatePairState::Waiting;
}

Chrono::steady_clock::time_point IceCandidatePair::StartCheck(const IceCheckContextPtr& context)
{
    m_state = IceCandidatePairState::InProgress;
    const IIceCheckPtr check = m_localCandidate->GetCandidateManager()->CreateCheck(context, shared_from_this());
    // Set before Start, so that IsCurrentCheck recognises the check even if its result is handled
    // inside Start. The local reference keeps the check usable below should m_currentCheck be
    // reset meanwhile.
    m_currentCheck = check;
    m_checks.push_back(check);
    // The retries count the current check's retransmissions: a new check's first
    // deadline is one interval after its own start, whatever its predecessor used.
    m_retries = 0;
    check->Start();
    m_checkStartTime = check->GetStartTime();
    return m_checkStartTime;
}

void IceCandidatePair::SetInProgress(const IceCheckContextPtr&)
{
    m_state = IceCandidatePairState::InProgress;
}

void IceCandidatePair::Retry(const IceCheckContextPtr&)
{
    // Needs a current check, so it may be called only between StartCheck and the call that drops
    // the check. Counting the retry also moves the deadline on.
    ++m_retries;
    m_currentCheck->Retransmit();
}

void IceCandidatePair::Reschedule()
{
    // From here IsCurrentCheck rejects a late result of the dropped check, though m_checks still
    // holds it.
    m_currentCheck.reset();
    m_state = IceCandidatePairState::Waiting;
}

void IceCandidatePair::SetSucceeded(const IIceCandidatePairPtr& validPair)
{
    m_currentCheck.reset();
    m_state = IceCandidatePairState::Succeeded;
    // Storing the pair in its own m_validPair would make it own itself and never be freed. Its own
    // success is kept as an empty pointer instead, which GetValidPair turns back into the pair.
    if (validPair.get() == this)
    {
        m_validPair.reset();
        return;
    }
    m_validPair = validPair;
    // Passes on a check received before the valid pair was known; SetCheckReceived forwards the
    // later ones.
    if (m_checkReceived && validPair)
        validPair->SetCheckReceived();
}

void IceCandidatePair::Unsucceed()
{
    m_nominated = false;
    m_validPair.reset();
    m_state = IceCandidatePairState::Waiting;
}

void IceCandidatePair::SetFailed()
{
    m_currentCheck.reset();
    m_valid = false;
    m_useCandidate = false;
    m_nominated = false;
    m_state = IceCandidatePairState::Failed;
}

void IceCandidatePair::Unfail()
{
    // The flags cleared by SetFailed stay cleared, and a new StartCheck is needed to get a current
    // check.
    m_state = IceCandidatePairState::Waiting;
}

void IceCandidatePair::SetRemoved()
{
    m_currentCheck.reset();
    // The other setters keep the recorded checks; removal is where they are released.
    m_checks.clear();
    m_valid = false;
    m_useCandidate = false;
    m_nominated = false;
    m_state = IceCandidatePairState::Removed;
}

void IceCandidatePair::Unremove()
{
    m_state = IceCandidatePairState::Waiting;
}

void IceCandidatePair::SetCheckReceived()
{
    if (m_checkReceived)
        return;
    // Set before forwarding, so that the early return ends the recursion if two pairs refer to
    // each other.
    m_checkReceived = true;
    if (m_validPair)
        m_validPair->SetCheckReceived();
}

bool IceCandidatePair::IsCurrentCheck(const IIceCheckPtr& check) const
{
    // A different check object also matches when the current check claims it as its transaction;
    // without a current check nothing matches.
    return m_currentCheck && (m_currentCheck == check || m_currentCheck->IsTransaction(check));
}

Chrono::steady_clock::time_point IceCandidatePair::GetCheckDeadline(Chrono::steady_clock::duration interval) const
{
    if (m_retries <= 0)
        return m_checkStartTime + interval;
    // The retransmission count keeps n small; the cap only keeps the arithmetic
    // defined whatever a caller does.
    const int n = std::min<std::int32_t>(m_retries, 32);
    // Counted from the check's start, not from the last retransmission. With an interval of 100 ms
    // the deadline is 100 ms with no retry, then 100 + 200 = 300, 200 + 400 = 600 and 400 + 800 =
    // 1200 ms.
    return m_checkStartTime + interval * (std::int64_t(1) << (n - 1)) + interval * (std::int64_t(1) << n);
}

const Utility::Utf8String& IceCandidatePair::ToString() const
{
    if (m_text.empty())
    {
        // Built in a local string and swapped in at the end, so an exception leaves the cache
        // empty rather than half written.
        std::string text = std::to_string(GetStreamId());
        text += ' ';
        text += std::to_string(GetComponentId());
        char priority[32];
        // The longest result is 23 characters and the terminator, which fits the 32 bytes.
        std::snprintf(priority, sizeof priority, " %s %016llX (",
                      GetTransport() == Stun::StunProtocolType::Udp ? "UDP" : "TCP",
                      static_cast<unsigned long long>(m_priority));
        text += priority;
        IceCandidate::AppendDescription(*m_localCandidate, false, text);
        text += ") (";
        IceCandidate::AppendDescription(*m_remoteCandidate, false, text);
        text += ')';
        m_text.swap(text);
    }
    return m_text;
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
