#pragma once

#include "Net/Ice/IIceCandidate.h"

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <vector>

namespace Tavrin {
namespace Net {
namespace Ice {

// The owner of an ICE agent (the peer-to-peer ICE transport). The agent calls it
// through a queue: one callback at a time, in call order, with no ICE lock held,
// so the owner may call back into the agent.
class IIceAgentHandler : private boost::noncopyable
{
public:
    virtual ~IIceAgentHandler() = default;

    virtual void OnLocalCandidates(std::int32_t streamId, const std::vector<IIceCandidatePtr>& candidates) = 0;
    virtual void OnLocalCandidatesComplete(std::int32_t streamId) = 0;
    virtual void OnConnected(std::int32_t streamId, const IIceCandidatePtr& local, const IIceCandidatePtr& remote) = 0;
    virtual void OnFailed(std::int32_t streamId) = 0;
};

typedef boost::shared_ptr<IIceAgentHandler> IIceAgentHandlerPtr;

} // namespace Ice
} // namespace Net
} // namespace Tavrin
