#pragma once

#include "Endpoint/PeerToPeer/IPeerToPeerTransportHandler.h"
#include "IO/IOService.h"
#include "IO/UserIOWorkItemQueue.h"

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

// Stands between transports and their owner: each report becomes a work item on a
// queue of its own, so the owner hears the reports one at a time, in the order they
// were raised, on an I/O thread, never on the stack of the transport's call (which
// may hold the transport's mutex). The owner is held weakly: a report raised once it
// is gone is dropped; one raised while it lives reaches it, the queued item keeping it
// alive until then. Transport information is copied at once. Any thread may report;
// the reporter must not hold a mutex of level 0.
class PeerToPeerTransportHandlerQueued : public IPeerToPeerTransportHandler
{
public:
    PeerToPeerTransportHandlerQueued(IO::io_service& service,
                                     const boost::shared_ptr<IPeerToPeerTransportHandler>& target);
    ~PeerToPeerTransportHandlerQueued() override;

private:
    void CandidateGatheringCompleteImpl(const boost::shared_ptr<IPeerToPeerTransport>& transport) override;
    void TransportConnectedImpl(const boost::shared_ptr<IPeerToPeerTransport>& transport) override;
    void TransportModifiedImpl(const boost::shared_ptr<IPeerToPeerTransport>& transport) override;
    void TransportFailedImpl(const boost::shared_ptr<IPeerToPeerTransport>& transport) override;
    void HaveTransportInfoImpl(const boost::shared_ptr<IPeerToPeerTransport>& transport,
                               Utility::ConstBufferDescriptor info) override;

    typedef void (IPeerToPeerTransportHandler::*Report)(const boost::shared_ptr<IPeerToPeerTransport>&);
    void Queue(Report report, const boost::shared_ptr<IPeerToPeerTransport>& transport);

    const boost::weak_ptr<IPeerToPeerTransportHandler> m_target;
    const IO::UserIOWorkItemQueuePtr m_queue;
};

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
