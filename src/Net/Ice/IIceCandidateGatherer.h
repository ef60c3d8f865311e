#pragma once

#include "Net/Ice/IIceCandidate.h"
#include "Net/Ice/IIceCandidatePairFwd.h"
#include "Net/Ice/IIceLocalCandidate.h"
#include "Net/Ice/IceCandidateGathererContext.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {

// One kind of local candidate. The agent calls every operation under its own mutex
// (a higher level than any gatherer's), so a gatherer never blocks here and hands
// its candidates back later through the context's completion.
class IIceCandidateGatherer : private boost::noncopyable
{
public:
    virtual ~IIceCandidateGatherer() = default;

    // Returns at once; the candidates of components 1 to componentCount of the
    // stream come later through the context, in one or more batches.
    virtual void StartGathering(const IceCandidateGathererContextPtr& context, std::int32_t streamId,
                                std::int32_t componentCount) = 0;
    // True while any started gathering has not finished.
    virtual bool IsGathering() = 0;
    // Every non-empty batch of any gatherer, before it reaches its stream.
    virtual void OnLocalCandidates(const IceCandidateGathererContextPtr& context,
                                   const std::vector<IIceLocalCandidatePtr>& candidates) = 0;
    virtual void OnRemoteCandidates(const IceCandidateGathererContextPtr& context,
                                    const std::vector<IIceCandidatePtr>& candidates) = 0;
    // No further work starts.
    virtual void Stop() = 0;
    // The stream's checks completed with these pairs, one per component.
    virtual void OnChecksCompleted(const IceCandidateGathererContextPtr& context, std::int32_t streamId,
                                   const std::vector<IIceCandidatePairPtr>& selected) = 0;
    // Releases everything of the stream that no selected pair uses.
    virtual void ReleaseUnselected(const IceCandidateGathererContextPtr& context, std::int32_t streamId,
                                   const std::vector<IIceCandidatePairPtr>& selected) = 0;
    // Releases everything of the stream.
    virtual void OnStreamStopped(const IceCandidateGathererContextPtr& context, std::int32_t streamId) = 0;
};

typedef boost::shared_ptr<IIceCandidateGatherer> IIceCandidateGathererPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
