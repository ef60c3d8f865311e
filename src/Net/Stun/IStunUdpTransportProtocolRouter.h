#pragma once

// One UDP transport shared by STUN and application data, to and from many remotes.
// Routes say who receives what: a STUN route hands the STUN messages from one remote
// (or any remote, the empty key) to a STUN protocol layer, held weakly; an
// application-data route keeps the other datagrams from that remote for a reader.
// Every send goes through one queue, in call order, one in flight at a time.
//
// What the router promises:
//  - no handler runs under the router's mutex and none inside the call that started
//    its operation: read handlers and the calls of one received datagram are posted,
//    send handlers come from the transport's completion; a handler may call the
//    router again;
//  - every read and every send completes exactly once: a read or send the router
//    cannot take is refused with an error of its own; one still parked or queued
//    when its route or the router goes completes with the operation-aborted error;
//  - a read on a route takes that route's oldest datagram; a datagram longer than the
//    reader's buffer gives its first bytes and EMSGSIZE;
//  - a route holds at most a few unread datagrams; while its reader is busy with one
//    it was handed, the socket waits for it, and otherwise one that arrives for a
//    full route is dropped and counted, and the others keep receiving.
// A caller keeps a send buffer valid until the send's handler has run, and a read
// buffer (and the sender output) until the read's handler has run.
// The public operations forward to the protected ...Impl ones.

#include "Net/Sockets/UdpEndPoint.h"
#include "Net/Stun/IStunTransportProtocol.h"
#include "Net/Stun/StunAddressFamily.h"
#include "Net/Stun/StunEndPoint.h"
#include "Net/Stun/StunIoCompletion.h"
#include "Net/Stun/StunRouteKey.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/MutableBufferDescriptor.h"

#include <boost/core/noncopyable.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <cstddef>
#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

class IStunProtocol;

class IStunUdpTransportProtocolRouter : private boost::noncopyable
{
public:
    virtual ~IStunUdpTransportProtocolRouter() = default;

    StunAddressFamily GetAddressFamily() { return GetAddressFamilyImpl(); }
    StunEndPoint GetLocalEndPoint() { return GetLocalEndPointImpl(); }
    std::string GetDescription() { return GetDescriptionImpl(); }
    std::size_t GetMaxMessageSize() { return GetMaxMessageSizeImpl(); }

    // Exactly this key: the any-remote route does not answer for a named remote.
    bool HasStunRoute(const StunRouteKey& key) { return HasStunRouteImpl(key); }
    // A key that has a STUN route keeps it (handler and flag); with requireFingerprint
    // a datagram counts as STUN only with a correct FINGERPRINT.
    void AddStunRoute(const StunRouteKey& key, const boost::weak_ptr<IStunProtocol>& handler, bool requireFingerprint)
    {
        AddStunRouteImpl(key, handler, requireFingerprint);
    }
    void RemoveStunRoute(const StunRouteKey& key) { RemoveStunRouteImpl(key); }
    // Starts receiving when a STUN route is live or a read waits; adding routes does not.
    void Start() { StartImpl(); }
    // bytes as one STUN message to remote; the handler gets the transport's result.
    void AsyncSendStunMessage(const Utility::ConstBufferDescriptor& bytes, const StunEndPoint& remote,
                              const StunTransportSendCompletion& handler)
    {
        AsyncSendStunMessageImpl(bytes, remote, handler);
    }

    bool HasApplicationDataRoute(const StunRouteKey& key) { return HasApplicationDataRouteImpl(key); }
    // A key that has a route keeps it, with its parked read and its datagrams.
    void AddApplicationDataRoute(const StunRouteKey& key) { AddApplicationDataRouteImpl(key); }
    // Drops the route's datagrams; its parked read completes with operation-aborted.
    void RemoveApplicationDataRoute(const StunRouteKey& key) { RemoveApplicationDataRouteImpl(key); }
    // The route's parked read, if any, completes with operation-aborted; the route
    // keeps its datagrams for the next read.
    void CancelApplicationDataRead(const StunRouteKey& key) { CancelApplicationDataReadImpl(key); }
    // One datagram of the any-remote route; its sender goes to sender unless null.
    // Refused with NoTransport ("stun_failure") when there is no such route, with
    // already_started while a read of the route is parked. After a transport-wide
    // error it completes with that error's cause, or with its failure code when the
    // cause is operation-aborted (the transport's own receive, cancelled as it ended).
    void AsyncReceiveFrom(const Utility::MutableBufferDescriptor& buffer, UdpEndPoint* sender,
                          const StunIoCompletion& handler)
    {
        AsyncReceiveFromImpl(buffer, sender, handler);
    }
    // bytes as one datagram of application data; the handler gets the socket's error.
    void AsyncSendTo(const Utility::ConstBufferDescriptor& bytes, const UdpEndPoint& remote,
                     const StunIoCompletion& handler)
    {
        AsyncSendToImpl(bytes, remote, handler);
    }
    // One datagram of the route keyed remote, refused as AsyncReceiveFrom's.
    void AsyncReceive(const StunEndPoint& remote, const Utility::MutableBufferDescriptor& buffer,
                      const StunIoCompletion& handler)
    {
        AsyncReceiveImpl(remote, buffer, handler);
    }
    void AsyncSend(const StunEndPoint& remote, const Utility::ConstBufferDescriptor& bytes,
                   const StunIoCompletion& handler)
    {
        AsyncSendImpl(remote, bytes, handler);
    }
    // The transport's; routes, reads and queued sends stay, and the outstanding
    // receive reports the transport's error to them.
    void Close() { CloseImpl(); }
    void Abort() { AbortImpl(); }
    // The transport gives its socket up once every send queued before has completed.
    void Reclaim(const StunTransportReclaimCompletion& handler) { ReclaimImpl(handler); }

protected:
    virtual StunAddressFamily GetAddressFamilyImpl() = 0;
    virtual StunEndPoint GetLocalEndPointImpl() = 0;
    virtual std::string GetDescriptionImpl() = 0;
    virtual std::size_t GetMaxMessageSizeImpl() = 0;
    virtual bool HasStunRouteImpl(const StunRouteKey& key) = 0;
    virtual void AddStunRouteImpl(const StunRouteKey& key, const boost::weak_ptr<IStunProtocol>& handler,
                                  bool requireFingerprint) = 0;
    virtual void RemoveStunRouteImpl(const StunRouteKey& key) = 0;
    virtual void StartImpl() = 0;
    virtual void AsyncSendStunMessageImpl(const Utility::ConstBufferDescriptor& bytes, const StunEndPoint& remote,
                                          const StunTransportSendCompletion& handler) = 0;
    virtual bool HasApplicationDataRouteImpl(const StunRouteKey& key) = 0;
    virtual void AddApplicationDataRouteImpl(const StunRouteKey& key) = 0;
    virtual void RemoveApplicationDataRouteImpl(const StunRouteKey& key) = 0;
    virtual void CancelApplicationDataReadImpl(const StunRouteKey& key) = 0;
    virtual void AsyncReceiveFromImpl(const Utility::MutableBufferDescriptor& buffer, UdpEndPoint* sender,
                                      const StunIoCompletion& handler) = 0;
    virtual void AsyncSendToImpl(const Utility::ConstBufferDescriptor& bytes, const UdpEndPoint& remote,
                                 const StunIoCompletion& handler) = 0;
    virtual void AsyncReceiveImpl(const StunEndPoint& remote, const Utility::MutableBufferDescriptor& buffer,
                                  const StunIoCompletion& handler) = 0;
    virtual void AsyncSendImpl(const StunEndPoint& remote, const Utility::ConstBufferDescriptor& bytes,
                               const StunIoCompletion& handler) = 0;
    virtual void CloseImpl() = 0;
    virtual void AbortImpl() = 0;
    virtual void ReclaimImpl(const StunTransportReclaimCompletion& handler) = 0;
};

typedef boost::shared_ptr<IStunUdpTransportProtocolRouter> IStunUdpTransportProtocolRouterPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
