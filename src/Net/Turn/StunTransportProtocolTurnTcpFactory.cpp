#include "Net/Turn/StunTransportProtocolTurnTcpFactory.h"

#include "Net/Sockets/TcpSocket.h"
#include "Net/Sockets/TcpStreamChannel.h"
#include "Net/Turn/StunTransportProtocolTurnTcpTls.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/make_shared.hpp>

namespace Tavrin {
namespace Net {
namespace Turn {

Stun::IStunTransportProtocolPtr
StunTransportProtocolTurnTcpFactory::CreateTransportProtocol(const boost::shared_ptr<Sockets::TcpSocket>& socket,
                                                             boost::system::error_code& error)
{
    // A server that reset at once leaves endpoints that cannot be read: that is the
    // connect's failure, not an exception out of its completion.
    const boost::asio::ip::tcp::endpoint localEndpoint = socket->local_endpoint(error);
    if (error)
        return Stun::IStunTransportProtocolPtr();
    const boost::asio::ip::tcp::endpoint remoteEndpoint = socket->remote_endpoint(error);
    if (error)
        return Stun::IStunTransportProtocolPtr();
    const Stun::StunEndPoint local(localEndpoint);
    Stun::StunEndPoint remote(remoteEndpoint);
    remote.ClearScopeId();
    return boost::make_shared<StunTransportProtocolTurnTcpTls>(
        boost::make_shared<Sockets::TcpStreamChannel>(socket, 0), local, remote,
        "[StunTransportTurnTcp " + local.ToString() + " " + remote.ToString() + "]");
}

} // namespace Turn
} // namespace Net
} // namespace Tavrin
