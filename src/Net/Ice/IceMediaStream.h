/*
 * Declares one stream of an ICE agent, which pairs local with remote candidates and runs
 * connectivity checks on the pairs until each component has one to send on. Candidates come in
 * through the two Add methods. Network events arrive through OnIncomingCheck, OnCheckSucceeded and
 * OnCheckFailed. These paths share the candidate vectors, the pair table and the check list, so a
 * change to how one of them is filled touches the others. The check list does not exist from the
 * start: it is empty while the stream is Pending, and code that reads it has to allow for that.
 */
#pragma once

#include "Net/Ice/IIceCheckList.h"
#include "Net/Ice/IIceFoundationManager.h"
#include "Net/Ice/IIceMediaStream.h"
#include "Net/Ice/IceCheckContext.h"
#include "Net/Interfaces/IpNetworkPrefix.h"

#include <boost/optional.hpp>

#include <map>
#include <set>
#include <utility>

namespace Tavrin {
namespace Net {
namespace Ice {

// The const members rule out assignment, so a stream with another id, component count or context
// has to be a new object.
class IceMediaStream : public IIceMediaStream
{
public:
    // RFC 5245 section 5.7.3's default limit; a peer that signals more (or sends
    // checks from more addresses) is not followed further.
    static constexpr std::size_t MaxRemoteCandidates = 100;
    // How long a stream whose checks have all ended, with a valid pair for every
    // component, waits for the nomination before it fails: peers with regular
    // nomination nominate only after their own checks ended.
    static const Chrono::steady_clock::duration NominationWait;

    // The id, component count, foundation manager and check context are fixed here for the
    // stream's lifetime. The role is the one argument that can be replaced later, through SetRole.
    IceMediaStream(std::uint32_t id, std::uint32_t componentCount, IceAgentRole role,
                   const IIceFoundationManagerPtr& foundationManager, const IceCheckContextPtr& checkContext,
                   const Utility::Utf8String& logPrefix);

    std::uint32_t GetId() const override { return m_id; }
    std::uint32_t GetComponentCount() const override;
    // There is no state member to keep in step: the state follows from m_checkList, Pending while
    // that is empty and the list's own state afterwards.
    IceMediaStreamState GetState() const override;
    bool IsFrozen() const override;
    bool IsActive() const override;
    bool HasValidPairForEveryComponent() const override;
    void Stop() override;
    std::vector<IIceCandidatePairPtr> GetValidPairs() const override;
    // An ICE role can switch during the checks when both sides claim the same one, so m_role is
    // not const. Pair priorities depend on the role as well as on the two candidates, so pairs
    // made under the old role are affected by a switch.
    void SetRole(IceAgentRole role) override;
    void AddLocalCandidates(const std::vector<IIceLocalCandidatePtr>& candidates) override;
    void LocalCandidateGatheringComplete() override;
    bool IsRemoteCandidateGatheringComplete() const override { return m_remoteGatheringComplete; }
    void AddRemoteCandidates(const std::vector<IIceCandidatePtr>& candidates) override;
    void RemoteCandidateGatheringComplete() override;
    void StartChecks() override;
    // The valid pairs may come from another stream: in ICE, a success for one foundation is the
    // reason to unfreeze pairs of the same foundation elsewhere.
    void UnfreezeFoundations(const std::vector<IIceCandidatePairPtr>& validPairs) override;
    // Foundations are kept in a set, so adding the same one twice leaves a single element.
    void AddSelectedFoundation(const std::string& foundation) override;
    void Update() override;
    bool SendNextCheck() override;
    void TriggerCheck(const IIceCheckPtr& check) override;
    // The priority is the one the peer put in its check. If the source address matches no known
    // remote candidate, ICE gives that priority to the peer-reflexive candidate learned from the
    // check.
    void OnIncomingCheck(const Stun::StunTransportId& transportId, const IIceLocalCandidatePtr& local,
                         std::uint32_t priority, bool useCandidate) override;
    // Both messages are needed: the response carries the mapped address the peer saw, which may
    // reveal a new local candidate, while the priority for such a candidate was sent in the
    // request.
    bool OnCheckSucceeded(const IIceCheckPtr& check, const Stun::StunTransportId& transportId,
                          const Stun::IStunMessagePtr& request, const Stun::IStunMessagePtr& response) override;
    void OnCheckFailed(const IIceCheckPtr& check) override;
    // Returned by value, so the caller's copy does not follow a later change of the selection.
    IceSelectedPair GetSelectedPair(std::uint32_t componentId) override;

    // For tests: the check list (empty while Pending), the candidates kept.
    const IIceCheckListPtr& GetCheckList() const { return m_checkList; }
    // A reference to the live vector: adding a candidate can reallocate it, so don't hold
    // iterators across a call that changes the stream.
    const std::vector<IIceLocalCandidatePtr>& GetLocalCandidates() const { return m_localCandidates; }
    const std::vector<IIceCandidatePtr>& GetRemoteCandidates() const { return m_remoteCandidates; }
    // The pair of the two candidate objects, or empty; and whether its entry holds
    // application data.
    IIceCandidatePairPtr FindPair(const IIceLocalCandidatePtr& local, const IIceCandidatePtr& remote) const;
    bool HasApplicationData(const IIceCandidatePairPtr& pair) const;
    std::size_t GetPairTableSize() const { return m_pairs.size(); }

private:
    // The pair table and the selection per component use one type, but each map holds its own
    // value, so changing a member of an entry in one does not change the other.
    typedef IceSelectedPair PairEntry;
    typedef std::pair<IIceLocalCandidatePtr, IIceCandidatePtr> PairKey;

    bool IsPrivateOrLinkLocal(const Stun::StunAddress& address) const;
    bool IsLinkLocal(const Stun::StunAddress& address) const;
    bool AreCompatible(const IIceCandidate& local, const IIceCandidate& remote) const;
    bool CanPair(const IIceCandidate& local, const IIceCandidate& remote) const;

    bool AddLocalCandidate(const IIceLocalCandidatePtr& candidate);
    void PairLocalCandidate(const IIceLocalCandidatePtr& candidate);
    void RaiseBasePriority(const IIceLocalCandidatePtr& base);
    // The candidate kept, or empty when the new one was refused.
    IIceCandidatePtr AddRemoteCandidate(const IIceCandidatePtr& candidate);
    void OnRemoteCandidateUpdated(const IIceCandidatePtr& candidate);
    void NoteRemoteLimit();
    void PairRemoteCandidate(const IIceCandidatePtr& candidate);
    void CreateCheckList();
    // The remotes are an argument rather than read from m_remoteCandidates, so pairs can be built
    // for a part of them.
    std::vector<IIceCandidatePairPtr> BuildPairs(const std::vector<IIceCandidatePtr>& remotes);
    void AddToCheckList(const IIceCandidatePairPtr& pair);
    // The local priority is passed apart from the candidate, so a pair can be given a value other
    // than the one the candidate holds.
    IIceCandidatePairPtr MakePair(const IIceLocalCandidatePtr& local, const IIceCandidatePtr& remote,
                                  std::uint32_t localPriority);

    IIceCandidatePtr FindRemoteCandidate(const Stun::StunTransportId& transportId,
                                         const IIceLocalCandidatePtr& local) const;
    IIceLocalCandidatePtr FindLocalCandidate(const Stun::StunEndPoint& mapped, const IIceCandidatePtr& remote) const;
    IIceCandidatePtr CreatePeerReflexiveRemoteCandidate(const Stun::StunTransportId& transportId,
                                                        const IIceLocalCandidatePtr& local, std::uint32_t priority);
    IIceLocalCandidatePtr CreatePeerReflexiveLocalCandidate(const IIceLocalCandidatePtr& local,
                                                            const Stun::StunEndPoint& mapped, std::uint32_t priority,
                                                            const Stun::StunAddress& remoteAddress);
    void NominateComponent(std::uint32_t componentId);
    void NominatePair(const IIceCandidatePairPtr& pair);
    void CheckForFailure();
    void CreateApplicationData(const IIceCandidatePairPtr& pair);
    void NominateEveryComponent();

    void LogCandidateEvent(const char* word, const IIceCandidate& candidate) const;
    void LogPairEvent(const char* word, const IIceCandidatePair& pair) const;
    void LogDebug(const std::string& text) const;

    // The four prefixes are members so that the address tests need not build them on each call.
    const IpNetworkPrefix m_linkLocal;
    const IpNetworkPrefix m_private10;
    const IpNetworkPrefix m_private172;
    const IpNetworkPrefix m_private192;
    const std::uint32_t m_id;
    const IIceFoundationManagerPtr m_foundationManager;
    const IceCheckContextPtr m_checkContext;
    const Utility::Utf8String m_logPrefix;
    const std::uint32_t m_componentCount;
    // Keyed by component id. ICE numbers components from 1, so with two components the keys are 1
    // and 2, not 0 and 1.
    std::map<std::uint32_t, PairEntry> m_selectedPairs;
    std::vector<IIceLocalCandidatePtr> m_localCandidates;
    std::vector<IIceCandidatePtr> m_remoteCandidates;
    std::map<PairKey, PairEntry> m_pairs;
    std::set<std::string> m_selectedFoundations;
    IIceCheckListPtr m_checkList;
    IceAgentRole m_role;
    std::uint32_t m_peerReflexiveCounter;
    bool m_localGatheringComplete;
    bool m_remoteGatheringComplete;
    // When the stream's checks were last seen all ended with a valid pair for
    // every component; empty while checks run.
    boost::optional<Chrono::steady_clock::time_point> m_checksEndedAt;
    // Goes with NoteRemoteLimit: once set, a peer that keeps signalling past the limit does not
    // fill the log.
    bool m_remoteLimitLogged;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
