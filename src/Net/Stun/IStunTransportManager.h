#pragma once

#include "Net/Stun/StunEndPoint.h"
#include "Net/Stun/StunIoCompletion.h"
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
class IStunTransportProtocol;
class StunPacketRouterDestination;
typedef boost::shared_ptr<IStunProtocol> IStunProtocolPtr;
typedef boost::shared_ptr<IStunTransportProtocol> IStunTransportProtocolPtr;
typedef boost::shared_ptr<StunPacketRouterDestination> StunPacketRouterDestinationPtr;

// The transport taken back from a reclaimed route (empty when there was no router).
typedef boost::function<void(const boost::system::error_code&, const IStunTransportProtocolPtr&)> StunReclaimCompletion;
// An application datagram from any remote of a half route.
typedef boost::function<void(const boost::system::error_code&, std::size_t, const StunEndPoint& remote)>
    StunReceiveFromCompletion;

// The routes and transports that all stacks of one agent share. Operations on a route
// or transport without a router complete, posted, with NoTransport.
class IStunTransportManager : private boost::noncopyable
{
public:
    virtual ~IStunTransportManager() = default;

    virtual void AddHalfRoute(const StunEndPoint& local, const StunPacketRouterDestinationPtr& destination,
                              std::uint16_t routeTag) = 0;
    virtual void AddFullRoute(const StunTransportId& transportId, const StunPacketRouterDestinationPtr& destination,
                              std::uint16_t routeTag) = 0;
    virtual void RemoveHalfRoute(const StunEndPoint& local) = 0;
    virtual void RemoveFullRoute(const StunTransportId& transportId) = 0;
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
};

typedef boost::shared_ptr<IStunTransportManager> IStunTransportManagerPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
