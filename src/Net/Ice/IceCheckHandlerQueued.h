#pragma once

#include "IO/UserIOWorkItemQueue.h"
#include "Net/Ice/IIceCheckHandler.h"
#include "Utility/Lifetime/WeakHandler.h"

namespace Tavrin {
namespace Net {
namespace Ice {

// Hands every check result to the agent on the agent's work queue, one at a time
// and in report order, and only while the agent exists. Checks report from I/O
// threads and, for a check that fails at once, from inside the agent's own call
// that started it; nothing here runs inline or waits.
class IceCheckHandlerQueued : public IIceCheckHandler
{
public:
    IceCheckHandlerQueued(const Utility::WeakHandler<IIceCheckHandler>& target,
                          const IO::UserIOWorkItemQueuePtr& queue);

    void OnCheckSucceeded(const IIceCheckPtr& check, const Stun::StunTransportId& requestTransportId,
                          const Stun::IStunMessagePtr& request, const Stun::StunTransportId& responseTransportId,
                          const Stun::IStunMessagePtr& response) override;
    void OnCheckErrorResponse(const IIceCheckPtr& check, const Stun::StunTransportId& requestTransportId,
                              const Stun::IStunMessagePtr& request, const Stun::StunTransportId& responseTransportId,
                              const Stun::IStunMessagePtr& response) override;
    void OnCheckFailed(const IIceCheckPtr& check) override;
    void OnTransportFailure(const Stun::StunTransportId& transportId, Stun::StunFailureCode failureCode) override;

private:
    const Utility::WeakHandler<IIceCheckHandler> m_target;
    const IO::UserIOWorkItemQueuePtr m_queue;
};

} // namespace Ice
} // namespace Net
} // namespace Tavrin
