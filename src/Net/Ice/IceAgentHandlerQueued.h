#pragma once

#include "IO/UserIOWorkItemQueue.h"
#include "Net/Ice/IIceAgentHandler.h"
#include "Utility/Lifetime/WeakHandler.h"

namespace Tavrin {
namespace Net {
namespace Ice {

// The agent's face toward its owner. The agent calls it under its own mutex; the
// owner receives each callback later on a queue of its own (not the agent's work
// queue, so neither waits for the other), in call order, while it exists.
class IceAgentHandlerQueued : public IIceAgentHandler
{
public:
    IceAgentHandlerQueued(const Utility::WeakHandler<IIceAgentHandler>& handler,
                          const IO::UserIOWorkItemQueuePtr& queue);

    void OnLocalCandidates(std::int32_t streamId, const std::vector<IIceCandidatePtr>& candidates) override;
    void OnLocalCandidatesComplete(std::int32_t streamId) override;
    void OnConnected(std::int32_t streamId, const IIceCandidatePtr& local, const IIceCandidatePtr& remote) override;
    void OnFailed(std::int32_t streamId) override;

private:
    const Utility::WeakHandler<IIceAgentHandler> m_handler;
    const IO::UserIOWorkItemQueuePtr m_queue;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
