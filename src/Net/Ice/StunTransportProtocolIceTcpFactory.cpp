#include "Net/Ice/StunTransportProtocolIceTcpFactory.h"

#include "Net/Ice/StunTransportProtocolIceTcpTls.h"
#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Ice {

Stun::IStunTransportProtocolPtr
StunTransportProtocolIceTcpFactory::CreateTransportProtocol(const boost::shared_ptr<Sockets::TcpSocket>& socket,
                                                            boost::system::error_code& error)
{
    // A peer that reset the connection at once leaves endpoints that cannot be read:
    // that is this connection's failure, never an exception out of a completion.
    const boost::asio::ip::tcp::endpoint localEndpoint = socket->local_endpoint(error);
    const boost::asio::ip::tcp::endpoint remoteEndpoint =
        error ? boost::asio::ip::tcp::endpoint() : socket->remote_endpoint(error);
    if (error)
    {
        boost::system::error_code ignored;
        socket->close(ignored);
        return Stun::IStunTransportProtocolPtr();
    }
    const Stun::StunEndPoint local(localEndpoint);
    Stun::StunEndPoint remote(remoteEndpoint);
    remote.ClearScopeId();
    return boost::make_shared<StunTransportProtocolIceTcpTls>(
        boost::make_shared<Sockets::TcpStreamChannel>(socket, 0), local, remote,
        "[StunTransportIceTcp " + local.ToString() + " " + remote.ToString() + "]");
}

} // namespace Ice
} // namespace Net
} // namespace Tavrin
