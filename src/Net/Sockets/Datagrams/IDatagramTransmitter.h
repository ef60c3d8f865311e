#pragma once

// A datagram socket as the STUN transports see it: a real UDP socket, or datagrams
// exchanged with peers through a TURN allocation.
//
// What every implementation promises:
//  - each started asynchronous operation completes exactly once, on the I/O
//    service of GetIoService(), with the error (the socket layer's own, errno
//    values in the system category) and the bytes received or sent;
//  - a receive writes the sender before its completion runs; the range and the
//    sender stay the caller's and must stay valid until the completion has run;
//  - Close() ends outstanding operations with the operation-aborted error and
//    reports nothing itself; Abort() stops at once.
// The public operations forward to the protected ...Impl ones.

#include "IO/IOService.h"
#include "Net/Sockets/UdpEndPoint.h"
#include "Utility/Buffers/ConstBufferDescriptor.h"
#include "Utility/Buffers/MutableBufferDescriptor.h"

#include <boost/core/noncopyable.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>

namespace Tavrin {
namespace Net {
namespace Sockets {
namespace Datagrams {

// The completion of one receive or send: the result and the bytes moved.
typedef boost::function<void(const boost::system::error_code&, std::size_t)> DatagramCompletion;

class IDatagramTransmitter : private boost::noncopyable
{
public:
    virtual ~IDatagramTransmitter() = default;

    IO::io_service& GetIoService() { return GetIoServiceImpl(); }
    // The level of the transmitter's own lock: an object that locks while calling
    // in locks at this level + 1.
    int GetLockLevel() { return GetLockLevelImpl(); }
    // Receives one datagram into buffer (a longer one is cut to its size).
    void AsyncReceiveFrom(const Utility::MutableBufferDescriptor& buffer, UdpEndPoint& sender,
                          const DatagramCompletion& completion)
    {
        AsyncReceiveFromImpl(buffer, sender, completion);
    }
    // Sends buffer as one datagram.
    void AsyncSendTo(const Utility::ConstBufferDescriptor& buffer, const UdpEndPoint& destination,
                     const DatagramCompletion& completion)
    {
        AsyncSendToImpl(buffer, destination, completion);
    }
    void Close() { CloseImpl(); }
    void Abort() { AbortImpl(); }
    // Blocking forms: the error goes to error, the bytes are returned (0 on failure).
    std::size_t ReceiveFrom(const Utility::MutableBufferDescriptor& buffer, UdpEndPoint& sender,
                            boost::system::error_code& error)
    {
        return ReceiveFromImpl(buffer, sender, error);
    }
    std::size_t SendTo(const Utility::ConstBufferDescriptor& buffer, const UdpEndPoint& destination,
                       boost::system::error_code& error)
    {
        return SendToImpl(buffer, destination, error);
    }

protected:
    virtual IO::io_service& GetIoServiceImpl() = 0;
    virtual int GetLockLevelImpl() = 0;
    virtual void AsyncReceiveFromImpl(const Utility::MutableBufferDescriptor& buffer, UdpEndPoint& sender,
                                      const DatagramCompletion& completion) = 0;
    virtual void AsyncSendToImpl(const Utility::ConstBufferDescriptor& buffer, const UdpEndPoint& destination,
                                 const DatagramCompletion& completion) = 0;
    virtual void CloseImpl() = 0;
    virtual void AbortImpl() = 0;
    // Default: AsyncReceiveFromImpl, waited for through SyncOverAsync, so that it may
    // be called on an I/O thread of the transmitter's service.
    virtual std::size_t ReceiveFromImpl(const Utility::MutableBufferDescriptor& buffer, UdpEndPoint& sender,
                                        boost::system::error_code& error);
    // Default: AsyncSendToImpl, waited for through SyncOverAsync.
    virtual std::size_t SendToImpl(const Utility::ConstBufferDescriptor& buffer, const UdpEndPoint& destination,
                                   boost::system::error_code& error);
};

typedef boost::shared_ptr<IDatagramTransmitter> IDatagramTransmitterPtr;

} // namespace Datagrams
} // namespace Sockets
} // namespace Net
} // namespace Tavrin
