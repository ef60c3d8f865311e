/*
 * Runs ICE for one media stream: it gathers candidates of both sides, pairs them, feeds the pairs
 * to a check list and turns check results into valid, nominated and at last selected pairs. The
 * steps share m_pairs, keyed by local and remote candidate, which can also hold pairs that the
 * check list does not. The list is created once some local and remote candidates pair; until then
 * check traffic has no effect. Nominating a pair for each component completes it, and
 * GetSelectedPair then fixes the choice. The methods take no lock themselves.
 */
#include "Net/Ice/IceMediaStream.h"

#include "IO/RuntimeClock.h"
#include "Net/Ice/IIceTransportManager.h"
#include "Net/Ice/IceCandidate.h"
#include "Net/Ice/IceCandidatePair.h"
#include "Net/Ice/IceCheckList.h"
#include "Net/Ice/IceEventLog.h"
#include "Net/Ice/IceLocalCandidate.h"
#include "Net/Stun/StunAttributeSerializerPriority.h"
#include "Net/Stun/StunAttributeSerializerUseCandidate.h"
#include "Net/Stun/StunAttributeSerializerXorMappedAddress.h"
#include "Utility/Logging/LogAt.h"

#include <boost/asio/ip/address.hpp>
#include <boost/make_shared.hpp>

#include <algorithm>

namespace Tavrin {
namespace Net {
namespace Ice {

// How long CheckForFailure lets a stream whose checks have ended, with valid pairs for its
// components, wait for a nomination.
const Chrono::steady_clock::duration IceMediaStream::NominationWait = boost::chrono::seconds(10);

namespace {

// TCP candidates that do not accept connections are announced with this port, so it says nothing
// about the port their traffic comes from.
const std::uint16_t DiscardPort = 9;
// The age limit NominateComponent passes to HasPendingPair when it decides whether to take the
// best pair now or hold back.
const Chrono::steady_clock::duration MaxCheckAgeForNomination = boost::chrono::milliseconds(500);

IpNetworkPrefix Prefix(const char* network, std::size_t length)
{
    return IpNetworkPrefix(boost::asio::ip::make_address(network), length);
}

bool IsTcpWithPort9(const IIceCandidate& candidate)
{
    return candidate.GetTransport() == Stun::StunProtocolType::Tcp && candidate.GetPort() == DiscardPort;
}

// An address at which a check would reach this machine (or every machine of the
// link) instead of a peer: no reachable peer has one, and we never offer one.
bool AimsAtThisHost(const Stun::StunAddress& stunAddress)
{
    boost::asio::ip::address address = stunAddress.GetAddress();
    // An IPv4 address wrapped in IPv6 is unwrapped first, because the IPv6 tests would not
    // recognise a mapped loopback or multicast address.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    if (address.is_unspecified() || address.is_loopback() || address.is_multicast())
        return true;
    // This catches only the all-ones broadcast address; the broadcast address of a subnet cannot
    // be told without its prefix length.
    return address.is_v4() && address.to_v4() == boost::asio::ip::address_v4::broadcast();
}

} // namespace

IceMediaStream::IceMediaStream(std::uint32_t id, std::uint32_t componentCount, IceAgentRole role,
                               const IIceFoundationManagerPtr& foundationManager,
                               const IceCheckContextPtr& checkContext, const Utility::Utf8String& logPrefix)
    : m_linkLocal(Prefix("fe80::", 10)), m_private10(Prefix("10.0.0.0", 8)), m_private172(Prefix("172.16.0.0", 12)),
      m_private192(Prefix("192.168.0.0", 16)), m_id(id), m_foundationManager(foundationManager),
      m_checkContext(checkContext), m_logPrefix(logPrefix), m_componentCount(componentCount), m_role(role),
      m_peerReflexiveCounter(0), m_localGatheringComplete(false), m_remoteGatheringComplete(false),
      m_remoteLimitLogged(false)
{
}

void IceMediaStream::LogCandidateEvent(const char* word, const IIceCandidate& candidate) const
{
    // Tested before the call so that ToString does not run when Debug is off.
    if (IsIceEventLogEnabled())
        LogIceEvent(m_logPrefix, word, candidate.ToString());
}

void IceMediaStream::LogPairEvent(const char* word, const IIceCandidatePair& pair) const
{
    if (IsIceEventLogEnabled())
        LogIceEvent(m_logPrefix, word, pair.ToString());
}

void IceMediaStream::LogDebug(const std::string& text) const
{
    if (const Utility::LogAt log{IceLogNamespace, Utility::LogLevel::Debug})
        log(m_logPrefix + text);
}

// The check list's own count takes over once there is a list. NominatePair measures completion
// against this number, while HasValidPairForEveryComponent uses the count given to the
// constructor.
std::uint32_t IceMediaStream::GetComponentCount() const
{
    return m_checkList ? static_cast<std::uint32_t>(m_checkList->GetComponentCount()) : m_componentCount;
}

// A stream is Pending for as long as nothing has paired. Any list state other than Running and
// Completed is reported as Failed, so a state added to the list needs its own case here.
IceMediaStreamState IceMediaStream::GetState() const
{
    if (!m_checkList)
        return IceMediaStreamState::Pending;
    switch (m_checkList->GetState())
    {
    case IceCheckListState::Running:
        return IceMediaStreamState::Running;
    case IceCheckListState::Completed:
        return IceMediaStreamState::Completed;
    default:
        return IceMediaStreamState::Failed;
    }
}

bool IceMediaStream::IsFrozen() const
{
    return m_checkList && m_checkList->IsFrozen();
}

bool IceMediaStream::IsActive() const
{
    return m_checkList && m_checkList->IsActive();
}

bool IceMediaStream::HasValidPairForEveryComponent() const
{
    // A component can have several valid pairs, so ids are counted and not pairs: valid pairs on
    // components 1, 1 and 2 give a size of 2.
    std::set<std::int32_t> components;
    for (const auto& entry : m_pairs)
        if (entry.second.pair->IsValid())
            components.insert(entry.second.pair->GetComponentId());
    return components.size() == m_componentCount;
}

void IceMediaStream::Stop()
{
    if (m_checkList)
        m_checkList->Stop();
}

std::vector<IIceCandidatePairPtr> IceMediaStream::GetValidPairs() const
{
    std::vector<IIceCandidatePairPtr> valid;
    for (const auto& entry : m_pairs)
        if (entry.second.pair->IsValid())
            valid.push_back(entry.second.pair);
    return valid;
}

void IceMediaStream::SetRole(IceAgentRole role)
{
    // Stored even without a check list, because MakePair reads it for the pairs the list will
    // start with.
    m_role = role;
    if (m_checkList)
        m_checkList->SetRole(role);
}

bool IceMediaStream::IsLinkLocal(const Stun::StunAddress& address) const
{
    return m_linkLocal.Contains(address.GetAddress());
}

bool IceMediaStream::IsPrivateOrLinkLocal(const Stun::StunAddress& address) const
{
    const boost::asio::ip::address& a = address.GetAddress();
    return m_private10.Contains(a) || m_private172.Contains(a) || m_private192.Contains(a) || m_linkLocal.Contains(a);
}

bool IceMediaStream::AreCompatible(const IIceCandidate& local, const IIceCandidate& remote) const
{
    if (local.GetComponentId() != remote.GetComponentId() || local.GetAddressFamily() != remote.GetAddressFamily() ||
        local.GetTransport() != remote.GetTransport())
        return false;
    // Active goes only with Passive, Passive only with Active, and Simultaneous only with its own
    // kind. The branch after it refuses a remote without a TCP type when the local one has a type;
    // a local candidate without one is let through.
    if (local.GetTransport() == Stun::StunProtocolType::Tcp && local.GetTcpType() && remote.GetTcpType())
    {
        const IceTcpType l = *local.GetTcpType();
        const IceTcpType r = *remote.GetTcpType();
        if ((l == IceTcpType::Active && r != IceTcpType::Passive) ||
            (l == IceTcpType::Passive && r != IceTcpType::Active) ||
            (l == IceTcpType::Simultaneous && r != IceTcpType::Simultaneous))
            return false;
    }
    else if (local.GetTransport() == Stun::StunProtocolType::Tcp && local.GetTcpType() && !remote.GetTcpType())
        return false;
    // Link-local addresses pair only with each other, since a packet from one does not get beyond
    // its link and a global address is not reached from it.
    return IsLinkLocal(local.GetEndPoint()) == IsLinkLocal(remote.GetEndPoint());
}

bool IceMediaStream::CanPair(const IIceCandidate& local, const IIceCandidate& remote) const
{
    if (!AreCompatible(local, remote))
        return false;
    // A relay server cannot be expected to reach a host address inside the peer's private network.
    // The rule is kept out of AreCompatible because FindRemoteCandidate uses that test alone: a
    // check that did arrive from such an address must still find its candidate.
    return !(local.GetType() == IceCandidateType::Relayed && remote.GetType() == IceCandidateType::Host &&
             IsPrivateOrLinkLocal(remote.GetEndPoint()));
}

IIceCandidatePairPtr IceMediaStream::MakePair(const IIceLocalCandidatePtr& local, const IIceCandidatePtr& remote,
                                              std::uint32_t localPriority)
{
    return boost::make_shared<IceCandidatePair>(local, remote, localPriority, m_role);
}

IIceCandidatePairPtr IceMediaStream::FindPair(const IIceLocalCandidatePtr& local, const IIceCandidatePtr& remote) const
{
    const auto found = m_pairs.find(PairKey(local, remote));
    return found == m_pairs.end() ? IIceCandidatePairPtr() : found->second.pair;
}

bool IceMediaStream::HasApplicationData(const IIceCandidatePairPtr& pair) const
{
    // The answer can go back to false: GetSelectedPair drops the data of a component's other
    // pairs.
    const auto found = m_pairs.find(PairKey(pair->GetLocalCandidate(), pair->GetRemoteCandidate()));
    return found != m_pairs.end() && found->second.applicationData;
}

// Two candidates are redundant when component, transport, address, port and base address agree.
// The higher priority wins and the older one wins a tie: against a stored 100, a new 100 is
// refused and a new 101 replaces it. False means that the candidate was not kept, and
// AddLocalCandidates then does not pair it.
bool IceMediaStream::AddLocalCandidate(const IIceLocalCandidatePtr& candidate)
{
    for (auto it = m_localCandidates.begin(); it != m_localCandidates.end(); ++it)
    {
        const IIceLocalCandidate& old = **it;
        if (old.GetComponentId() != candidate->GetComponentId() || old.GetTransport() != candidate->GetTransport() ||
            old.GetEndPoint() != candidate->GetEndPoint() || old.GetPort() != candidate->GetPort() ||
            old.GetBaseEndPoint() != candidate->GetBaseEndPoint())
            continue;
        if (candidate->GetPriority() <= old.GetPriority())
            return false;
        LogCandidateEvent("LocalRemove", old);
        // Erasing ends the life of the iterator and may end that of the candidate behind old, so
        // the removal is logged before it and the loop is left right after.
        m_localCandidates.erase(it);
        break;
    }
    LogCandidateEvent("Local", *candidate);
    m_localCandidates.push_back(candidate);
    return true;
}

void IceMediaStream::AddLocalCandidates(const std::vector<IIceLocalCandidatePtr>& candidates)
{
    // With a check list, a kept candidate is paired at once. Without one, candidates only collect,
    // and CreateCheckList tries them all together at the end of the batch.
    for (const IIceLocalCandidatePtr& candidate : candidates)
        if (AddLocalCandidate(candidate) && m_checkList)
            PairLocalCandidate(candidate);
    if (!m_checkList)
        CreateCheckList();
}

void IceMediaStream::AddToCheckList(const IIceCandidatePairPtr& pair)
{
    // A pair the full list refuses is forgotten again: it was new to the table.
    if (!m_checkList->AddPair(pair))
        m_pairs.erase(PairKey(pair->GetLocalCandidate(), pair->GetRemoteCandidate()));
}

void IceMediaStream::PairLocalCandidate(const IIceLocalCandidatePtr& candidate)
{
    // A passive TCP candidate waits for the peer to connect and sends no checks of its own; its
    // pairs are made in OnIncomingCheck.
    if (candidate->GetTransport() == Stun::StunProtocolType::Tcp && candidate->GetTcpType() == IceTcpType::Passive)
        return;
    const IIceLocalCandidatePtr base = candidate->GetBaseCandidate();
    // Checks leave from the base, so only a candidate that is its own base gets pairs here. A
    // reflexive one would repeat its base's checks, and adds at most a higher priority.
    if (base == candidate)
    {
        for (const IIceCandidatePtr& remote : std::vector<IIceCandidatePtr>(m_remoteCandidates))
        {
            if (!CanPair(*candidate, *remote))
                continue;
            const IIceCandidatePairPtr pair = MakePair(candidate, remote, candidate->GetPriority());
            m_pairs[PairKey(candidate, remote)] = PairEntry{pair, Stun::StunChannelApplicationDataPtr()};
            AddToCheckList(pair);
        }
        return;
    }
    // The base takes over the higher priority, so that its pairs rank as high as the best
    // candidate that stands on it: a base at 100 goes to 120 for a reflexive candidate of 120 and
    // stays at 100 for one of 90.
    if (candidate->GetPriority() > base->GetPriority())
    {
        base->SetPriority(candidate->GetPriority());
        RaiseBasePriority(base);
    }
}

void IceMediaStream::RaiseBasePriority(const IIceLocalCandidatePtr& base)
{
    LogCandidateEvent("LocalPriority", *base);
    for (const auto& entry : m_pairs)
    {
        const IIceCandidatePairPtr& pair = entry.second.pair;
        if (pair->GetLocalCandidate() != base)
            continue;
        pair->Update(m_role);
        LogPairEvent("LocalPriority", *pair);
    }
    // Sorted once, after the loop, when the affected pairs have their new priorities.
    if (m_checkList)
        m_checkList->SortPairs();
}

// Returns the candidate that the stream keeps: one already known with the same component,
// transport, address and port, or else the given one; null when it is dropped. Callers must go on
// with the returned pointer, since pairs are found by the stored object.
IIceCandidatePtr IceMediaStream::AddRemoteCandidate(const IIceCandidatePtr& candidate)
{
    for (const IIceCandidatePtr& existing : m_remoteCandidates)
    {
        if (existing->GetComponentId() != candidate->GetComponentId() ||
            existing->GetTransport() != candidate->GetTransport() ||
            existing->GetEndPoint() != candidate->GetEndPoint() || existing->GetPort() != candidate->GetPort())
            continue;
        // The peer's own description of a candidate has arrived after a check had already revealed
        // it. The stored object is updated in place, so the pairs that refer to it stay in the
        // table and only their priorities are worked out anew.
        if (candidate->GetType() != IceCandidateType::PeerReflexive &&
            existing->GetType() == IceCandidateType::PeerReflexive)
        {
            existing->Update(candidate->GetFoundation(), candidate->GetType(), candidate->GetPriority(),
                             candidate->GetRelatedEndPoint(), candidate->GetRelatedPort());
            OnRemoteCandidateUpdated(existing);
        }
        return existing;
    }
    if (AimsAtThisHost(candidate->GetEndPoint()))
    {
        LogDebug(" Remote candidate dropped (loopback, multicast or broadcast address): " + candidate->ToString());
        return IIceCandidatePtr();
    }
    // Known candidates were matched above, so a full list still accepts an update to one of them.
    if (m_remoteCandidates.size() >= MaxRemoteCandidates)
    {
        NoteRemoteLimit();
        return IIceCandidatePtr();
    }
    LogCandidateEvent("Remote", *candidate);
    m_remoteCandidates.push_back(candidate);
    return candidate;
}

void IceMediaStream::NoteRemoteLimit()
{
    // One line for the life of the stream: a peer that floods us must not flood
    // the log as well.
    if (m_remoteLimitLogged)
        return;
    m_remoteLimitLogged = true;
    LogDebug(" Media Stream " + std::to_string(m_id) + " Remote candidates beyond " +
             std::to_string(MaxRemoteCandidates) + " are dropped");
}

void IceMediaStream::OnRemoteCandidateUpdated(const IIceCandidatePtr& candidate)
{
    LogCandidateEvent("RemoteUpdated", *candidate);
    for (const auto& entry : m_pairs)
    {
        const IIceCandidatePairPtr& pair = entry.second.pair;
        if (pair->GetRemoteCandidate() != candidate)
            continue;
        // The pair's priority depends on both candidates and on the role, so it has to follow the
        // new remote priority before the list is sorted.
        pair->Update(m_role);
        LogPairEvent("RemoteUpdated", *pair);
    }
    if (m_checkList)
        m_checkList->SortPairs();
}

void IceMediaStream::AddRemoteCandidates(const std::vector<IIceCandidatePtr>& candidates)
{
    for (const IIceCandidatePtr& candidate : candidates)
    {
        const IIceCandidatePtr kept = AddRemoteCandidate(candidate);
        // The kept candidate may be an old one that was sent again; BuildPairs passes over pairs
        // already in the table, so no second pair arises.
        if (kept && m_checkList)
            PairRemoteCandidate(kept);
    }
    if (!m_checkList)
        CreateCheckList();
}

void IceMediaStream::PairRemoteCandidate(const IIceCandidatePtr& candidate)
{
    for (const IIceCandidatePairPtr& pair : BuildPairs(std::vector<IIceCandidatePtr>{candidate}))
        AddToCheckList(pair);
}

void IceMediaStream::CreateCheckList()
{
    // Not an error: AddLocalCandidates and AddRemoteCandidates call this after each batch until a
    // list exists, so an early call with one side empty simply leaves the stream Pending.
    if (m_localCandidates.empty() || m_remoteCandidates.empty())
        return;
    const std::vector<IIceCandidatePairPtr> pairs = BuildPairs(m_remoteCandidates);
    if (pairs.empty())
        return;
    m_checkList = boost::make_shared<IceCheckList>(m_checkContext, pairs, m_logPrefix);
    // BuildPairs has already entered these pairs in the table. The ones the list did not take are
    // removed again, so that a later BuildPairs or incoming check can make them anew.
    for (const IIceCandidatePairPtr& pair : pairs)
        if (!m_checkList->HasPair(pair))
            m_pairs.erase(PairKey(pair->GetLocalCandidate(), pair->GetRemoteCandidate()));
}

std::vector<IIceCandidatePairPtr> IceMediaStream::BuildPairs(const std::vector<IIceCandidatePtr>& remotes)
{
    std::vector<IIceCandidatePairPtr> built;
    for (const IIceLocalCandidatePtr& local : m_localCandidates)
    {
        const IceCandidateType type = local->GetType();
        // Reflexive candidates are represented by their base, and passive TCP ones wait for the
        // peer, so neither starts pairs here.
        if (type == IceCandidateType::ServerReflexive || type == IceCandidateType::PeerReflexive ||
            (local->GetTransport() == Stun::StunProtocolType::Tcp && local->GetTcpType() == IceTcpType::Passive))
            continue;
        // The pairs get the highest priority among the local candidate and those based on it: a
        // host at 100 with reflexive candidates of 120 and 90 gives 120. Unlike in
        // PairLocalCandidate, the candidate's own priority is left as it is.
        std::uint32_t localPriority = local->GetPriority();
        for (const IIceLocalCandidatePtr& other : m_localCandidates)
            if (other != local && other->GetBaseCandidate() == local)
                localPriority = std::max(localPriority, other->GetPriority());
        for (const IIceCandidatePtr& remote : remotes)
        {
            if (!CanPair(*local, *remote))
                continue;
            const PairKey key(local, remote);
            // Keeps the existing pair along with its state and application data; overwriting the
            // entry would lose both.
            if (m_pairs.count(key) != 0)
                continue;
            const IIceCandidatePairPtr pair = MakePair(local, remote, localPriority);
            m_pairs[key] = PairEntry{pair, Stun::StunChannelApplicationDataPtr()};
            built.push_back(pair);
        }
    }
    return built;
}

void IceMediaStream::StartChecks()
{
    if (m_checkList)
        m_checkList->StartChecks();
}

void IceMediaStream::UnfreezeFoundations(const std::vector<IIceCandidatePairPtr>& validPairs)
{
    if (m_checkList)
        m_checkList->UnfreezeFoundations(validPairs);
}

bool IceMediaStream::SendNextCheck()
{
    return m_checkList && m_checkList->SendNextCheck();
}

void IceMediaStream::LocalCandidateGatheringComplete()
{
    if (const Utility::LogAt log{IceLogNamespace, Utility::LogLevel::Info})
        log(m_logPrefix + " Media Stream " + std::to_string(m_id) + " Local candidate gathering complete");
    // Only noted here. The flag takes effect at the next CheckForFailure, which does not let a
    // stream fail before both sides have finished gathering.
    m_localGatheringComplete = true;
}

void IceMediaStream::RemoteCandidateGatheringComplete()
{
    if (const Utility::LogAt log{IceLogNamespace, Utility::LogLevel::Info})
        log(m_logPrefix + " Media Stream " + std::to_string(m_id) + " Remote candidate gathering complete");
    m_remoteGatheringComplete = true;
}

// ---- Check traffic, nomination and selection ----

IIceCandidatePtr IceMediaStream::FindRemoteCandidate(const Stun::StunTransportId& transportId,
                                                     const IIceLocalCandidatePtr& local) const
{
    // The first match in order of arrival wins. A TCP candidate announced with port 9 matches on
    // its address alone, because the peer connects from a port that it could not name beforehand.
    for (const IIceCandidatePtr& remote : m_remoteCandidates)
        if (remote->GetTransport() == transportId.GetProtocolType() &&
            remote->GetEndPoint() == transportId.remote.GetAddress() &&
            (remote->GetPort() == transportId.remote.GetPort() || IsTcpWithPort9(*remote)) &&
            AreCompatible(*local, *remote))
            return remote;
    return IIceCandidatePtr();
}

IIceLocalCandidatePtr IceMediaStream::FindLocalCandidate(const Stun::StunEndPoint& mapped,
                                                         const IIceCandidatePtr& remote) const
{
    for (const IIceLocalCandidatePtr& local : m_localCandidates)
    {
        Stun::StunAddress address = local->GetEndPoint();
        // A mapped address from the peer carries no scope id. Without clearing ours on the copy, a
        // link-local candidate would not match and would be taken for a new peer-reflexive one.
        address.ClearScopeId();
        if (local->GetTransport() == mapped.GetProtocol() && address == mapped.GetAddress() &&
            (local->GetPort() == mapped.GetPort() || IsTcpWithPort9(*local)) && AreCompatible(*local, *remote))
            return local;
    }
    return IIceLocalCandidatePtr();
}

IIceCandidatePtr IceMediaStream::CreatePeerReflexiveRemoteCandidate(const Stun::StunTransportId& transportId,
                                                                    const IIceLocalCandidatePtr& local,
                                                                    std::uint32_t priority)
{
    boost::optional<IceTcpType> tcpType;
    // The peer's end of a TCP connection has the opposite role: a local Active means a remote
    // Passive, and the other way round. Without a local TCP type the remote gets none, which keeps
    // the two compatible.
    if (local->GetTcpType())
    {
        switch (*local->GetTcpType())
        {
        case IceTcpType::Active:
            tcpType = IceTcpType::Passive;
            break;
        case IceTcpType::Passive:
            tcpType = IceTcpType::Active;
            break;
        default:
            tcpType = IceTcpType::Simultaneous;
            break;
        }
    }
    // The number gives each candidate discovered this way its own foundation within the stream:
    // "PeerReflexive1", then "PeerReflexive2".
    ++m_peerReflexiveCounter;
    const Stun::StunEndPoint& remote = transportId.remote;
    // The peer's base address is unknown at this point, so the source address also serves as the
    // related one. A later signalled candidate can correct type, foundation, priority and related
    // address through AddRemoteCandidate.
    return boost::make_shared<IceCandidate>(local->GetStreamId(), local->GetComponentId(),
                                            "PeerReflexive" + std::to_string(m_peerReflexiveCounter),
                                            local->GetTransport(), IceCandidateType::PeerReflexive, tcpType, priority,
                                            remote.GetAddress(), remote.GetPort(), remote.GetAddress(),
                                            remote.GetPort());
}

IIceLocalCandidatePtr IceMediaStream::CreatePeerReflexiveLocalCandidate(const IIceLocalCandidatePtr& local,
                                                                        const Stun::StunEndPoint& mapped,
                                                                        std::uint32_t priority,
                                                                        const Stun::StunAddress& remoteAddress)
{
    const IIceLocalCandidatePtr base = local->GetBaseCandidate();
    // The remote address takes the place of the server address, because here the peer is the one
    // that reported the mapping. Mappings of one base seen by the same peer address thus share a
    // foundation.
    const std::string foundation =
        local->GetTransport() == Stun::StunProtocolType::Tcp && local->GetTcpType()
            ? m_foundationManager->GetFoundation(IceCandidateType::PeerReflexive, *local->GetTcpType(),
                                                 local->GetBaseEndPoint(), remoteAddress)
            : m_foundationManager->GetFoundation(IceCandidateType::PeerReflexive, local->GetBaseEndPoint(),
                                                 remoteAddress);
    return boost::make_shared<IceLocalCandidate>(base, foundation, IceCandidateType::PeerReflexive,
                                                 IceCandidateType::PeerReflexive, priority, mapped.GetAddress(),
                                                 mapped.GetPort());
}

void IceMediaStream::OnIncomingCheck(const Stun::StunTransportId& transportId, const IIceLocalCandidatePtr& local,
                                     std::uint32_t priority, bool useCandidate)
{
    if (!m_checkList)
        return;
    IIceCandidatePtr remote = FindRemoteCandidate(transportId, local);
    if (!remote)
    {
        // The refusals of AddRemoteCandidate are made here beforehand, so that an unwanted source
        // leaves no candidate and no pair behind and does not use up a number.
        if (AimsAtThisHost(transportId.remote.GetAddress()))
        {
            LogDebug(" Check from a loopback, multicast or broadcast address ignored: " +
                     transportId.remote.ToString());
            return;
        }
        if (m_remoteCandidates.size() >= MaxRemoteCandidates)
        {
            NoteRemoteLimit();
            return;
        }
        remote = CreatePeerReflexiveRemoteCandidate(transportId, local, priority);
        AddRemoteCandidate(remote);
    }
    IIceCandidatePairPtr pair = FindPair(local, remote);
    if (!pair)
    {
        // An incoming check can make pairs that BuildPairs leaves out, such as those of a passive
        // TCP candidate.
        pair = MakePair(local, remote, local->GetPriority());
        m_pairs[PairKey(local, remote)] = PairEntry{pair, Stun::StunChannelApplicationDataPtr()};
    }
    // The table may know a pair that the list does not, for example one that was found valid
    // through a mapped address. AddToCheckList can be refused and then takes the pair out of the
    // table, hence the second test.
    if (!m_checkList->HasPair(pair))
        AddToCheckList(pair);
    if (!m_checkList->HasPair(pair))
        return;
    pair->SetCheckReceived();
    // A check from the peer is answered with one of ours on the same pair, unless that has already
    // succeeded.
    if (pair->GetState() != IceCandidatePairState::Succeeded)
        m_checkList->TriggerCheck(pair);
    // NominateComponent wants a check from the peer on a valid pair, and the one just noted may be
    // the last thing it was waiting for.
    if (m_role == IceAgentRole::Controlling)
        NominateComponent(static_cast<std::uint32_t>(pair->GetComponentId()));
    else if (useCandidate)
    {
        const IIceCandidatePairPtr valid = pair->GetValidPair();
        CreateApplicationData(valid);
        // On the controlled side the peer nominates. If our own check has already succeeded, the
        // valid pair is nominated now; otherwise the wish is kept on the pair, and
        // OnCheckSucceeded acts on it when our check comes through.
        if (pair->GetState() == IceCandidatePairState::Succeeded && valid->IsValid())
            NominatePair(valid);
        else
            pair->SetUseCandidate();
    }
    CheckForFailure();
}

// Turns a successful check into a valid pair, which need not be the pair that was checked. True
// means that the success was accepted and that the valid pair had not been valid before; a
// repeated success gives false.
bool IceMediaStream::OnCheckSucceeded(const IIceCheckPtr& check, const Stun::StunTransportId& transportId,
                                      const Stun::IStunMessagePtr& request, const Stun::IStunMessagePtr& response)
{
    const IIceCandidatePairPtr pair = check->GetPair();
    if (!m_checkList || !pair)
        return false;
    Stun::StunAttributeSerializerXorMappedAddress& mappedAttribute =
        *Stun::StunAttributeSerializerXorMappedAddress::Instance();
    // Without the mapped address there is no way to tell which local candidate the peer saw, so
    // the response counts as a failed check.
    if (!response->GetAttribute(mappedAttribute))
    {
        OnCheckFailed(check);
        return false;
    }
    const IIceCandidatePtr& remote = pair->GetRemoteCandidate();
    const Stun::StunEndPoint mapped(transportId.GetProtocolType(), mappedAttribute.GetIPEndPoint().GetAddress(),
                                    mappedAttribute.GetIPEndPoint().GetPort());
    IIceLocalCandidatePtr local = FindLocalCandidate(mapped, remote);
    // The peer saw an address that is none of our candidates, so a NAT in between has made a new
    // one. It gets the priority that our request carried, since that is the value the peer knows,
    // and falls back to the checked candidate's own priority if the request had none.
    if (!local)
    {
        StunAttributeSerializerPriority& priorityAttribute = *StunAttributeSerializerPriority::Instance();
        const std::uint32_t priority = request->GetAttribute(priorityAttribute) ? priorityAttribute.GetValue()
                                                                                 : pair->GetLocalCandidate()->GetPriority();
        local = CreatePeerReflexiveLocalCandidate(pair->GetLocalCandidate(), mapped, priority, remote->GetEndPoint());
        AddLocalCandidate(local);
    }
    // Behind a NAT the check runs on the host candidate's pair, while the valid pair has the
    // mapped address on its local side. Without translation both are usually the same pair.
    IIceCandidatePairPtr valid = FindPair(local, remote);
    if (!valid)
    {
        valid = MakePair(local, remote, local->GetPriority());
        m_pairs[PairKey(local, remote)] = PairEntry{valid, Stun::StunChannelApplicationDataPtr()};
    }
    // Read before the check list handles the success, because that may make the pair valid and the
    // return value needs the earlier state.
    const bool wasValid = valid->IsValid();
    const bool useCandidate = request->HasAttribute(Stun::StunAttributeType::UseCandidate);
    const bool controlling = m_role == IceAgentRole::Controlling;
    // False in one case only: we control, the valid pair is already chosen for nomination, and
    // this request did not carry USE-CANDIDATE. That is an earlier, ordinary check coming home,
    // while the nominating one is still to be answered.
    const bool markSucceeded = !controlling || !(valid->IsUseCandidate() && !useCandidate);
    if (!m_checkList->OnCheckSucceeded(check, valid, markSucceeded))
        return false;
    if (!controlling)
    {
        // Set by OnIncomingCheck when the peer's USE-CANDIDATE came before our own check had
        // succeeded.
        if (pair->IsUseCandidate())
            NominatePair(valid);
    }
    else if (useCandidate)
        NominatePair(valid);
    else
        NominateComponent(static_cast<std::uint32_t>(pair->GetComponentId()));
    return !wasValid;
}

void IceMediaStream::OnCheckFailed(const IIceCheckPtr& check)
{
    if (!m_checkList || !m_checkList->OnCheckFailed(check))
        return;
    // A failure can clear the way for nomination: the failed check may have been the pending one
    // that held back the best valid pair.
    if (m_role == IceAgentRole::Controlling)
        if (const IIceCandidatePairPtr pair = check->GetPair())
            NominateComponent(static_cast<std::uint32_t>(pair->GetComponentId()));
    CheckForFailure();
}

void IceMediaStream::TriggerCheck(const IIceCheckPtr& check)
{
    const IIceCandidatePairPtr pair = check->GetPair();
    if (m_checkList && pair)
        m_checkList->TriggerCheck(pair);
}

// Chooses at most one pair of a component for nomination and sends the check that carries it. It
// may be called at any time and as often as wanted; when nothing can be chosen yet, it changes
// nothing.
void IceMediaStream::NominateComponent(std::uint32_t componentId)
{
    if (!m_checkList)
        return;
    IIceCandidatePairPtr best;
    IIceCandidatePairPtr preferred;
    for (const auto& entry : m_pairs)
    {
        const IIceCandidatePairPtr& pair = entry.second.pair;
        if (static_cast<std::uint32_t>(pair->GetComponentId()) != componentId)
            continue;
        // One pair chosen or nominated settles the component, so a better pair that turns up later
        // does not start a second nomination.
        if (pair->IsUseCandidate() || pair->IsNominated())
            return;
        if (!pair->IsValid() || !pair->IsCheckReceived())
            continue;
        if (!best || pair->GetPriority() > best->GetPriority())
            best = pair;
        // The best pair among those whose foundation was passed to AddSelectedFoundation; it
        // serves as second choice while the overall best has to wait.
        if (m_selectedFoundations.count(pair->GetFoundation()) != 0 &&
            (!preferred || pair->GetPriority() > preferred->GetPriority()))
            preferred = pair;
    }
    if (!best)
        return;
    // With a best pair of priority 300 and a preferred one of 200, a pending check makes the
    // choice 200, and otherwise it is 300. With a pending check and no preferred pair nothing is
    // chosen, and a later call tries again.
    const IIceCandidatePairPtr chosen =
        m_checkList->HasPendingPair(static_cast<int>(componentId), best->GetPriority(), MaxCheckAgeForNomination)
            ? preferred
            : best;
    if (!chosen)
        return;
    CreateApplicationData(chosen);
    // Marked before the check is triggered, so that the request can carry USE-CANDIDATE and later
    // calls stop at the test in the loop. The chosen pair may be one that was only found valid, so
    // it may have to join the list first.
    chosen->SetUseCandidate();
    if (!m_checkList->HasPair(chosen))
        AddToCheckList(chosen);
    m_checkList->TriggerCheck(chosen);
}

void IceMediaStream::NominatePair(const IIceCandidatePairPtr& pair)
{
    // Both an incoming check and a success can nominate the same pair; the second time has no
    // effect.
    if (pair->IsNominated())
        return;
    LogPairEvent("Nominate", *pair);
    CreateApplicationData(pair);
    pair->SetNominated();
    // The pair is nominated in any case, but only a running list can still be completed.
    if (!m_checkList || m_checkList->GetState() != IceCheckListState::Running)
        return;
    m_checkList->RemovePendingPairs(pair->GetComponentId());
    std::set<std::int32_t> nominated;
    for (const auto& entry : m_pairs)
        if (entry.second.pair->IsNominated())
            nominated.insert(entry.second.pair->GetComponentId());
    // With two components, nominated pairs on component 1 alone give a size of 1 and the stream
    // goes on; the first one on component 2 completes it.
    if (nominated.size() == GetComponentCount())
    {
        m_checkList->SetCompleted();
        LogDebug(" Media Stream " + std::to_string(m_id) + " Complete");
    }
}

void IceMediaStream::CheckForFailure()
{
    if (!m_checkList || m_checkList->GetState() != IceCheckListState::Running || !m_localGatheringComplete ||
        !m_remoteGatheringComplete || !m_checkList->AreChecksFinished())
    {
        // Whenever a condition no longer holds, the wait is forgotten. If new candidates bring
        // more checks after eight seconds, the full ten seconds start again once those have ended.
        m_checksEndedAt.reset();
        return;
    }
    // With a valid pair for every component the stream waits for the nomination:
    // the controlled side for the peer's USE-CANDIDATE, which a peer with regular
    // nomination sends only once its own checks ended; the controlling side for
    // the peer's first check on a valid pair, which it nominates only then.
    if (HasValidPairForEveryComponent())
    {
        const Chrono::steady_clock::time_point now = IO::RuntimeClock::now();
        if (!m_checksEndedAt)
            m_checksEndedAt = now;
        // A call 9.9 seconds after the first one that found the checks ended still waits; one at
        // 10 seconds or later lets the stream fail. Without valid pairs for the components, this
        // wait is skipped and the failure is immediate.
        if (now - *m_checksEndedAt < NominationWait)
            return;
    }
    m_checkList->SetFailed();
    LogDebug(" Meda Stream " + std::to_string(m_id) + " Failed");
}

// Lets time-dependent decisions move on when no check traffic arrives: a nomination held back by a
// pending check is tried again, and the wait in CheckForFailure can run out.
void IceMediaStream::Update()
{
    if (m_role == IceAgentRole::Controlling)
        NominateEveryComponent();
    CheckForFailure();
}

void IceMediaStream::NominateEveryComponent()
{
    const std::uint32_t count = GetComponentCount();
    // Component ids start at 1.
    for (std::uint32_t component = 1; component <= count; ++component)
        NominateComponent(component);
}

void IceMediaStream::AddSelectedFoundation(const std::string& foundation)
{
    // A foundation seen before cannot change the choice, so only a new one starts another round;
    // it may supply the preferred pair that a component was lacking.
    if (m_selectedFoundations.insert(foundation).second && m_role == IceAgentRole::Controlling)
        NominateEveryComponent();
}

void IceMediaStream::CreateApplicationData(const IIceCandidatePairPtr& pair)
{
    const auto found = m_pairs.find(PairKey(pair->GetLocalCandidate(), pair->GetRemoteCandidate()));
    // Existing data is kept, so check handling and nomination can both ask for it without
    // replacing what is already in use. A pair missing from the table is passed over.
    if (found == m_pairs.end() || found->second.applicationData)
        return;
    const IIceTransportManagerPtr& transportManager = m_checkContext->TransportManager;
    const Stun::StunTransportId transportId = pair->GetMappedTransportId(transportManager);
    const Stun::IStunClientServerBasePtr owner = m_checkContext->StunClient;
    found->second.applicationData =
        transportId.GetProtocolType() == Stun::StunProtocolType::Tcp
            ? boost::make_shared<Stun::StunChannelApplicationData>(owner, transportId,
                                                                   transportManager->GetFullRoute(transportId))
            : boost::make_shared<Stun::StunChannelApplicationData>(owner, transportId,
                                                                   transportManager->GetHalfRoute(transportId));
}

// The first call that finds a nominated pair fixes the selection of the component, and later calls
// return the same result even if a pair of higher priority is nominated afterwards. An empty
// result is not stored, so the caller can ask again.
IceSelectedPair IceMediaStream::GetSelectedPair(std::uint32_t componentId)
{
    const auto selected = m_selectedPairs.find(componentId);
    if (selected != m_selectedPairs.end())
        return selected->second;
    const PairEntry* chosen = nullptr;
    for (const auto& entry : m_pairs)
    {
        const IIceCandidatePairPtr& pair = entry.second.pair;
        if (static_cast<std::uint32_t>(pair->GetComponentId()) == componentId && pair->IsNominated() &&
            (!chosen || pair->GetPriority() > chosen->pair->GetPriority()))
            chosen = &entry.second;
    }
    if (!chosen)
        return IceSelectedPair();
    const PairEntry result = *chosen;
    LogPairEvent("Selected", *result.pair);
    m_selectedPairs[componentId] = result;
    // The component's other pairs give up their application data, since only the selected pair is
    // handed out from here on.
    for (auto& entry : m_pairs)
        if (static_cast<std::uint32_t>(entry.second.pair->GetComponentId()) == componentId &&
            entry.second.pair != result.pair)
            entry.second.applicationData.reset();
    return result;
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
