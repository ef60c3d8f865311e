#pragma once

#include "Utility/Buffers/ConstBufferDescriptor.h"

#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Endpoint {
namespace PeerToPeer {

class IPeerToPeerTransport;

// How a transport reports to its owner. The reports arrive one at a time, through a
// transport handler queue, never on the stack of the transport's own call.
class IPeerToPeerTransportHandler
{
public:
    virtual ~IPeerToPeerTransportHandler() = default;

    // The transport's information is ready to send to the peer.
    void CandidateGatheringComplete(const boost::shared_ptr<IPeerToPeerTransport>& transport)
    {
        CandidateGatheringCompleteImpl(transport);
    }
    // A usable path exists.
    void TransportConnected(const boost::shared_ptr<IPeerToPeerTransport>& transport)
    {
        TransportConnectedImpl(transport);
    }
    // The set of paths changed while connected.
    void TransportModified(const boost::shared_ptr<IPeerToPeerTransport>& transport)
    {
        TransportModifiedImpl(transport);
    }
    // No path can be made.
    void TransportFailed(const boost::shared_ptr<IPeerToPeerTransport>& transport) { TransportFailedImpl(transport); }
    // New information to pass to the peer; the bytes are valid for the length of the
    // call only.
    void HaveTransportInfo(const boost::shared_ptr<IPeerToPeerTransport>& transport, Utility::ConstBufferDescriptor info)
    {
        HaveTransportInfoImpl(transport, info);
    }

protected:
    virtual void CandidateGatheringCompleteImpl(const boost::shared_ptr<IPeerToPeerTransport>& transport) = 0;
    virtual void TransportConnectedImpl(const boost::shared_ptr<IPeerToPeerTransport>& transport) = 0;
    virtual void TransportModifiedImpl(const boost::shared_ptr<IPeerToPeerTransport>& transport) = 0;
    virtual void TransportFailedImpl(const boost::shared_ptr<IPeerToPeerTransport>& transport) = 0;
    virtual void HaveTransportInfoImpl(const boost::shared_ptr<IPeerToPeerTransport>& transport,
                                       Utility::ConstBufferDescriptor info) = 0;
};

typedef boost::shared_ptr<IPeerToPeerTransportHandler> IPeerToPeerTransportHandlerPtr;

} // namespace PeerToPeer
} // namespace Endpoint
} // namespace Tavrin
