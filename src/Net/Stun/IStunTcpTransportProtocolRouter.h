#pragma once

// One stream transport (TCP or TLS) shared by the STUN stack and one application-data
// user. The stream has one peer, so there is one STUN handler (held weakly) and one
// application-data side, switched on and off by a flag. Every sending operation (STUN
// message, write, shutdown) goes through one queue, in call order, one at a time.
//
// What the router promises:
//  - no handler runs under the router's mutex and none inside the call that started
//    its operation: read handlers and the calls of one receive are posted, send
//    handlers come from the transport's completion; a handler may call the router
//    again;
//  - every read and every sending operation completes exactly once: one the router
//    cannot take is refused with an error of its own; one still parked or queued
//    when the router goes completes with the operation-aborted error;
//  - application bytes come in the order received, at most the reader's buffer of
//    them; what does not fit waits in a backlog, and while it holds bytes nothing
//    more is received (STUN messages included), so it never holds more than one
//    packet of the transport;
//  - the first receive failure is kept: the STUN handler is told once, a parked read
//    completes with its cause, later reads get it at once, and nothing more is
//    received; the bytes of a failed receive are never application data;
//  - the first send failure that breaks the stream (scope Transport or Remote) is
//    kept and fails every later sending operation without reaching the transport; a
//    refusal of one message (scope Message) fails that operation alone.
// A caller keeps a send buffer valid until its handler has run, and a read buffer
// until the read's handler has run. The public operations forward to the protected
// ...Impl ones.

#include "Net/Stun/IStunTransportProtocol.h"
#include "Net/Stun/StunAddressFamily.h"
#include "Net/Stun/StunEndPoint.h"
#include "Net/Stun/StunIoCompletion.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/MutableBufferDescriptor.h"

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

class IStunProtocol;

class IStunTcpTransportProtocolRouter : private boost::noncopyable
{
public:
    virtual ~IStunTcpTransportProtocolRouter() = default;

    StunAddressFamily GetAddressFamily() { return GetAddressFamilyImpl(); }
    StunEndPoint GetLocalEndPoint() { return GetLocalEndPointImpl(); }
    StunEndPoint GetRemoteEndPoint() { return GetRemoteEndPointImpl(); }
    // The transport's log prefix.
    std::string GetDescription() { return GetDescriptionImpl(); }

    // True while a handler is set and its object still exists.
    bool HasStunHandler() { return HasStunHandlerImpl(); }
    // With requireFingerprint an unclassified packet counts as STUN only with a
    // correct FINGERPRINT. Does not start receiving.
    void SetStunHandler(const boost::weak_ptr<IStunProtocol>& handler, bool requireFingerprint)
    {
        SetStunHandlerImpl(handler, requireFingerprint);
    }
    void ClearStunHandler() { ClearStunHandlerImpl(); }
    // With handOver the router reads nothing after it has received a STUN success
    // response: the connection is about to be reclaimed and handed to another user
    // (an RFC 6062 data connection after its ConnectionBind), and a receive armed
    // now would take that user's first bytes. Set before Start.
    void SetHandOver(bool handOver) { SetHandOverImpl(handOver); }
    // Receives while the STUN handler is live or a read is parked.
    void Start() { StartImpl(); }
    // bytes as one STUN message; the handler gets the transport's result.
    void AsyncSendStunMessage(const Utility::ConstBufferDescriptor& bytes, const StunTransportSendCompletion& handler)
    {
        AsyncSendStunMessageImpl(bytes, handler);
    }

    bool IsApplicationDataEnabled() { return IsApplicationDataEnabledImpl(); }
    // Does not start receiving; application data that arrived before is gone.
    void EnableApplicationData() { EnableApplicationDataImpl(); }
    // A parked read completes with operation-aborted; the backlog is emptied.
    void DisableApplicationData() { DisableApplicationDataImpl(); }
    // The parked read, if any, completes with operation-aborted; application data
    // stays on and the bytes read ahead stay for the next read.
    void CancelApplicationDataRead() { CancelApplicationDataReadImpl(); }
    // Some application bytes: the backlog's first, else the next ones received; the
    // stored receive failure's cause once one happened. Refused with
    // already_started while a read is parked.
    void AsyncReadSome(const Utility::MutableBufferDescriptor& buffer, const StunIoCompletion& handler)
    {
        AsyncReadSomeImpl(buffer, handler);
    }
    // The whole buffer as one application-data send; the handler gets the cause of
    // the transport's failure, or the bytes sent.
    void AsyncWriteSome(const Utility::ConstBufferDescriptor& bytes, const StunIoCompletion& handler)
    {
        AsyncWriteSomeImpl(bytes, handler);
    }
    // Shuts the transport's sending direction down after what was queued before.
    void AsyncShutdownWrite(const StunShutdownCompletion& handler) { AsyncShutdownWriteImpl(handler); }
    // The transport's, at once; what is outstanding completes through its failures.
    void Close() { CloseImpl(); }
    void Abort() { AbortImpl(); }
    // The transport's Reclaim, at once (not behind the queued sends).
    void Reclaim(const StunTransportReclaimCompletion& handler) { ReclaimImpl(handler); }

protected:
    virtual StunAddressFamily GetAddressFamilyImpl() = 0;
    virtual StunEndPoint GetLocalEndPointImpl() = 0;
    virtual StunEndPoint GetRemoteEndPointImpl() = 0;
    virtual std::string GetDescriptionImpl() = 0;
    virtual bool HasStunHandlerImpl() = 0;
    virtual void SetStunHandlerImpl(const boost::weak_ptr<IStunProtocol>& handler, bool requireFingerprint) = 0;
    virtual void SetHandOverImpl(bool handOver) = 0;
    virtual void ClearStunHandlerImpl() = 0;
    virtual void StartImpl() = 0;
    virtual void AsyncSendStunMessageImpl(const Utility::ConstBufferDescriptor& bytes,
                                          const StunTransportSendCompletion& handler) = 0;
    virtual bool IsApplicationDataEnabledImpl() = 0;
    virtual void EnableApplicationDataImpl() = 0;
    virtual void DisableApplicationDataImpl() = 0;
    virtual void CancelApplicationDataReadImpl() = 0;
    virtual void AsyncReadSomeImpl(const Utility::MutableBufferDescriptor& buffer, const StunIoCompletion& handler) = 0;
    virtual void AsyncWriteSomeImpl(const Utility::ConstBufferDescriptor& bytes, const StunIoCompletion& handler) = 0;
    virtual void AsyncShutdownWriteImpl(const StunShutdownCompletion& handler) = 0;
    virtual void CloseImpl() = 0;
    virtual void AbortImpl() = 0;
    virtual void ReclaimImpl(const StunTransportReclaimCompletion& handler) = 0;
};

typedef boost::shared_ptr<IStunTcpTransportProtocolRouter> IStunTcpTransportProtocolRouterPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
