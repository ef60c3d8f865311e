#pragma once

#include "IO/IOService.h"
#include "Net/Stun/IStunTransportProtocol.h"
#include "Net/Stun/StunAddress.h"
#include "Net/Stun/StunEndPoint.h"

#include <boost/core/noncopyable.hpp>
#include <boost/function.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Net {
namespace Sockets {
class TcpSocket;
class UdpSocket;
} // namespace Sockets

namespace Stun {

// The result of opening a TCP transport: the error, and the new transport (null on
// failure). Runs on the I/O service the connect was started on, never inside the
// call that started it.
typedef boost::function<void(const boost::system::error_code&, const IStunTransportProtocolPtr&)>
    StunTransportConnectCompletion;

// Makes the UDP and TCP transports that routes need; the transports run on its I/O
// service. A caller asks HasUdpFactory or HasTcpFactory before it uses that side.
class IStunTransportProtocolFactory : private boost::noncopyable
{
public:
    virtual ~IStunTransportProtocolFactory() = default;

    virtual IO::io_service& GetIoService() = 0;
    // Stops the UDP and the TCP transport factories it holds: connects in flight end
    // with the operation-aborted error; the factory stays usable.
    virtual void Stop() = 0;
    virtual bool HasUdpFactory() = 0;
    virtual bool HasTcpFactory() = 0;
    // A transport on a new socket bound to the address with a port of the system's
    // choice; null with error set when the socket cannot be opened, bound or set up.
    virtual IStunTransportProtocolPtr CreateUdpTransport(const StunAddress& local, boost::system::error_code& error) = 0;
    // The same on exactly that endpoint (port 0: the system's choice, read back).
    virtual IStunTransportProtocolPtr CreateUdpTransport(const StunEndPoint& local,
                                                         boost::system::error_code& error) = 0;
    // The same on the local address that routes to remote.
    virtual IStunTransportProtocolPtr CreateUdpTransportToRemote(const StunEndPoint& remote,
                                                                 boost::system::error_code& error) = 0;
    // A transport on a socket that is already bound; throws boost::system::system_error
    // when its local endpoint cannot be read.
    virtual IStunTransportProtocolPtr CreateUdpTransport(const boost::shared_ptr<Sockets::UdpSocket>& socket) = 0;
    // A transport on a new connection to remote, from any local endpoint, from the
    // address (port 0) or from exactly the endpoint.
    virtual void AsyncCreateTcpTransport(const StunEndPoint& remote, const StunTransportConnectCompletion& completion) = 0;
    virtual void AsyncCreateTcpTransport(const StunAddress& local, const StunEndPoint& remote,
                                         const StunTransportConnectCompletion& completion) = 0;
    virtual void AsyncCreateTcpTransport(const StunEndPoint& local, const StunEndPoint& remote,
                                         const StunTransportConnectCompletion& completion) = 0;
    // A transport on a connected socket; throws boost::system::system_error when its
    // endpoints cannot be read.
    virtual IStunTransportProtocolPtr CreateTcpTransport(const boost::shared_ptr<Sockets::TcpSocket>& socket) = 0;
};

typedef boost::shared_ptr<IStunTransportProtocolFactory> IStunTransportProtocolFactoryPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
