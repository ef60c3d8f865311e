#pragma once

#include "IO/Chrono.h"
#include "Net/Ice/IIceCandidate.h"
#include "Net/Ice/IIceCheck.h"
#include "Net/Ice/IIceLocalCandidate.h"
#include "Net/Ice/IIceTransportManagerFwd.h"
#include "Net/Ice/IceCheckContextFwd.h"
#include "Net/Ice/IceAgentRole.h"
#include "Net/Ice/IceCandidatePairState.h"
#include "Net/Stun/StunAddressFamily.h"
#include "Net/Stun/StunProtocolType.h"
#include "Net/Stun/StunTransportId.h"
#include "Utility/Text/StringTypes.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Ice {

// A local and a remote candidate of one component, with the check state of RFC
// 5245. No lock: used under the agent's and the media stream's serialisation. None
// of the state operations looks at the previous state; the check list and the
// media stream decide which transitions are allowed.
class IIceCandidatePair : private boost::noncopyable
{
public:
    virtual ~IIceCandidatePair() = default;

    // The local candidate's.
    virtual std::int32_t GetStreamId() const = 0;
    virtual std::int32_t GetComponentId() const = 0;
    // The local candidate's foundation followed by the remote one's.
    virtual const Utility::Utf8String& GetFoundation() const = 0;
    virtual IceCandidatePairState GetState() const = 0;
    virtual Stun::StunAddressFamily GetAddressFamily() const = 0;
    virtual Stun::StunProtocolType GetTransport() const = 0;
    virtual const IIceLocalCandidatePtr& GetLocalCandidate() const = 0;
    virtual const IIceCandidatePtr& GetRemoteCandidate() const = 0;
    // The RFC 5245 pair priority.
    virtual std::uint64_t GetPriority() const = 0;
    // Local end: the local candidate's base; remote end: the remote candidate.
    virtual const Stun::StunTransportId& GetTransportId() const = 0;
    // Takes the candidates' current values: the larger of the stored and the local
    // candidate's current priority, their foundations, the priority for the role.
    virtual void Update(IceAgentRole role) = 0;
    virtual void SetRole(IceAgentRole role) = 0;
    virtual bool IsValid() const = 0;
    // Checks on the pair are to nominate it.
    virtual bool IsUseCandidate() const = 0;
    virtual bool IsNominated() const = 0;
    // The peer has sent a check on the pair; never cleared.
    virtual bool IsCheckReceived() const = 0;
    // The valid pair a successful check produced, or this pair when none is stored.
    virtual IIceCandidatePairPtr GetValidPair() const = 0;
    virtual Chrono::steady_clock::time_point GetCheckStartTime() const = 0;
    // The transport id checks and data actually use (the pair's own for UDP).
    virtual Stun::StunTransportId GetMappedTransportId(const IIceTransportManagerPtr& transportManager) const = 0;

    // Waiting.
    virtual void Thaw() = 0;
    // InProgress with a new check from the local candidate's manager, made the
    // current check, kept and started; returns its start time.
    virtual Chrono::steady_clock::time_point StartCheck(const IceCheckContextPtr& context) = 0;
    // InProgress without a check of its own.
    virtual void SetInProgress(const IceCheckContextPtr& context) = 0;
    // The current check sends its request once more; a current check must exist.
    virtual void Retry(const IceCheckContextPtr& context) = 0;
    // Drops the current check; Waiting.
    virtual void Reschedule() = 0;
    // Drops the current check; Succeeded. validPair is the pair the check
    // produced: this one, or another that inherits a received check.
    virtual void SetSucceeded(const IIceCandidatePairPtr& validPair) = 0;
    virtual void Unsucceed() = 0;
    // Drops the current check and the valid, use-candidate and nominated flags;
    // keeps the recorded checks, so that late answers still find theirs.
    virtual void SetFailed() = 0;
    virtual void Unfail() = 0;
    // As SetFailed, and drops every recorded check too.
    virtual void SetRemoved() = 0;
    virtual void Unremove() = 0;
    virtual void SetValid() = 0;
    virtual void SetUseCandidate() = 0;
    virtual void SetNominated() = 0;
    virtual void SetCheckReceived() = 0;
    virtual bool IsCurrentCheck(const IIceCheckPtr& check) const = 0;
    // When the current check's next step is due, for a step interval T: start + T
    // before any retry, start + T × 2^(n-1) + T × 2^n after n retries.
    virtual Chrono::steady_clock::time_point GetCheckDeadline(Chrono::steady_clock::duration interval) const = 0;
    virtual const Utility::Utf8String& ToString() const = 0;
};

typedef boost::shared_ptr<IIceCandidatePair> IIceCandidatePairPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
