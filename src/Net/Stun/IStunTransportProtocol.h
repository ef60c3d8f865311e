#pragma once

// One transport on which STUN messages travel, and application data where the
// transport carries it: a UDP socket (any datagram transmitter) or one TCP or TLS
// connection. The routers and the transport manager send and receive only through
// this interface; the public operations forward to the protected ...Impl ones.
//
// What every implementation promises:
//  - at most one receive is outstanding; the buffer handed to its completion is the
//    transport's own and valid only until the next AsyncReceive starts (a receiver
//    that keeps bytes copies them);
//  - no completion runs inside the call that started its operation: a refused send,
//    the UDP AsyncShutdownSend and Reclaim are posted to the I/O service (routers
//    call in while holding their own mutex);
//  - a failure reaches the completion as a StunTransportError whose cause is the
//    socket's or channel's error (a null pointer is success); a send the transport
//    cannot carry fails with scope Message and 0 bytes;
//  - a completion that arrives after the transport is gone is dropped.
// It is created with make_shared and holds itself weakly in its completions.

#include "IO/IOService.h"
#include "Net/Stun/StunAddressFamily.h"
#include "Net/Stun/StunEndPoint.h"
#include "Net/Stun/StunPacketType.h"
#include "Net/Stun/StunProtocolType.h"
#include "Net/Stun/StunTransportError.h"
#include "Net/Stun/StunTransportId.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"

#include <boost/core/noncopyable.hpp>
#include <boost/function.hpp>
#include <boost/optional/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <string>

namespace Tavrin {
namespace Net {
namespace Stun {

// One packet or one error: the error (null on success); the packet type (on an error,
// the kind of packet being read when it struck); the transport's local endpoint; the
// packet's transport id when the sender is known; the buffer, and the packet's
// offset and length in it.
typedef boost::function<void(const StunTransportErrorPtr&, StunPacketType, const StunEndPoint&,
                             const boost::optional<StunTransportId>&, Utility::ConstBufferDescriptor, std::size_t,
                             std::size_t)>
    StunTransportReceiveCompletion;
// The error (null on success) and the bytes sent.
typedef boost::function<void(const StunTransportErrorPtr&, std::size_t)> StunTransportSendCompletion;
typedef boost::function<void()> StunTransportReclaimCompletion;

class IStunTransportProtocol : private boost::noncopyable
{
public:
    virtual ~IStunTransportProtocol() = default;

    IO::io_service& GetIoService() { return GetIoServiceImpl(); }
    // Udp for the UDP transport, Tcp for every TCP or TLS one.
    StunProtocolType GetProtocolType() { return GetProtocolTypeImpl(); }
    StunAddressFamily GetAddressFamily() { return GetAddressFamilyImpl(); }
    const StunEndPoint& GetLocalEndPoint() { return GetLocalEndPointImpl(); }
    // The connection's peer; a UDP transport, which has none, answers its local endpoint.
    const StunEndPoint& GetRemoteEndPoint() { return GetRemoteEndPointImpl(); }
    // The prefix of every log line of the transport, fixed by its creator.
    const std::string& GetDescription() { return GetDescriptionImpl(); }
    // A router on the transport locks at this level + 1.
    int GetLockLevel() { return GetLockLevelImpl(); }
    std::size_t GetMaxMessageSize() { return GetMaxMessageSizeImpl(); }
    // One packet or one error, then the receive stops; the caller starts the next.
    void AsyncReceive(const StunTransportReceiveCompletion& completion) { AsyncReceiveImpl(completion); }
    // The bytes as one packet of the type to remote (a connection has one peer and
    // ignores remote). The bytes stay the caller's until the completion has run.
    void AsyncSend(StunPacketType type, const Utility::ConstBufferDescriptor& bytes, const StunEndPoint& remote,
                   const StunTransportSendCompletion& completion)
    {
        AsyncSendImpl(type, bytes, remote, completion);
    }
    void AsyncShutdownSend(const StunTransportSendCompletion& completion) { AsyncShutdownSendImpl(completion); }
    void Close() { CloseImpl(); }
    void Abort() { AbortImpl(); }
    // Gives the socket or channel up (closing or dropping the transport no longer
    // closes it) and posts the completion.
    void Reclaim(const StunTransportReclaimCompletion& completion) { ReclaimImpl(completion); }

protected:
    virtual IO::io_service& GetIoServiceImpl() = 0;
    virtual StunProtocolType GetProtocolTypeImpl() = 0;
    virtual StunAddressFamily GetAddressFamilyImpl() = 0;
    virtual const StunEndPoint& GetLocalEndPointImpl() = 0;
    virtual const StunEndPoint& GetRemoteEndPointImpl() = 0;
    virtual const std::string& GetDescriptionImpl() = 0;
    virtual int GetLockLevelImpl() = 0;
    virtual std::size_t GetMaxMessageSizeImpl() = 0;
    virtual void AsyncReceiveImpl(const StunTransportReceiveCompletion& completion) = 0;
    virtual void AsyncSendImpl(StunPacketType type, const Utility::ConstBufferDescriptor& bytes,
                               const StunEndPoint& remote, const StunTransportSendCompletion& completion) = 0;
    virtual void AsyncShutdownSendImpl(const StunTransportSendCompletion& completion) = 0;
    virtual void CloseImpl() = 0;
    virtual void AbortImpl() = 0;
    virtual void ReclaimImpl(const StunTransportReclaimCompletion& completion) = 0;
};

typedef boost::shared_ptr<IStunTransportProtocol> IStunTransportProtocolPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
