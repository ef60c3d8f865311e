/*
 * Abstract source of UDP transports, either around a bound socket or on a new one. Each creation
 * call returns its transport directly, since UDP has no handshake to wait for.
 */
#pragma once

#include "IO/IOService.h"
#include "Net/Stun/IStunTransportProtocol.h"
#include "Net/Stun/StunAddress.h"
#include "Net/Stun/StunEndPoint.h"

#include <boost/core/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/system/error_code.hpp>

namespace Tavrin {
namespace Net {
namespace Sockets {
// The declaration is enough because the socket appears here only inside a shared_ptr; code that
// uses its members needs the full type.
class UdpSocket;
}

namespace Stun {

// Makes UDP transports; what each operation promises is that of the
// IStunTransportProtocolFactory operation of the same name.
class IStunTransportProtocolUdpFactory : private boost::noncopyable
{
public:
    virtual ~IStunTransportProtocolUdpFactory() = default;

    virtual void Stop() = 0;
    virtual IStunTransportProtocolPtr CreateTransport(const boost::shared_ptr<Sockets::UdpSocket>& socket) = 0;
    // Failure comes back as a null pointer with error set, so callers check the result before
    // using it.
    virtual IStunTransportProtocolPtr CreateTransport(IO::io_service& service, const StunAddress& local,
                                                      boost::system::error_code& error) = 0;
    virtual IStunTransportProtocolPtr CreateTransport(IO::io_service& service, const StunEndPoint& local,
                                                      boost::system::error_code& error) = 0;
    // Needs a name of its own: its parameter types equal those of the overload above, where the
    // endpoint is the local one, so the two could not be overloads.
    virtual IStunTransportProtocolPtr CreateTransportToRemote(IO::io_service& service, const StunEndPoint& remote,
                                                              boost::system::error_code& error) = 0;
};

typedef boost::shared_ptr<IStunTransportProtocolUdpFactory> IStunTransportProtocolUdpFactoryPtr;

} // namespace Stun
} // namespace Net
} // namespace Tavrin
