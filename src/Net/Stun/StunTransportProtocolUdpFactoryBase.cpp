/*
 * Turns a local or a remote endpoint into a transport on a freshly bound UDP socket. The address
 * overload goes through the endpoint overload, which prepares the socket and hands it to
 * CreateTransportProtocol; CreateTransportToRemote first learns the source address from a
 * throwaway socket, then takes the same path. Socket failures come back as an error code with a
 * null pointer, while an exception from CreateTransportProtocol passes through to the caller.
 */
#include "Net/Stun/StunTransportProtocolUdpFactoryBase.h"

#include "Net/Sockets/UdpSocket.h"

#include <boost/asio/ip/udp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/socket_base.hpp>
#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Stun {

void StunTransportProtocolUdpFactoryBase::Stop()
{
}

IStunTransportProtocolPtr
StunTransportProtocolUdpFactoryBase::CreateTransport(const boost::shared_ptr<Sockets::UdpSocket>& socket)
{
    return CreateTransportProtocol(socket);
}

IStunTransportProtocolPtr StunTransportProtocolUdpFactoryBase::CreateTransport(IO::io_service& service,
                                                                               const StunAddress& local,
                                                                               boost::system::error_code& error)
{
    // Port 0 makes the system choose a free port at bind.
    return CreateTransport(service, StunEndPoint(StunProtocolType::Udp, local, 0), error);
}

IStunTransportProtocolPtr StunTransportProtocolUdpFactoryBase::CreateTransport(IO::io_service& service,
                                                                               const StunEndPoint& local,
                                                                               boost::system::error_code& error)
{
    error.clear();
    const boost::shared_ptr<Sockets::UdpSocket> socket = boost::make_shared<Sockets::UdpSocket>(service);
    const boost::asio::ip::udp::endpoint endpoint = local.ToUdpEndpoint();
    socket->open(endpoint.protocol(), error);
    // Has to come between open and bind, because a bound socket no longer accepts this option.
    // Each step runs only while error is clear, so the first failure is the one reported.
    if (!error && endpoint.address().is_v6())
        socket->set_option(boost::asio::ip::v6_only(true), error);
    if (!error)
        socket->bind(endpoint, error);
    if (!error)
        socket->set_option(boost::asio::socket_base::receive_buffer_size(ReceiveBufferSize), error);
    if (error)
        return IStunTransportProtocolPtr();
    return CreateTransportProtocol(socket);
}

IStunTransportProtocolPtr StunTransportProtocolUdpFactoryBase::CreateTransportToRemote(
    IO::io_service& service, const StunEndPoint& remote, boost::system::error_code& error)
{
    error.clear();
    boost::asio::ip::address address;
    {
        // Connecting a UDP socket sends nothing: the system only picks the route and
        // with it the source address.
        Sockets::UdpSocket scratch(service);
        const boost::asio::ip::udp::endpoint endpoint = remote.ToUdpEndpoint();
        scratch.open(endpoint.protocol(), error);
        if (!error)
            scratch.connect(endpoint, error);
        boost::asio::ip::udp::endpoint bound;
        if (!error)
            bound = scratch.local_endpoint(error);
        if (error)
            return IStunTransportProtocolPtr();
        address = bound.address();
    }
    // Only the address is kept. The scratch socket's port went with it at the end of the block, so
    // the real socket binds to a port of its own and stays unconnected.
    return CreateTransport(service, StunEndPoint(StunProtocolType::Udp, StunAddress(address), 0), error);
}

} // namespace Stun
} // namespace Net
} // namespace Tavrin
