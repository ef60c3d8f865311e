/*
 * Turns each agent callback into a work item on the owner's queue, binding the interface method to
 * the weak handler and the call's arguments.
 */
#include "Net/Ice/IceAgentHandlerQueued.h"

#include <boost/bind/bind.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

IceAgentHandlerQueued::IceAgentHandlerQueued(const Utility::WeakHandler<IIceAgentHandler>& handler,
                                             const IO::UserIOWorkItemQueuePtr& queue)
    : m_handler(handler), m_queue(queue)
{
}

void IceAgentHandlerQueued::OnLocalCandidates(std::int32_t streamId, const std::vector<IIceCandidatePtr>& candidates)
{
    // The bind stores its own copies of the handler, the id and the vector, so the item depends
    // neither on this object nor on the caller's list still existing when it runs. The candidates
    // themselves are not cloned, only the pointers to them.
    m_queue->Enqueue(boost::bind(&IIceAgentHandler::OnLocalCandidates, m_handler, streamId, candidates));
}

void IceAgentHandlerQueued::OnLocalCandidatesComplete(std::int32_t streamId)
{
    m_queue->Enqueue(boost::bind(&IIceAgentHandler::OnLocalCandidatesComplete, m_handler, streamId));
}

void IceAgentHandlerQueued::OnConnected(std::int32_t streamId, const IIceCandidatePtr& local,
                                        const IIceCandidatePtr& remote)
{
    // Both candidate pointers are copied into the item, as the references passed in may be gone by
    // then.
    m_queue->Enqueue(boost::bind(&IIceAgentHandler::OnConnected, m_handler, streamId, local, remote));
}

void IceAgentHandlerQueued::OnFailed(std::int32_t streamId)
{
    m_queue->Enqueue(boost::bind(&IIceAgentHandler::OnFailed, m_handler, streamId));
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
