/*
 * Wraps each handler call in a work item and puts it on the queue, to be run later against the
 * target. The four methods follow the same pattern and keep no state between calls, so the order
 * of the results is the order in which they were enqueued.
 */
#include "Net/Ice/IceCheckHandlerQueued.h"

#include <boost/bind/bind.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

IceCheckHandlerQueued::IceCheckHandlerQueued(const Utility::WeakHandler<IIceCheckHandler>& target,
                                             const IO::UserIOWorkItemQueuePtr& queue)
    : m_target(target), m_queue(queue)
{
}

// boost::bind stores each argument by value: the transport ids and the message
// and check pointers travel with the work item.
void IceCheckHandlerQueued::OnCheckSucceeded(const IIceCheckPtr& check, const Stun::StunTransportId& requestTransportId,
                                             const Stun::IStunMessagePtr& request,
                                             const Stun::StunTransportId& responseTransportId,
                                             const Stun::IStunMessagePtr& response)
{
    // The two transport ids share a type, as do the two messages, so a swapped request and
    // response would still compile. Keep the order of the interface method.
    m_queue->Enqueue(boost::bind(&IIceCheckHandler::OnCheckSucceeded, m_target, check, requestTransportId, request,
                                 responseTransportId, response));
}

void IceCheckHandlerQueued::OnCheckErrorResponse(const IIceCheckPtr& check,
                                                 const Stun::StunTransportId& requestTransportId,
                                                 const Stun::IStunMessagePtr& request,
                                                 const Stun::StunTransportId& responseTransportId,
                                                 const Stun::IStunMessagePtr& response)
{
    m_queue->Enqueue(boost::bind(&IIceCheckHandler::OnCheckErrorResponse, m_target, check, requestTransportId,
                                 request, responseTransportId, response));
}

void IceCheckHandlerQueued::OnCheckFailed(const IIceCheckPtr& check)
{
    // The bound pointer keeps the check alive until the item runs, but its pair may be gone by
    // then, so the receiver has to expect a null from GetPair.
    m_queue->Enqueue(boost::bind(&IIceCheckHandler::OnCheckFailed, m_target, check));
}

void IceCheckHandlerQueued::OnTransportFailure(const Stun::StunTransportId& transportId,
                                               Stun::StunFailureCode failureCode)
{
    // No check is named here, only the transport, so it is up to the target to find what the
    // failure affects.
    m_queue->Enqueue(boost::bind(&IIceCheckHandler::OnTransportFailure, m_target, transportId, failureCode));
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
