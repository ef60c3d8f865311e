#pragma once

// Opens, binds and sets up the UDP sockets of new transports and leaves the making
// of the transport on a bound socket to its subclass. Every socket gets a receive
// buffer of ReceiveBufferSize bytes, and an IPv6 one IPV6_V6ONLY, so that an IPv4
// sender never shows up as an IPv4-mapped address. No address reuse.

#include "Net/Stun/IStunTransportProtocolUdpFactory.h"

namespace Tavrin {
namespace Net {
namespace Stun {

class StunTransportProtocolUdpFactoryBase : public IStunTransportProtocolUdpFactory
{
public:
    static constexpr int ReceiveBufferSize = 131072;

    // Nothing to stop: UDP sockets are bound at once.
    void Stop() override;
    IStunTransportProtocolPtr CreateTransport(const boost::shared_ptr<Sockets::UdpSocket>& socket) override;
    IStunTransportProtocolPtr CreateTransport(IO::io_service& service, const StunAddress& local,
                                              boost::system::error_code& error) override;
    IStunTransportProtocolPtr CreateTransport(IO::io_service& service, const StunEndPoint& local,
                                              boost::system::error_code& error) override;
    IStunTransportProtocolPtr CreateTransportToRemote(IO::io_service& service, const StunEndPoint& remote,
                                                      boost::system::error_code& error) override;

protected:
    // The transport on a bound socket; throws boost::system::system_error when the
    // socket's local endpoint cannot be read.
    virtual IStunTransportProtocolPtr CreateTransportProtocol(const boost::shared_ptr<Sockets::UdpSocket>& socket) = 0;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
