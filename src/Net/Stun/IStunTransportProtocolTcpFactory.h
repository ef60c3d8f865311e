/*
 * Abstract source of TCP transports, with one path for a socket that is already connected and one
 * for a connection still to be made. The first returns its transport at once; the second reports
 * through the completion, on the I/O service passed with each call.
 */
#pragma once

#include "IO/IOService.h"
#include "Net/Stun/IStunTransportProtocolFactory.h"

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

// Makes TCP transports; what each operation promises is that of the
// IStunTransportProtocolFactory operation of the same name.
class IStunTransportProtocolTcpFactory : private boost::noncopyable
{
public:
    virtual ~IStunTransportProtocolTcpFactory() = default;

    virtual void Stop() = 0;
    // With no error parameter or completion here, a socket whose endpoints cannot be read is
    // reported by a thrown boost::system::system_error.
    virtual IStunTransportProtocolPtr CreateTransport(const boost::shared_ptr<Sockets::TcpSocket>& socket) = 0;
    virtual void AsyncConnect(IO::io_service& service, const StunEndPoint& remote,
                              const StunTransportConnectCompletion& completion) = 0;
    // The type of local picks the overload: a StunAddress leaves the port to the system, a
    // StunEndPoint names it.
    virtual void AsyncConnect(IO::io_service& service, const StunAddress& local, const StunEndPoint& remote,
                              const StunTransportConnectCompletion& completion) = 0;
    virtual void AsyncConnect(IO::io_service& service, const StunEndPoint& local, const StunEndPoint& remote,
                              const StunTransportConnectCompletion& completion) = 0;
};

typedef boost::shared_ptr<IStunTransportProtocolTcpFactory> IStunTransportProtocolTcpFactoryPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
