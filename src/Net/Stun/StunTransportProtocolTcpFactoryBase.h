#pragma once

// Opens, sets up, binds and connects the TCP sockets of new transports and leaves
// the making of the transport on a connected socket to its subclass. Every socket
// gets address reuse before it binds, TCP_NODELAY from
// "Tavrin.Library.Net.Stun.DisableNagle" (default true, read once when the factory
// is made: a value that is not a boolean throws there), and an IPv6 one
// IPV6_V6ONLY, so that an IPv4 peer never shows up as an IPv4-mapped remote.
//
// Every connect runs through one connector, so that Stop can end those in flight
// (they complete with the operation-aborted error); the factory stays usable. Its
// completions hold the factory weakly: destroying the factory drops them.

#include "Net/Stun/IStunTransportProtocolTcpFactory.h"

#include <boost/enable_shared_from_this.hpp>
#include <boost/optional/optional.hpp>

namespace Tavrin {
namespace Net {
namespace Sockets {
class ManagedTcpConnector;
}

namespace Stun {

class StunTransportProtocolTcpFactoryBase : public IStunTransportProtocolTcpFactory,
                                            public boost::enable_shared_from_this<StunTransportProtocolTcpFactoryBase>
{
public:
    static constexpr const char* DisableNagleKey = "Tavrin.Library.Net.Stun.DisableNagle";

    ~StunTransportProtocolTcpFactoryBase() override;

    void Stop() override;
    IStunTransportProtocolPtr CreateTransport(const boost::shared_ptr<Sockets::TcpSocket>& socket) override;
    void AsyncConnect(IO::io_service& service, const StunEndPoint& remote,
                      const StunTransportConnectCompletion& completion) override;
    void AsyncConnect(IO::io_service& service, const StunAddress& local, const StunEndPoint& remote,
                      const StunTransportConnectCompletion& completion) override;
    void AsyncConnect(IO::io_service& service, const StunEndPoint& local, const StunEndPoint& remote,
                      const StunTransportConnectCompletion& completion) override;

protected:
    StunTransportProtocolTcpFactoryBase();

    // The transport on a connected socket; null with error set when the socket's
    // endpoints cannot be read (a peer that reset at once).
    virtual IStunTransportProtocolPtr CreateTransportProtocol(const boost::shared_ptr<Sockets::TcpSocket>& socket,
                                                              boost::system::error_code& error) = 0;

private:
    void Connect(IO::io_service& service, const boost::optional<StunEndPoint>& local, const StunEndPoint& remote,
                 const StunTransportConnectCompletion& completion);
    void OnConnected(const boost::shared_ptr<Sockets::TcpSocket>& socket,
                     const StunTransportConnectCompletion& completion, const boost::system::error_code& error);

    const boost::shared_ptr<Sockets::ManagedTcpConnector> m_connector;
    const bool m_disableNagle;
};

} // namespace Stun
} // namespace Net
} // namespace Tavrin
