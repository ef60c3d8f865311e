#pragma once

#include "Net/Stun/IStunClientServerBase.h"

namespace Tavrin {
namespace Net {
namespace Stun {

// The route, transport and application-data operations of IStunClientServerBase
// whose arguments go on unchanged to the object that owns the routes: the transport
// manager for an engine, the client for the agent. Owner has these operations under
// their public names. What an implementation does differently (its I/O service, lock
// level and factory, and the destination a route is added and removed with) it writes
// itself.
template <class Owner>
class StunClientServerBaseForwarder : public virtual IStunClientServerBase
{
protected:
    // Lives as long as this object.
    virtual Owner& GetRouteOwner() = 0;

    void ReclaimHalfRouteImpl(const StunEndPoint& local, const StunReclaimCompletion& completion) override { GetRouteOwner().ReclaimHalfRoute(local, completion); }
    void ReclaimFullRouteImpl(const StunTransportId& transportId, const StunReclaimCompletion& completion) override { GetRouteOwner().ReclaimFullRoute(transportId, completion); }
    void AddUdpTransportImpl(const IStunTransportProtocolPtr& transport) override { GetRouteOwner().AddUdpTransport(transport); }
    void AddTcpTransportImpl(const IStunTransportProtocolPtr& transport) override { GetRouteOwner().AddTcpTransport(transport); }
    void AddHalfRouteApplicationDataImpl(const StunEndPoint& local) override { GetRouteOwner().AddHalfRouteApplicationData(local); }
    void RemoveHalfRouteApplicationDataImpl(const StunEndPoint& local) override { GetRouteOwner().RemoveHalfRouteApplicationData(local); }
    void AsyncReceiveFromHalfRouteImpl(const StunEndPoint& local, const Utility::MutableBufferDescriptor& buffer, const StunReceiveFromCompletion& completion) override { GetRouteOwner().AsyncReceiveFromHalfRoute(local, buffer, completion); }
    void AsyncSendToHalfRouteImpl(const StunEndPoint& local, const Utility::ConstBufferDescriptor& buffer, const StunEndPoint& remote, const StunIoCompletion& completion) override { GetRouteOwner().AsyncSendToHalfRoute(local, buffer, remote, completion); }
    void CloseHalfRouteImpl(const StunEndPoint& local) override { GetRouteOwner().CloseHalfRoute(local); }
    void AbortHalfRouteImpl(const StunEndPoint& local) override { GetRouteOwner().AbortHalfRoute(local); }
    void AddApplicationDataRouteImpl(const StunTransportId& transportId) override { GetRouteOwner().AddApplicationDataRoute(transportId); }
    void RemoveApplicationDataRouteImpl(const StunTransportId& transportId) override { GetRouteOwner().RemoveApplicationDataRoute(transportId); }
    std::size_t GetMaxMessageSizeImpl(const StunTransportId& transportId) override { return GetRouteOwner().GetMaxMessageSize(transportId); }
    void AsyncReceiveDatagramImpl(const StunTransportId& transportId, const Utility::MutableBufferDescriptor& buffer, const StunIoCompletion& completion) override { GetRouteOwner().AsyncReceiveDatagram(transportId, buffer, completion); }
    void AsyncSendDatagramImpl(const StunTransportId& transportId, const Utility::ConstBufferDescriptor& buffer, const StunIoCompletion& completion) override { GetRouteOwner().AsyncSendDatagram(transportId, buffer, completion); }
    void AsyncReadSomeImpl(const StunTransportId& transportId, const Utility::MutableBufferDescriptor& buffer, const StunIoCompletion& completion) override { GetRouteOwner().AsyncReadSome(transportId, buffer, completion); }
    void AsyncWriteSomeImpl(const StunTransportId& transportId, const Utility::ConstBufferDescriptor& buffer, const StunIoCompletion& completion) override { GetRouteOwner().AsyncWriteSome(transportId, buffer, completion); }
    void AsyncShutdownWriteImpl(const StunTransportId& transportId, const StunShutdownCompletion& completion) override { GetRouteOwner().AsyncShutdownWrite(transportId, completion); }
    void CloseImpl(const StunTransportId& transportId) override { GetRouteOwner().Close(transportId); }
    void AbortImpl(const StunTransportId& transportId) override { GetRouteOwner().Abort(transportId); }
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
