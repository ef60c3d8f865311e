#pragma once

#include "Net/Ice/IIceCandidate.h"
#include "Net/Ice/IIceCandidatePair.h"
#include "Net/Ice/IIceCheck.h"
#include "Net/Ice/IIceLocalCandidate.h"
#include "Net/Ice/IceAgentRole.h"
#include "Net/Ice/IceMediaStreamState.h"
#include "Net/Ice/IceSelectedPair.h"
#include "Net/Stun/IStunMessage.h"
#include "Net/Stun/StunTransportId.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {

// One media stream of an agent: its candidates, their pairs, the check list and
// the nomination of one pair per component. Not thread-safe: the agent calls every
// operation from its work queue under its own mutex. The operations that forward
// to the check list (IsFrozen, IsActive, StartChecks, UnfreezeFoundations,
// SendNextCheck) and the check traffic need a stream that is not Pending; before
// that they do nothing and answer false.
class IIceMediaStream : private boost::noncopyable
{
public:
    virtual ~IIceMediaStream() = default;

    virtual std::uint32_t GetId() const = 0;
    virtual std::uint32_t GetComponentCount() const = 0;
    virtual IceMediaStreamState GetState() const = 0;
    virtual bool IsFrozen() const = 0;
    virtual bool IsActive() const = 0;
    virtual bool HasValidPairForEveryComponent() const = 0;
    virtual void Stop() = 0;
    virtual std::vector<IIceCandidatePairPtr> GetValidPairs() const = 0;
    virtual void SetRole(IceAgentRole role) = 0;
    virtual void AddLocalCandidates(const std::vector<IIceLocalCandidatePtr>& candidates) = 0;
    virtual void LocalCandidateGatheringComplete() = 0;
    virtual bool IsRemoteCandidateGatheringComplete() const = 0;
    virtual void AddRemoteCandidates(const std::vector<IIceCandidatePtr>& candidates) = 0;
    virtual void RemoteCandidateGatheringComplete() = 0;
    virtual void StartChecks() = 0;
    virtual void UnfreezeFoundations(const std::vector<IIceCandidatePairPtr>& validPairs) = 0;
    // The foundation of a selected pair of a stream that has just completed.
    virtual void AddSelectedFoundation(const std::string& foundation) = 0;
    // On the agent's pacing ticks: nomination by the controlling side, failure.
    virtual void Update() = 0;
    virtual bool SendNextCheck() = 0;
    // After a role conflict switched the agent's role: the check's pair again.
    virtual void TriggerCheck(const IIceCheckPtr& check) = 0;
    // A Binding request from the peer that was answered with success: its
    // transport in the pair's form, the local candidate it arrived on, its PRIORITY
    // and whether it carried USE-CANDIDATE.
    virtual void OnIncomingCheck(const Stun::StunTransportId& transportId, const IIceLocalCandidatePtr& local,
                                 std::uint32_t priority, bool useCandidate) = 0;
    // A success response whose transports matched the request's; true when it made
    // a new valid pair.
    virtual bool OnCheckSucceeded(const IIceCheckPtr& check, const Stun::StunTransportId& transportId,
                                  const Stun::IStunMessagePtr& request, const Stun::IStunMessagePtr& response) = 0;
    virtual void OnCheckFailed(const IIceCheckPtr& check) = 0;
    // After the stream completed: the same entry on every call. Empty for a
    // component without a nominated pair.
    virtual IceSelectedPair GetSelectedPair(std::uint32_t componentId) = 0;
};

typedef boost::shared_ptr<IIceMediaStream> IIceMediaStreamPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
