#pragma once

#include "Net/Stun/StunEndPoint.h"
#include "Net/Stun/IStunTransportProtocol.h"
#include "Net/Stun/StunIoCompletion.h"
#include "Net/Stun/StunRouteOptions.h"
#include "Net/Stun/StunTransportId.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/MutableBufferDescriptor.h"

#include <boost/core/noncopyable.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

class IStunProtocol;
class StunPacketRouterDestination;
typedef boost::shared_ptr<IStunProtocol> IStunProtocolPtr;
typedef boost::shared_ptr<StunPacketRouterDestination> StunPacketRouterDestinationPtr;

// The end of a reclaim: success once the router gave its transport up; NoTransport
// ("stun_failure"), posted, when there was no transport to give up.
typedef boost::function<void(const boost::system::error_code&)> StunReclaimCompletion;
// An application datagram from any remote of a half route.
typedef boost::function<void(const boost::system::error_code&, std::size_t, const StunEndPoint& remote)>
    StunReceiveFromCompletion;

// The routes and transports that all stacks of one agent share. Operations on a route
// or transport without a router complete, posted, with NoTransport.
//
// A route is counted per protocol layer: each registration of a key by a layer is one
// use, and each removal by that layer drops one. A key serves every layer that holds a
// use of it, and a record lives while one of its keys has a use left. So two stacks on
// one socket (a plain STUN client and the TURN client) both hear what arrives on it,
// and a user that leaves never takes the route from another.
class IStunTransportManager : private boost::noncopyable
{
public:
    virtual ~IStunTransportManager() = default;

    // The encoded STUN message in bytes on the transport of transportId, made on demand
    // when the route asks for it. The caller keeps bytes valid until the completion ran.
    void AsyncSendStunMessage(const StunTransportId& transportId, const Utility::ConstBufferDescriptor& bytes,
                              const StunTransportSendCompletion& completion)
    {
        AsyncSendStunMessageImpl(transportId, bytes, completion);
    }

    virtual bool HasHalfRoute(const StunEndPoint& local) = 0;
    // TCP: the record exists; UDP: the local record has a route for exactly this remote.
    virtual bool HasFullRoute(const StunTransportId& transportId) = 0;
    virtual bool HasUdpRoute(const StunEndPoint& local) = 0;
    virtual bool HasTcpRoute(const StunTransportId& transportId) = 0;
    virtual bool HasUdpTransport(const StunEndPoint& local) = 0;
    virtual bool HasTcpTransport(const StunTransportId& transportId) = 0;
    virtual bool HasHalfRouteApplicationData(const StunEndPoint& local) = 0;
    virtual bool HasApplicationDataRoute(const StunTransportId& transportId) = 0;

    virtual void AddHalfRoute(const StunEndPoint& local, const StunPacketRouterDestinationPtr& destination,
                              StunRouteOptions options) = 0;
    virtual void AddFullRoute(const StunTransportId& transportId, const StunPacketRouterDestinationPtr& destination,
                              StunRouteOptions options) = 0;
    // Drops one use of the key by the destination's protocol layer.
    virtual void RemoveHalfRoute(const StunEndPoint& local, const StunPacketRouterDestinationPtr& destination) = 0;
    virtual void RemoveFullRoute(const StunTransportId& transportId,
                                 const StunPacketRouterDestinationPtr& destination) = 0;
    // Takes the transport away from every user of the record and drops the record.
    virtual void ReclaimHalfRoute(const StunEndPoint& local, const StunReclaimCompletion& completion) = 0;
    virtual void ReclaimFullRoute(const StunTransportId& transportId, const StunReclaimCompletion& completion) = 0;

    virtual void AddUdpTransport(const IStunTransportProtocolPtr& transport) = 0;
    virtual void AddTcpTransport(const IStunTransportProtocolPtr& transport) = 0;
    // Aborts every transport with a route to this protocol; the routes stay.
    virtual void StopDestination(const IStunProtocolPtr& protocol) = 0;

    virtual void AddHalfRouteApplicationData(const StunEndPoint& local) = 0;
    virtual void RemoveHalfRouteApplicationData(const StunEndPoint& local) = 0;
    virtual void AsyncReceiveFromHalfRoute(const StunEndPoint& local, const Utility::MutableBufferDescriptor& buffer,
                                           const StunReceiveFromCompletion& completion) = 0;
    virtual void AsyncSendToHalfRoute(const StunEndPoint& local, const Utility::ConstBufferDescriptor& buffer,
                                      const StunEndPoint& remote, const StunIoCompletion& completion) = 0;
    virtual void CloseHalfRoute(const StunEndPoint& local) = 0;
    virtual void AbortHalfRoute(const StunEndPoint& local) = 0;

    virtual void AddApplicationDataRoute(const StunTransportId& transportId) = 0;
    virtual void RemoveApplicationDataRoute(const StunTransportId& transportId) = 0;
    // 1 when the local end has no UDP router.
    virtual std::size_t GetMaxMessageSize(const StunTransportId& transportId) = 0;
    virtual void AsyncReceiveDatagram(const StunTransportId& transportId, const Utility::MutableBufferDescriptor& buffer,
                                      const StunIoCompletion& completion) = 0;
    virtual void AsyncSendDatagram(const StunTransportId& transportId, const Utility::ConstBufferDescriptor& buffer,
                                   const StunIoCompletion& completion) = 0;
    virtual void AsyncReadSome(const StunTransportId& transportId, const Utility::MutableBufferDescriptor& buffer,
                               const StunIoCompletion& completion) = 0;
    virtual void AsyncWriteSome(const StunTransportId& transportId, const Utility::ConstBufferDescriptor& buffer,
                                const StunIoCompletion& completion) = 0;
    virtual void AsyncShutdownWrite(const StunTransportId& transportId, const StunShutdownCompletion& completion) = 0;
    virtual void Close(const StunTransportId& transportId) = 0;
    virtual void Abort(const StunTransportId& transportId) = 0;

protected:
    virtual void AsyncSendStunMessageImpl(const StunTransportId& transportId, const Utility::ConstBufferDescriptor& bytes,
                                          const StunTransportSendCompletion& completion) = 0;
};

typedef boost::shared_ptr<IStunTransportManager> IStunTransportManagerPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
