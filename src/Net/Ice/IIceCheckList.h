#pragma once

#include "IO/Chrono.h"
#include "Net/Ice/IIceCandidatePair.h"
#include "Net/Ice/IIceCheck.h"
#include "Net/Ice/IceAgentRole.h"
#include "Net/Ice/IceCheckListState.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {

// The pairs of one media stream in priority order, and which of them gets the next
// check. It never talks to the network: a pair starts its own check, results come
// back through the media stream. Every call but the retransmission timer's
// completion comes from the media stream under the agent's mutex.
class IIceCheckList : private boost::noncopyable
{
public:
    virtual ~IIceCheckList() = default;

    // Cancels the retransmission timer.
    virtual void Stop() = 0;
    // The highest component id among the pairs.
    virtual int GetComponentCount() const = 0;
    virtual IceCheckListState GetState() const = 0;
    // Every pair is Frozen.
    virtual bool IsFrozen() const = 0;
    // Whether SendNextCheck has anything to do now.
    virtual bool IsActive() const = 0;
    // No pair is Frozen, Waiting or In-Progress.
    virtual bool AreChecksFinished() const = 0;
    virtual void SetRole(IceAgentRole role) = 0;
    // After the media stream changed candidate priorities.
    virtual void SortPairs() = 0;
    virtual void StartChecks() = 0;
    // Thaws the Frozen pairs that share a foundation with one of validPairs.
    virtual void UnfreezeFoundations(const std::vector<IIceCandidatePairPtr>& validPairs) = 0;
    virtual bool HasPair(const IIceCandidatePairPtr& pair) const = 0;
    // False, and the pair is not listed, when the list is full.
    virtual bool AddPair(const IIceCandidatePairPtr& pair) = 0;
    virtual std::size_t GetPairCount() const = 0;
    // At most one request (a check or a retransmission); true when one was sent.
    virtual bool SendNextCheck() = 0;
    // Waiting, and queued for a triggered check; a pair not in the list is ignored.
    virtual void TriggerCheck(const IIceCandidatePairPtr& pair) = 0;
    // False when the check's pair is neither Waiting nor In-Progress.
    virtual bool OnCheckSucceeded(const IIceCheckPtr& check, const IIceCandidatePairPtr& validPair,
                                  bool markSucceeded) = 0;
    // True when the check's pair was In-Progress and is now Failed.
    virtual bool OnCheckFailed(const IIceCheckPtr& check) = 0;
    // The component's Frozen and Waiting pairs become Removed.
    virtual void RemovePendingPairs(int componentId) = 0;
    // Whether a pair of the component with at least this priority may still
    // succeed: Frozen, Waiting, or with a check at most maxCheckAge old and no check
    // from the peer yet.
    virtual bool HasPendingPair(int componentId, std::uint64_t priority,
                                const Chrono::steady_clock::duration& maxCheckAge) const = 0;
    virtual void SetCompleted() = 0;
    virtual void SetFailed() = 0;
};

typedef boost::shared_ptr<IIceCheckList> IIceCheckListPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
