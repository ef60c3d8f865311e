/*
 * Turns each transport report into a queued call of the same method on the target. Every path
 * first locks the weak target and gives up if it is gone, then enqueues a closure holding strong
 * pointers to the target and the transport. The four reports that carry only a transport share
 * Queue, while transport information has a path of its own because its bytes must be copied.
 */
#include "Endpoint/PeerToPeer/PeerToPeerTransportHandlerQueued.h"

#include "Utility/Buffers/SimpleBuffer.h"

#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

PeerToPeerTransportHandlerQueued::PeerToPeerTransportHandlerQueued(
    IO::io_service& service, const boost::shared_ptr<IPeerToPeerTransportHandler>& target)
    : m_target(target)
    , m_queue(IO::UserIOWorkItemQueue::Create(service))
{
}

PeerToPeerTransportHandlerQueued::~PeerToPeerTransportHandlerQueued() = default;

void PeerToPeerTransportHandlerQueued::CandidateGatheringCompleteImpl(
    const boost::shared_ptr<IPeerToPeerTransport>& transport)
{
    Queue(&IPeerToPeerTransportHandler::CandidateGatheringComplete, transport);
}

void PeerToPeerTransportHandlerQueued::TransportConnectedImpl(const boost::shared_ptr<IPeerToPeerTransport>& transport)
{
    Queue(&IPeerToPeerTransportHandler::TransportConnected, transport);
}

void PeerToPeerTransportHandlerQueued::TransportModifiedImpl(const boost::shared_ptr<IPeerToPeerTransport>& transport)
{
    Queue(&IPeerToPeerTransportHandler::TransportModified, transport);
}

void PeerToPeerTransportHandlerQueued::TransportFailedImpl(const boost::shared_ptr<IPeerToPeerTransport>& transport)
{
    Queue(&IPeerToPeerTransportHandler::TransportFailed, transport);
}

void PeerToPeerTransportHandlerQueued::HaveTransportInfoImpl(const boost::shared_ptr<IPeerToPeerTransport>& transport,
                                                             Utility::ConstBufferDescriptor info)
{
    const boost::shared_ptr<IPeerToPeerTransportHandler> target = m_target.lock();
    if (!target)
        return;
    // The transport may reuse its buffer as soon as this call returns.
    const boost::shared_ptr<Utility::SimpleBuffer> copy = boost::make_shared<Utility::SimpleBuffer>(info.data, info.size);
    // The closure shares ownership of the copy, so the bytes behind the descriptor last until the
    // work item is destroyed.
    m_queue->Enqueue([target, transport, copy] {
        target->HaveTransportInfo(transport, Utility::ConstBufferDescriptor(*copy));
    });
}

// The report is a pointer to a member of the interface, so one body serves every report with this
// signature; one with further arguments needs its own closure, as in HaveTransportInfoImpl.
void PeerToPeerTransportHandlerQueued::Queue(Report report, const boost::shared_ptr<IPeerToPeerTransport>& transport)
{
    const boost::shared_ptr<IPeerToPeerTransportHandler> target = m_target.lock();
    if (!target)
        return;
    // A call binds tighter than the member-pointer operator, hence the parentheses around the
    // whole left side.
    m_queue->Enqueue([target, transport, report] { ((*target).*report)(transport); });
}

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
