/*
 * Gives STUN clients and servers one common set of calls for routes, transports and application
 * data, keyed by a local endpoint for half routes and by a transport id for full ones. Each public
 * call is a non-virtual inline that passes its arguments unchanged to the protected pure virtual
 * of the same name plus Impl, and hands back its result. No state, check or lock lives here, so
 * ordering and thread rules are the implementation's to keep. The client and server interfaces
 * inherit it virtually, so an object that is both has a single copy.
 */
#pragma once

#include "IO/IOService.h"
#include "Net/Stun/IStunTransportManager.h"
#include "Net/Stun/IStunTransportProtocolFactory.h"

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <cstdint>

namespace Tavrin {
namespace Net {
namespace Stun {

// The routes, transports and application data of a STUN client or server. Callers use
// the public operations; a wrapper that must see every call overrides the Impl ones.
class IStunClientServerBase : private boost::noncopyable
{
public:
    // As a virtual base this class is constructed by the most derived class; its implicit default
    // constructor takes no arguments, so derived constructors need not name it.
    virtual ~IStunClientServerBase() = default;

    // Even the getters are non-const, so a holder of a const reference cannot call them. The
    // service comes back by reference: the caller gains no ownership and must not use it past its
    // lifetime.
    IO::io_service& GetIoService() { return GetIoServiceImpl(); }
    int GetLockLevel() { return GetLockLevelImpl(); }
    IStunTransportProtocolFactoryPtr GetTransportProtocolFactory() { return GetTransportProtocolFactoryImpl(); }
    // Nothing is returned here or by the other route calls, so a caller cannot learn from a return
    // value whether the route was taken.
    void AddHalfRoute(const StunEndPoint& local, StunRouteOptions options) { AddHalfRouteImpl(local, options); }
    void AddFullRoute(const StunTransportId& transportId, StunRouteOptions options) { AddFullRouteImpl(transportId, options); }
    void RemoveHalfRoute(const StunEndPoint& local) { RemoveHalfRouteImpl(local); }
    void RemoveFullRoute(const StunTransportId& transportId) { RemoveFullRouteImpl(transportId); }
    // Unlike RemoveHalfRoute, this takes a completion, and the outcome is delivered there rather
    // than by return.
    void ReclaimHalfRoute(const StunEndPoint& local, const StunReclaimCompletion& completion) { ReclaimHalfRouteImpl(local, completion); }
    void ReclaimFullRoute(const StunTransportId& transportId, const StunReclaimCompletion& completion) { ReclaimFullRouteImpl(transportId, completion); }
    // UDP and TCP transports share one pointer type, so the compiler does not catch a transport
    // handed to the wrong one of these two calls.
    void AddUdpTransport(const IStunTransportProtocolPtr& transport) { AddUdpTransportImpl(transport); }
    void AddTcpTransport(const IStunTransportProtocolPtr& transport) { AddTcpTransportImpl(transport); }
    void AddHalfRouteApplicationData(const StunEndPoint& local) { AddHalfRouteApplicationDataImpl(local); }
    void RemoveHalfRouteApplicationData(const StunEndPoint& local) { RemoveHalfRouteApplicationDataImpl(local); }
    void AsyncReceiveFromHalfRoute(const StunEndPoint& local, const Utility::MutableBufferDescriptor& buffer, const StunReceiveFromCompletion& completion) { AsyncReceiveFromHalfRouteImpl(local, buffer, completion); }
    // A half route names the local end alone, so each send must say which remote it is for; the
    // full-route sends take no remote because the transport id selects the path.
    void AsyncSendToHalfRoute(const StunEndPoint& local, const Utility::ConstBufferDescriptor& buffer, const StunEndPoint& remote, const StunIoCompletion& completion) { AsyncSendToHalfRouteImpl(local, buffer, remote, completion); }
    void CloseHalfRoute(const StunEndPoint& local) { CloseHalfRouteImpl(local); }
    void AbortHalfRoute(const StunEndPoint& local) { AbortHalfRouteImpl(local); }
    void AddApplicationDataRoute(const StunTransportId& transportId) { AddApplicationDataRouteImpl(transportId); }
    void RemoveApplicationDataRoute(const StunTransportId& transportId) { RemoveApplicationDataRouteImpl(transportId); }
    std::size_t GetMaxMessageSize(const StunTransportId& transportId) { return GetMaxMessageSizeImpl(transportId); }
    void AsyncReceiveDatagram(const StunTransportId& transportId, const Utility::MutableBufferDescriptor& buffer, const StunIoCompletion& completion) { AsyncReceiveDatagramImpl(transportId, buffer, completion); }
    void AsyncSendDatagram(const StunTransportId& transportId, const Utility::ConstBufferDescriptor& buffer, const StunIoCompletion& completion) { AsyncSendDatagramImpl(transportId, buffer, completion); }
    void AsyncReadSome(const StunTransportId& transportId, const Utility::MutableBufferDescriptor& buffer, const StunIoCompletion& completion) { AsyncReadSomeImpl(transportId, buffer, completion); }
    void AsyncWriteSome(const StunTransportId& transportId, const Utility::ConstBufferDescriptor& buffer, const StunIoCompletion& completion) { AsyncWriteSomeImpl(transportId, buffer, completion); }
    // Has its own completion type, so a handler written for AsyncWriteSome is not automatically
    // interchangeable with one for this call.
    void AsyncShutdownWrite(const StunTransportId& transportId, const StunShutdownCompletion& completion) { AsyncShutdownWriteImpl(transportId, completion); }
    void Close(const StunTransportId& transportId) { CloseImpl(transportId); }
    void Abort(const StunTransportId& transportId) { AbortImpl(transportId); }

protected:
    // A wrapper cannot call an inner object's Impl through a pointer to this base, because they
    // are protected; it goes through the public name. For example, wrapper Close(id) runs wrapper
    // CloseImpl(id), which calls inner Close(id), which runs inner CloseImpl(id). An Impl that
    // calls its own object's public name instead recurses without end.
    virtual IO::io_service& GetIoServiceImpl() = 0;
    virtual int GetLockLevelImpl() = 0;
    virtual IStunTransportProtocolFactoryPtr GetTransportProtocolFactoryImpl() = 0;
    virtual void AddHalfRouteImpl(const StunEndPoint& local, StunRouteOptions options) = 0;
    virtual void AddFullRouteImpl(const StunTransportId& transportId, StunRouteOptions options) = 0;
    virtual void RemoveHalfRouteImpl(const StunEndPoint& local) = 0;
    virtual void RemoveFullRouteImpl(const StunTransportId& transportId) = 0;
    virtual void ReclaimHalfRouteImpl(const StunEndPoint& local, const StunReclaimCompletion& completion) = 0;
    virtual void ReclaimFullRouteImpl(const StunTransportId& transportId, const StunReclaimCompletion& completion) = 0;
    virtual void AddUdpTransportImpl(const IStunTransportProtocolPtr& transport) = 0;
    virtual void AddTcpTransportImpl(const IStunTransportProtocolPtr& transport) = 0;
    virtual void AddHalfRouteApplicationDataImpl(const StunEndPoint& local) = 0;
    virtual void RemoveHalfRouteApplicationDataImpl(const StunEndPoint& local) = 0;
    // A new operation needs both a public forwarder and an Impl. While the Impl is pure, a class
    // that leaves it out stays abstract and cannot be instantiated.
    virtual void AsyncReceiveFromHalfRouteImpl(const StunEndPoint& local, const Utility::MutableBufferDescriptor& buffer, const StunReceiveFromCompletion& completion) = 0;
    virtual void AsyncSendToHalfRouteImpl(const StunEndPoint& local, const Utility::ConstBufferDescriptor& buffer, const StunEndPoint& remote, const StunIoCompletion& completion) = 0;
    virtual void CloseHalfRouteImpl(const StunEndPoint& local) = 0;
    virtual void AbortHalfRouteImpl(const StunEndPoint& local) = 0;
    virtual void AddApplicationDataRouteImpl(const StunTransportId& transportId) = 0;
    virtual void RemoveApplicationDataRouteImpl(const StunTransportId& transportId) = 0;
    virtual std::size_t GetMaxMessageSizeImpl(const StunTransportId& transportId) = 0;
    virtual void AsyncReceiveDatagramImpl(const StunTransportId& transportId, const Utility::MutableBufferDescriptor& buffer, const StunIoCompletion& completion) = 0;
    virtual void AsyncSendDatagramImpl(const StunTransportId& transportId, const Utility::ConstBufferDescriptor& buffer, const StunIoCompletion& completion) = 0;
    virtual void AsyncReadSomeImpl(const StunTransportId& transportId, const Utility::MutableBufferDescriptor& buffer, const StunIoCompletion& completion) = 0;
    virtual void AsyncWriteSomeImpl(const StunTransportId& transportId, const Utility::ConstBufferDescriptor& buffer, const StunIoCompletion& completion) = 0;
    virtual void AsyncShutdownWriteImpl(const StunTransportId& transportId, const StunShutdownCompletion& completion) = 0;
    virtual void CloseImpl(const StunTransportId& transportId) = 0;
    virtual void AbortImpl(const StunTransportId& transportId) = 0;
};

// A client or server pointer converts to this one implicitly. The way back needs a dynamic cast,
// since C++ forbids static_cast from a virtual base.
typedef boost::shared_ptr<IStunClientServerBase> IStunClientServerBasePtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
